/*
 * Table-driven Qt tests for resolveTextEditor and splitExecLine. The resolve slot builds a
 * temporary tree for each row. The tree holds small executable shell scripts that exit with 0, the
 * row's mimeapps lists, caches and desktop entries, and, when the row gives one, a settings file
 * with an Editor key. It then hands resolveTextEditor an XdgFolders that points at those folders.
 * It compares the returned call's program and arguments, or the start of its error, with the row
 * after filling in the placeholders. The splitExecLine slot feeds Exec lines straight to the
 * splitter and checks either the word list or the absence of a result.
 */
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "ppr/TextEditor.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using FileMap = QMap<QString, QByteArray>;

namespace {

// Builds a minimal Application entry named "Editor Two" whose Exec key is exec; more is appended
// after the Exec line, so each extra key in it must end with its own newline, as the callers'
// Hidden=true\n and Icon=ico\n do.
QByteArray desktopEntry(const QByteArray &exec, const QByteArray &more = {})
{
    return "[Desktop Entry]\nType=Application\nName=Editor Two\nExec=" + exec + "\n" + more;
}

} // namespace

// What starts the system text editor on a template: the Editor setting, else the desktop's
// default application for plain text.
class TestTextEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resolve_data();
    void resolve();
    void splitExecLine_data();
    void splitExecLine();
};

