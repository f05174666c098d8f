/*
 * Checks that the sources under src/ keep the include layers described below, reading the build's
 * target lists and each listed file's #include lines as plain text. readTargets turns the CMake
 * lists into sources tagged with their target, and readIncludes takes each include's text and
 * bracket kind. violation decides from the folder, the target and the include whether that include
 * is allowed, using the table of layers and the widget header names that initTestCase reads first.
 * The rules test pins violation down on fixed cases; the other tests apply it to every listed
 * source, check that no source is outside a target, and check the context header.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Dependencies run one way. A folder's core sources (the dorvane_core target, and the server's
// web view in dorvane_web) include only their own folder and the folders below it, and never a
// QtWidgets header; its window sources (dorvane_ui) may also include shell/, the small interface
// of the main window and the context the program hands them. Nothing outside app/ includes a
// header of app/: app/ and cli/ sit on top, and the command line never includes a widget header.
// The targets are read from the CMake lists, the widget headers from the QtWidgets include
// folder the build uses.
class TestLayering : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rules_data();
    void rules();
    void includesFollowTheLayers_data();
    void includesFollowTheLayers();
    void everySourceIsInATarget();
    void contextHandsOutNoAppInternals();
};

namespace {

// The kind of build target a source is listed in. Program marks the executable's own sources,
// which violation leaves free like app/ and cli/.
enum class Target
{
    Core,
    Ui,
    Cli,
    Program
};

// The folders that each folder's core sources may include, its own among them.
const QHash<QString, QStringList> &layers()
{
    // Example: transfer may include sim but not ppr or serve. shell appears in no other folder's
    // list; only window sources reach it, through a case in violation.
    static const QHash<QString, QStringList> table{
        {"core", {"core"}},
        {"serial", {"core", "serial"}},
        {"sim", {"core", "serial", "sim"}},
        {"transfer", {"core", "serial", "sim", "transfer"}},
        {"ppr", {"core", "serial", "sim", "transfer", "ppr"}},
        {"serve", {"core", "serial", "sim", "transfer", "serve"}},
        {"web", {"core", "serial", "sim", "transfer", "serve", "web"}},
        {"files", {"core", "files"}},
        {"split", {"core", "split"}},
        {"lang", {"core", "lang"}},
        {"help", {"core", "help"}},
        {"shell", {"core", "shell"}},
    };
    return table;
}

// The front ends: they may include any folder.
bool isTop(const QString &folder)
{
    return folder == QLatin1String("app") || folder == QLatin1String("cli");
}

QString srcDir()
{
    // The source folder is passed in by the build as DORVANE_SOURCE_DIR.
    return QStringLiteral(DORVANE_SOURCE_DIR "/src");
}

// The file names of the QtWidgets include folder: "QWidget", "qwidget.h", "QtWidgets", ...
QSet<QString> readWidgetHeaders()
{
    QSet<QString> names;
    // The build passes its include folders as one string, separated by '|'.
    const QStringList dirs =
        QString::fromUtf8(DORVANE_WIDGETS_INCLUDE_DIRS).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &dir : dirs) {
        // Only the folder named QtWidgets is read. If none is among them the set stays empty,
        // which initTestCase catches.
        if (QDir(dir).dirName() != QLatin1String("QtWidgets"))
            continue;
        for (const QString &name : QDir(dir).entryList(QDir::Files))
            names.insert(name);
    }
    return names;
}

// Filled by initTestCase, which QtTest runs before any test, so violation sees the names when the
// rules are checked.
QSet<QString> g_widgetHeaders;

bool isWidgetHeader(const QString &include)
{
    // The module header, or any path under QtWidgets/, counts as a widget include.
    if (include == QLatin1String("QtWidgets") || include.startsWith(QLatin1String("QtWidgets/")))
        return true;
    // A bare name is looked up among the folder's files, so "QWidget" and "qmessagebox.h" match. A
    // path such as "core/Operator.h" never does.
    return !include.contains(QLatin1Char('/')) && g_widgetHeaders.contains(include);
}

// Why an include breaks the layers; empty when it is allowed. folder is the folder of the
// source (src/<folder>/...), include the text between the quotes or angle brackets.
QString violation(const QString &folder, Target target, const QString &include, bool quoted)
{
    // The widget check comes first, so it holds for quoted and angle includes alike, and even in
    // app/ if the target is the command line.
    const bool widget = isWidgetHeader(include);
    if (widget && (target == Target::Core || target == Target::Cli))
        return QStringLiteral("a widget header in a source without windows");
    // Angle includes that are not widget headers, the top folders and the program's sources pass
    // without the layer check.
    if (!quoted || isTop(folder) || target == Target::Program)
        return {};
    const qsizetype slash = include.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {}; // a header beside it
    const QString included = include.left(slash);
    // A folder missing from the table is refused outright, e.g. "gadgets" including
    // core/Operator.h.
    if (!layers().contains(folder))
        return QStringLiteral("folder %1 has no place in the layers").arg(folder);
    if (layers().value(folder).contains(included))
        return {};
    // app/ gets its own reason, which is given before the window exception, so window sources are
    // refused it as well.
    if (included == QLatin1String("app"))
        return QStringLiteral(
            "app/ is the top: a subsystem reaches the main window through shell/");
    if (target == Target::Ui && included == QLatin1String("shell"))
        return {};
    // Example: "../app/MainWindow.h" from serial has "..", which is neither in serial's list nor
    // "app", so it ends here.
    return QStringLiteral("%1 is above %2 or beside it").arg(included, folder);
}

struct Source
{
    // Includes the first folder, e.g. "transfer/...", which is the folder the rules are applied
    // to.
    QString path; // relative to src/
    Target target;
};

QString readText(const QString &path)
{
    QFile f(path);
    // An unreadable file gives empty text, so a folder without a CMake list adds no sources.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QString withoutComments(const QString &cmake)
{
    // Removes "#" to the end of the line, so a target_sources line that is commented out is not
    // counted.
    static const QRegularExpression comment(QStringLiteral("#[^\n]*"));
    return QString(cmake).remove(comment);
}

// The sources each target lists: target_sources(<target> PRIVATE ...) of src/*/CMakeLists.txt
// and the program's own entry, add_executable(dorvane ...) of the top list.
QList<Source> readTargets()
{
    static const QRegularExpression sources(QStringLiteral(
        R"(target_sources\s*\(\s*(\w+)\s+(?:PRIVATE|PUBLIC|INTERFACE)\s+([^)]*)\))"));
    static const QRegularExpression program(
        QStringLiteral(R"(add_executable\s*\(\s*dorvane\s+([^)]*)\))"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QHash<QString, Target> targets{{"dorvane_core", Target::Core},
                                         {"dorvane_web", Target::Core},
                                         {"dorvane_ui", Target::Ui},
                                         {"dorvane_cli", Target::Cli}};
    QList<Source> list;
    const QStringList folders = QDir(srcDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        const QString cmake =
            withoutComments(readText(srcDir() + '/' + folder + "/CMakeLists.txt"));
        auto it = sources.globalMatch(cmake);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Targets other than the four named above are skipped, together with their sources.
            if (!targets.contains(m.captured(1)))
                continue;
            for (const QString &file : m.captured(2).split(blanks, Qt::SkipEmptyParts))
                list << Source{folder + '/' + file, targets.value(m.captured(1))};
        }
    }
    const QString top =
        withoutComments(readText(QStringLiteral(DORVANE_SOURCE_DIR "/CMakeLists.txt")));
    // Without a match the capture is empty, and the program adds no sources.
    const QRegularExpressionMatch m = program.match(top);
    for (const QString &file : m.captured(1).split(blanks, Qt::SkipEmptyParts)) {
        // Only entries under src/ are taken; for example src/x.cpp becomes x.cpp.
        if (file.startsWith(QLatin1String("src/")))
            list << Source{file.mid(4), Target::Program};
    }
    return list;
}

struct Include
{
    // Counted from 1, for the fault messages.
    int line;
    QString name;
    // True for "...", false for <...>. Only quoted includes go through the layer table.
    bool quoted;
};

QList<Include> readIncludes(const QString &path)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    QList<Include> list;
    const QStringList lines = readText(path).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = include.match(lines[i]);
        if (m.hasMatch())
            list << Include{i + 1, m.captured(2).trimmed(), m.captured(1) == QLatin1String("\"")};
    }
    return list;
}

} // namespace