// Each row gives the Editor setting (empty writes no settings file), files relative to the
// temporary folder (config is the only config folder, data and data2 the data folders in that
// order), the desktop names, and the expected outcome.
void TestTextEditor::resolve_data()
{
    // In texts: $BIN is the folder of the fake editors, $T the template's path.
    QTest::addColumn<QString>("editorSetting");
    QTest::addColumn<FileMap>("files");
    QTest::addColumn<QStringList>("desktopNames");
    QTest::addColumn<QString>("program"); // empty: no call, error expected
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // start of the error text

    // ed2 uses %F, so rows resolving to it expect the template path as the only argument, in place
    // of the code rather than added after it.
    const QByteArray ed2 = desktopEntry("$BIN/ed2 %F");
    const FileMap defaultEd2{
        {"config/mimeapps.list", "[Default Applications]\ntext/plain=ed2.desktop\n"},
        {"data/applications/ed2.desktop", ed2}};

    // The desktop's default ed2 is ignored once a setting exists; the setting's own words come
    // first and the template path is added last.
    QTest::newRow("setting wins over the desktop")
        << "$BIN/ed1 --new-window" << defaultEd2 << QStringList{} << "$BIN/ed1"
        << QStringList{"--new-window", "$T"} << "";
    QTest::newRow("setting with quoted arguments")
        << "\"$BIN/my editor\" \"a b\" -x" << FileMap{} << QStringList{} << "$BIN/my editor"
        << QStringList{"a b", "-x", "$T"} << "";
    // The settings file drops the quotes around a whole value (the rule of INI files), so a
    // command that starts and ends with a quote needs them doubled there.
    QTest::newRow("setting quoted at both ends")
        << "\"\"$BIN/my editor\" \"a b\"\"" << FileMap{} << QStringList{} << "$BIN/my editor"
        << QStringList{"a b", "$T"} << "";
    // The first word names no existing program, so resolution fails with an error about the
    // setting instead of falling back to the desktop's ed2.
    QTest::newRow("setting names no installed program")
        << "no-such-editor-here -x" << defaultEd2 << QStringList{} << "" << QStringList{}
        << "The editor \"no-such-editor-here\" (setting Editor of section [Programs] of ";
    // With no setting, the text/plain default from mimeapps.list in the config folder is taken.
    QTest::newRow("default application of plain text")
        << "" << defaultEd2 << QStringList{} << "$BIN/ed2" << QStringList{"$T"} << "";
    {
        FileMap files = defaultEd2;
        // A list prefixed with a desktop name sits beside the common one; the next two rows show
        // it is read only when that desktop is among desktopNames, and then ahead of
        // mimeapps.list.
        files["config/gnome-mimeapps.list"] = "[Default Applications]\ntext/plain=ed3.desktop\n";
        files["data/applications/ed3.desktop"] = desktopEntry("$BIN/ed3 %f");
        QTest::newRow("the desktop's own list first")
            << "" << files << QStringList{"gnome"} << "$BIN/ed3" << QStringList{"$T"} << "";
        QTest::newRow("another desktop's list not read")
            << "" << files << QStringList{"kde"} << "$BIN/ed2" << QStringList{"$T"} << "";
    }
    // gone.desktop exists in no data folder, so the next id of the semicolon-separated list is
    // taken.
    QTest::newRow("first listed not installed")
        << ""
        << FileMap{{"config/mimeapps.list",
                    "[Default Applications]\ntext/plain=gone.desktop;ed2.desktop;\n"},
                   {"data/applications/ed2.desktop", ed2}}
        << QStringList{} << "$BIN/ed2" << QStringList{"$T"} << "";
    // Entries with Hidden=true or Terminal=true, or whose Exec program does not exist, are skipped
    // in list order until ed2 qualifies.
    QTest::newRow("hidden, terminal and uninstalled programs passed over")
        << ""
        << FileMap{{"config/mimeapps.list", "[Default Applications]\ntext/plain=hid.desktop;"
                                            "term.desktop;noprog.desktop;ed2.desktop\n"},
                   {"data/applications/hid.desktop", desktopEntry("$BIN/ed1 %f", "Hidden=true\n")},
                   {"data/applications/term.desktop",
                    desktopEntry("$BIN/ed1 %f", "Terminal=true\n")},
                   {"data/applications/noprog.desktop", desktopEntry("/nonexistent/ed %f")},
                   {"data/applications/ed2.desktop", ed2}}
        << QStringList{} << "$BIN/ed2" << QStringList{"$T"} << "";
    QTest::newRow("exec quoting, codes inside arguments, %%")
        << ""
        << FileMap{{"config/mimeapps.list", "[Default Applications]\ntext/plain=ed2.desktop\n"},
                   {"data/applications/ed2.desktop",
                    desktopEntry("\"$BIN/my editor\" --file=%f \"--title=a \\\\\"b\\\\\"\" 100%%")}}
        << QStringList{} << "$BIN/my editor" << QStringList{"--file=$T", "--title=a \"b\"", "100%"}
        << "";
    // Exec holds no file code, so the path follows -n as a separate last argument.
    QTest::newRow("without a file code the path is appended")
        << ""
        << FileMap{{"config/mimeapps.list", "[Default Applications]\ntext/plain=ed2.desktop\n"},
                   {"data/applications/ed2.desktop", desktopEntry("$BIN/ed2 -n")}}
        << QStringList{} << "$BIN/ed2" << QStringList{"-n", "$T"} << "";
    // %i expands to two words, --icon and the Icon value; %c becomes the Name value; %d yields
    // nothing; %u receives the path.
    QTest::newRow("icon, name and deprecated codes")
        << ""
        << FileMap{{"config/mimeapps.list", "[Default Applications]\ntext/plain=ed2.desktop\n"},
                   {"data/applications/ed2.desktop",
                    desktopEntry("$BIN/ed2 %i --name %c %d %u", "Icon=ico\n")}}
        << QStringList{} << "$BIN/ed2" << QStringList{"--icon", "ico", "--name", "Editor Two", "$T"}
        << "";
    // The id kde-ed.desktop is found as applications/kde/ed.desktop in data2: the subfolder name
    // and a dash are prefixed to the file name.
    QTest::newRow("desktop id of a subfolder")
        << ""
        << FileMap{{"config/mimeapps.list", "[Default Applications]\ntext/plain=kde-ed.desktop\n"},
                   {"data2/applications/kde/ed.desktop", desktopEntry("$BIN/ed3 %U")}}
        << QStringList{} << "$BIN/ed3" << QStringList{"$T"} << "";
    // An Added Associations entry in a mimeapps.list under a data folder's applications folder is
    // used when no Default Applications entry exists.
    QTest::newRow("added association without a default")
        << ""
        << FileMap{{"data/applications/mimeapps.list",
                    "[Added Associations]\ntext/plain=ed2.desktop;\n"},
                   {"data/applications/ed2.desktop", ed2}}
        << QStringList{} << "$BIN/ed2" << QStringList{"$T"} << "";
    // mimeinfo.cache lists ed3 first, but Removed Associations in the config list drops it,
    // leaving ed2.
    QTest::newRow("installed applications of plain text, less a removed one")
        << ""
        << FileMap{{"config/mimeapps.list", "[Removed Associations]\ntext/plain=ed3.desktop\n"},
                   {"data2/applications/mimeinfo.cache",
                    "[MIME Cache]\ntext/plain=ed3.desktop;ed2.desktop;\n"},
                   {"data2/applications/ed3.desktop", desktopEntry("$BIN/ed3 %f")},
                   {"data2/applications/ed2.desktop", ed2}}
        << QStringList{} << "$BIN/ed2" << QStringList{"$T"} << "";
    // A setting of blanks is written to the file but is not treated as an editor name; the only
    // desktop entry is named by no list or cache, so nothing is found and the error names the
    // template path.
    QTest::newRow("nothing found")
        << "   " << FileMap{{"data/applications/ed2.desktop", ed2}} << QStringList{} << ""
        << QStringList{} << "No text editor found to open $T";
}