void TestLayering::initTestCase()
{
    // Every check of widget headers depends on this set, so it is read before any other test.
    g_widgetHeaders = readWidgetHeaders();
    // The check is only as good as this list.
    QVERIFY2(g_widgetHeaders.contains(QStringLiteral("QWidget")), DORVANE_WIDGETS_INCLUDE_DIRS);
    QVERIFY(g_widgetHeaders.contains(QStringLiteral("qfiledialog.h")));
    QVERIFY(!g_widgetHeaders.contains(QStringLiteral("QString")));
}

void TestLayering::rules_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("include");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<bool>("allowed");
    // Rows give a folder, a target, an include and whether violation should allow it.
    QTest::newRow("core: widget") << "core" << Target::Core << "QWidget" << false << false;
    QTest::newRow("core: widget module")
        << "core" << Target::Core << "QtWidgets/QLabel" << false << false;
    QTest::newRow("core: widget, old style")
        << "split" << Target::Core << "qmessagebox.h" << false << false;
    QTest::newRow("core: QtCore") << "core" << Target::Core << "QString" << false << true;
    QTest::newRow("serial: core") << "serial" << Target::Core << "core/Operator.h" << true << true;
    QTest::newRow("serial: sim above")
        << "serial" << Target::Core << "sim/SimServer.h" << true << false;
    QTest::newRow("sim: serial") << "sim" << Target::Core << "serial/ModeText.h" << true << true;
    QTest::newRow("transfer: sim")
        << "transfer" << Target::Core << "sim/SimulatedControl.h" << true << true;
    QTest::newRow("transfer: ppr above")
        << "transfer" << Target::Core << "ppr/Job.h" << true << false;
    QTest::newRow("ppr: transfer")
        << "ppr" << Target::Core << "transfer/SendFile.h" << true << true;
    QTest::newRow("serve: transfer")
        << "serve" << Target::Core << "transfer/BlockRestart.h" << true << true;
    QTest::newRow("serve: ppr beside")
        << "serve" << Target::Core << "ppr/JobRun.h" << true << false;
    QTest::newRow("transfer: serve above")
        << "transfer" << Target::Core << "serve/ServeLog.h" << true << false;
    QTest::newRow("split: files beside")
        << "split" << Target::Core << "files/BrowserState.h" << true << false;
    QTest::newRow("files: serial beside")
        << "files" << Target::Core << "serial/PortNames.h" << true << false;
    QTest::newRow("core: app") << "core" << Target::Core << "app/MainWindow.h" << true << false;
    QTest::newRow("core: shell") << "transfer" << Target::Core << "shell/Shell.h" << true << false;
    QTest::newRow("window: main window")
        << "split" << Target::Ui << "app/MainWindow.h" << true << false;
    QTest::newRow("window: system menus")
        << "files" << Target::Ui << "app/SysMenus.h" << true << false;
    QTest::newRow("window: shell") << "files" << Target::Ui << "shell/Shell.h" << true << true;
    QTest::newRow("window: context") << "ppr" << Target::Ui << "shell/AppContext.h" << true << true;
    QTest::newRow("shell: core") << "shell" << Target::Ui << "core/Operator.h" << true << true;
    QTest::newRow("shell: a subsystem above")
        << "shell" << Target::Ui << "files/FileList.h" << true << false;
    QTest::newRow("window: the Qt operator")
        << "transfer" << Target::Ui << "app/QtOperator.h" << true << false;
    QTest::newRow("window: the start-up")
        << "lang" << Target::Ui << "app/Startup.h" << true << false;
    QTest::newRow("core: port use below app")
        << "files" << Target::Core << "core/PortUse.h" << true << true;
    QTest::newRow("window: widget") << "split" << Target::Ui << "QAction" << false << true;
    QTest::newRow("window: another subsystem's window")
        << "split" << Target::Ui << "help/WorkingWindow.h" << true << false;
    QTest::newRow("window: above")
        << "serial" << Target::Ui << "transfer/SendFile.h" << true << false;
    QTest::newRow("app: anything")
        << "app" << Target::Ui << "transfer/TransferCommands.h" << true << true;
    QTest::newRow("cli: anything") << "cli" << Target::Cli << "split/SplitFile.h" << true << true;
    QTest::newRow("cli: widget") << "cli" << Target::Cli << "QApplication" << false << false;
    QTest::newRow("unknown folder")
        << "gadgets" << Target::Core << "core/Operator.h" << true << false;
    QTest::newRow("the way up") << "serial" << Target::Core << "../app/MainWindow.h" << true
                                << false;
}

void TestLayering::rules()
{
    QFETCH(QString, folder);
    QFETCH(Target, target);
    QFETCH(QString, include);
    QFETCH(bool, quoted);
    QFETCH(bool, allowed);
    const QString why = violation(folder, target, include, quoted);
    // An empty reason means allowed. On failure the message gives the reason.
    QVERIFY2(why.isEmpty() == allowed, qPrintable(why));
}

void TestLayering::includesFollowTheLayers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Target>("target");
    const QList<Source> sources = readTargets();
    // More than 20 sources guards against the lists being read as nothing, which would let every
    // check pass without testing.
    QVERIFY(sources.size() > 20);
    for (const Source &s : sources)
        QTest::newRow(qPrintable(s.path)) << s.path << s.target;
}

void TestLayering::includesFollowTheLayers()
{
    QFETCH(QString, path);
    QFETCH(Target, target);
    const QString file = srcDir() + '/' + path;
    QVERIFY2(QFile::exists(file), qPrintable(file));
    // The first part of the path is the folder the rules are applied to.
    const QString folder = path.section(QLatin1Char('/'), 0, 0);
    QStringList faults;
    for (const Include &inc : readIncludes(file)) {
        const QString why = violation(folder, target, inc.name, inc.quoted);
        if (!why.isEmpty())
            faults << QStringLiteral("%1:%2: %3: %4").arg(path).arg(inc.line).arg(inc.name, why);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestLayering::everySourceIsInATarget()
{
    // A file that no target lists would escape the check above.
    QSet<QString> listed;
    for (const Source &s : readTargets())
        listed.insert(s.path);
    QStringList unlisted;
    // Walks every .h and .cpp under src/, subfolders included.
    QDirIterator it(srcDir(), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Made relative to src/ so it matches the paths readTargets produced.
        const QString path = QDir(srcDir()).relativeFilePath(it.next());
        if (!listed.contains(path))
            unlisted << path;
    }
    // Sorted so the failure message lists the files in a steady order.
    unlisted.sort();
    QVERIFY2(unlisted.isEmpty(), qPrintable(unlisted.join(QLatin1Char('\n'))));
}

void TestLayering::contextHandsOutNoAppInternals()
{
    // What the context hands out is what a window source may use: an Operator, not the Qt one,
    // and the shell, not the main window.
    const QString path = srcDir() + QStringLiteral("/shell/AppContext.h");
    const QString text = readText(path);
    QVERIFY2(!text.isEmpty(), qPrintable(path));
    for (const Include &inc : readIncludes(path)) {
        // The context header itself must not pull in app/.
        QVERIFY2(!inc.name.startsWith(QLatin1String("app/")), qPrintable(inc.name));
    }
    // With MultilineOption, ^ matches at each line's start. Only forward declarations written at
    // the start of a line are counted.
    static const QRegularExpression declared(QStringLiteral(R"(^class (\w+);)"),
                                             QRegularExpression::MultilineOption);
    QStringList classes;
    for (auto it = declared.globalMatch(text); it.hasNext();)
        classes << it.next().captured(1);
    classes.sort();
    // Sorted before the comparison, so the order in the header does not matter. The header must
    // declare exactly these four classes and no others.
    QCOMPARE(classes, (QStringList{"BusyIndicator", "Operator", "PortUse", "Shell"}));
}

// No GUI application object is made; the checks only read files.
QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