void TestTextEditor::resolve()
{
    QFETCH(QString, editorSetting);
    QFETCH(FileMap, files);
    QFETCH(QStringList, desktopNames);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath("bin");
    // Each script gets owner read, write and execute rights so it counts as an installed program;
    // "my editor" exercises a blank inside a program path.
    for (const QString &name : {"ed1", "ed2", "ed3", "my editor"}) {
        const QString path = bin + "/" + name;
        put(path, "#!/bin/sh\nexit 0\n");
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Replaces $BIN and $T in any row text; the template path lies under home, but this test never
    // writes that file.
    auto fill = [&](QString text) {
        return text.replace("$BIN", bin).replace("$T", dir.filePath("home/PPRmain.cnc"));
    };
    // File contents pass through fill as well, so desktop entries and lists hold absolute script
    // paths.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        put(dir.filePath(it.key()), fill(QString::fromUtf8(it.value())).toUtf8());
    const ProgramFolder folder(dir.filePath("home"), "dorvane");
    QVERIFY(QDir().mkpath(folder.home()));
    // The settings file is written only for a non-empty setting; the Editor key goes in section
    // [Programs].
    if (!editorSetting.isEmpty())
        put(folder.settingsFile(), "[Programs]\nEditor=" + fill(editorSetting).toUtf8() + "\n");

    // The resolver gets its config folders, data folders and desktop names from xdg; data is
    // listed before data2.
    XdgFolders xdg;
    xdg.configDirs = {dir.filePath("config")};
    xdg.dataDirs = {dir.filePath("data"), dir.filePath("data2")};
    xdg.desktopNames = desktopNames;

    const EditorResolution r =
        resolveTextEditor(SettingsStore(folder), dir.filePath("home/PPRmain.cnc"), xdg);
    // An empty expected program marks a failure row: no call may be returned, and the error must
    // begin with the filled-in expected text.
    if (program.isEmpty()) {
        QVERIFY(!r.call);
        QVERIFY2(r.error.startsWith(fill(error)), qPrintable(r.error));
        return;
    }
    // The error is printed if the call is missing; the program and then every filled-in argument
    // are compared in order.
    QVERIFY2(r.call, qPrintable(r.error));
    QCOMPARE(r.call->program, fill(program));
    QStringList expected;
    for (const QString &a : arguments)
        expected << fill(a);
    QCOMPARE(r.call->arguments, expected);
}

void TestTextEditor::splitExecLine_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("args");
    // Runs of blanks separate words, and field codes such as %U are left as written.
    QTest::newRow("plain") << "gedit  %U" << true << QStringList{"gedit", "%U"};
    QTest::newRow("quoted blank") << "\"/opt/my ed/ed\" -a" << true
                                  << QStringList{"/opt/my ed/ed", "-a"};
    // Inside double quotes a backslash escapes a quote, a dollar, a backslash or a backquote,
    // giving a"b$c\d`e as one word.
    QTest::newRow("escapes inside quotes")
        << "ed \"a\\\"b\\$c\\\\d\\`e\"" << true << QStringList{"ed", "a\"b$c\\d`e"};
    // A quoted part that directly follows unquoted text continues the same word.
    QTest::newRow("quotes join with text") << "ed x\"y z\"" << true << QStringList{"ed", "xy z"};
    // A pair of quotes yields one empty word rather than none.
    QTest::newRow("empty quoted argument") << "ed \"\"" << true << QStringList{"ed", ""};
    // An unclosed quote makes the splitter return no value at all.
    QTest::newRow("unclosed quote") << "ed \"abc" << false << QStringList{};
}

void TestTextEditor::splitExecLine()
{
    QFETCH(QString, exec);
    QFETCH(bool, ok);
    QFETCH(QStringList, args);
    // The :: prefix reaches the global function, which this slot's name hides.
    const auto got = ::splitExecLine(exec);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, args);
}

// Runs the slots without a GUI application object; the moc include supplies the generated code for
// the Q_OBJECT class above.
QTEST_GUILESS_MAIN(TestTextEditor)
#include "tst_texteditor.moc"
