/*
 * Checks the settings store and the program folder it works in. The tests cover reading a key of
 * the settings file or of another INI file of the folder, with defaults, a length cap and a text
 * encoding chosen line by line. They cover writing that replaces a key whatever its case and
 * refuses values or names that would break the file's lines. They also check how refusals reach an
 * operator, and where the home folder and the settings file are resolved. Each test builds a store
 * over a temporary folder, may seed the file with put, then calls WriteSetting or ReadSetting and
 * compares the text or the raw bytes of the file.
 */
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns the file's raw bytes so a test can compare them exactly. An unopenable file yields a
// marker instead of an empty array, so it can never match expected content by accident.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readSetting_data();
    void readSetting();
    void readsOtherIniFileOfTheFolder();
    void writeSettingStoresAndReplaces();
    void growingTextLeavesTheLastOneStored();
    void writesUtf8AndKeepsWindows1252Lines();
    void failedWriteIsSilent();
    void folderNameWithLineFeedAddsNoLine();
    void refusalToldOncePerKey();
    void settingsFileFollowsTheExecutableName_data();
    void settingsFileFollowsTheExecutableName();
    void homeOptionAndEnvironment();
    void installedProgramKeepsItsFilesPerUser_data();
    void installedProgramKeepsItsFilesPerUser();
};

// Every row reads Serial/CharDelay. An empty content means no settings file is written at all;
// otherwise the bytes are put as they stand.
void TestSettingsStore::readSetting_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("expected");

    QTest::newRow("stored value") << QByteArray("[Serial]\nCharDelay=15\n") << "0"
                                  << "15";
    QTest::newRow("empty value gives the default") << QByteArray("[Serial]\nCharDelay=\n") << "0"
                                                   << "0";
    QTest::newRow("missing key gives the default") << QByteArray("[Serial]\n") << "0"
                                                   << "0";
    QTest::newRow("missing file gives the default") << QByteArray() << "9600,8,E,1"
                                                    << "9600,8,E,1";
    // With the next row this pins the cap: 200 characters come back as the first 126, and exactly
    // 126 come back whole, so the limit is 126 characters.
    QTest::newRow("200 characters read back as 126")
        << QByteArray("[Serial]\nCharDelay=" + QByteArray(200, '7') + "\n") << "0"
        << QString(126, QLatin1Char('7'));
    QTest::newRow("126 characters read back whole")
        << QByteArray("[Serial]\nCharDelay=" + QByteArray(126, '5') + "\n") << "0"
        << QString(126, QLatin1Char('5'));

    // The single accented character repeated by the rows below that count characters rather than
    // bytes.
    const QString e = u"é"_qs;
    QTest::newRow("Windows-1252 value keeps its accents")
        << QByteArray("[Serial]\nCharDelay=Montr\xE9"
                      "al \x80 \x93x\x94\n")
        << "0" << u"Montréal € “x”"_qs;
    QTest::newRow("UTF-8 value") << QByteArray("[Serial]\nCharDelay=Montr\xC3\xA9"
                                               "al \xE2\x82\xAC\n")
                                 << "0" << u"Montréal €"_qs;
    // Port and LineDelay are UTF-8 lines and CharDelay holds single bytes. The expected value is
    // decoded as Windows-1252 although its neighbours are UTF-8, so the decoding is decided per
    // line and not per file.
    QTest::newRow("each line decided on its own")
        << QByteArray("[Serial]\nPort=caf\xC3\xA9\nCharDelay=d\xE9j\xE0\nLineDelay=\xC3\xA9\n")
        << "0" << u"déjà"_qs;
    // 200 two-byte characters (400 bytes) are cut to 126 characters, the same as 200 single-byte
    // ones in the next row: the cap counts decoded characters.
    QTest::newRow("200 UTF-8 accented characters read back as 126")
        << QByteArray("[Serial]\nCharDelay=" + QByteArray("\xC3\xA9").repeated(200) + "\n") << "0"
        << e.repeated(126);
    QTest::newRow("200 Windows-1252 accented characters read back as 126")
        << QByteArray("[Serial]\nCharDelay=" + QByteArray(200, '\xE9') + "\n") << "0"
        << e.repeated(126);
    // 125 accented characters plus three four-byte ones. The first four-byte character brings the
    // count to 126 and is kept whole, though it takes two UTF-16 units; the other two are dropped,
    // and no lone half of a pair is left.
    QTest::newRow("a character outside the BMP counts once and is never cut in half")
        << QByteArray("[Serial]\nCharDelay=" + QByteArray("\xC3\xA9").repeated(125) +
                      QByteArray("\xF0\x9F\x94\xA7").repeated(3) + "\n")
        << "0" << e.repeated(125) + u"🔧"_qs;
}

void TestSettingsStore::readSetting()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, def);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The store is built over the temporary folder, so every row starts with no settings file.
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    if (!content.isEmpty())
        put(store.folder().settingsFile(), content);
    QCOMPARE(store.ReadSetting("Serial", "CharDelay", def), expected);
}

void TestSettingsStore::readsOtherIniFileOfTheFolder()
{
    QTemporaryDir dir;
    QTemporaryDir shipped;
    // The third argument lists folders searched for shipped files when the home folder lacks one.
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane", {shipped.path()}));
    put(dir.filePath("lngItaliano.ini"), "[Menu]\nFile=&Archivio\n");
    put(shipped.filePath("lngEnglish.ini"), "[Menu]\nFile=&File\n");
    // The fourth argument names another INI file of the folder, read instead of the settings file.
    QCOMPARE(store.ReadSetting("Menu", "File", "x", "lngItaliano.ini"), QString("&Archivio"));
    // Names of the folder's files are matched without regard to case.
    QCOMPARE(store.ReadSetting("Menu", "File", "x", "LNGITALIANO.INI"), QString("&Archivio"));
    // A shipped file is found beside the program when the program's folder has none.
    QCOMPARE(store.ReadSetting("Menu", "File", "x", "lngEnglish.ini"), QString("&File"));
    // A file found in neither folder gives the default.
    QCOMPARE(store.ReadSetting("Menu", "File", "x", "lngMissing.ini"), QString("x"));
    // The settings file itself is not read for another file's key.
    QVERIFY(store.WriteSetting("Menu", "File", "settings"));
    QCOMPARE(store.ReadSetting("Menu", "File", "x", "lngItaliano.ini"), QString("&Archivio"));
}

void TestSettingsStore::writeSettingStoresAndReplaces()
{
    QTemporaryDir dir;
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    QVERIFY(store.WriteSetting("Serial", "Port", "2"));
    // Section and key differ only in case from the first write, so this replaces it. The bytes
    // checked below show that the key keeps the newest spelling while the section line keeps its
    // first one, that a new section is appended after, and that a file created fresh gets LF line
    // ends.
    QVERIFY(store.WriteSetting("serial", "PORT", "3"));
    QVERIFY(store.WriteSetting("Directory", "FileFilter", "*.NUM"));
    QCOMPARE(store.ReadSetting("Serial", "Port", "1"), QString("3"));
    QFile file(store.folder().settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[Serial]\nPORT=3\n[Directory]\nFileFilter=*.NUM\n"));
}

void TestSettingsStore::growingTextLeavesTheLastOneStored()
{
    QTemporaryDir dir;
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    const QString typed = "19200";
    // Each pass stores a longer prefix of "19200" ("1", "19", ... "19200") and must read back just
    // that prefix.
    for (int n = 1; n <= typed.size(); ++n) {
        store.WriteSetting("Serial", "Settings", typed.left(n));
        QCOMPARE(store.ReadSetting("Serial", "Settings", "x"), typed.left(n));
    }
}

// A file carried over from Windows keeps its lines byte for byte; what the program stores is
// UTF-8, and both read back as the same text.
void TestSettingsStore::writesUtf8AndKeepsWindows1252Lines()
{
    QTemporaryDir dir;
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    // A seeded file with CRLF line ends and single-byte accents.
    const QByteArray windows =
        "[Directory]\r\nLastDirectory=C:\\Programmes\\Fraisage \xE9t\xE9\r\n";
    put(store.folder().settingsFile(), windows);
    QVERIFY(store.WriteSetting("Directory", "FileFilter", u"é*.NUM"_qs));
    // The new key is appended after the existing line with the file's own CRLF ending, its value
    // written as UTF-8 bytes, and the old line is left untouched.
    QCOMPARE(fileContent(store.folder().settingsFile()),
             windows + QByteArray("FileFilter=\xC3\xA9*.NUM\r\n"));
    QCOMPARE(store.ReadSetting("Directory", "LastDirectory", "x"),
             u"C:\\Programmes\\Fraisage été"_qs);
    QCOMPARE(store.ReadSetting("Directory", "FileFilter", "x"), u"é*.NUM"_qs);
}

void TestSettingsStore::failedWriteIsSilent()
{
    QTemporaryDir dir;
    // The home folder is a path inside the temporary folder that is never created, so the write
    // fails.
    const SettingsStore store(ProgramFolder(dir.filePath("gone"), "dorvane"));
    // A failed write returns false and stores nothing, so the read below gets its default.
    QVERIFY(!store.WriteSetting("Serial", "Port", "2"));
    QCOMPARE(store.ReadSetting("Serial", "Port", "1"), QString("1"));
}

// A folder whose name holds a line feed, stored as the last folder, must not add lines of its
// own: here a port mapping that would send part programs to another host.
void TestSettingsStore::folderNameWithLineFeedAddsNoLine()
{
    QTemporaryDir dir;
    const SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    // A good value is stored first, so the file has content to compare against after the refused
    // write.
    QVERIFY(store.WriteSetting("Directory", "LastDirectory", dir.path()));
    const QByteArray before = fileContent(store.folder().settingsFile());

    const QString folder = dir.filePath("x\n[Ports]\nCOM1=rfc2217://10.9.9.9:23");
    // The value holds line feeds, so the write is refused and returns false.
    QVERIFY(!store.WriteSetting("Directory", "LastDirectory", folder));

    // The file is byte for byte what it was, no Ports section appears, and the earlier
    // LastDirectory is kept.
    QCOMPARE(fileContent(store.folder().settingsFile()), before);
    QCOMPARE(store.ReadSetting("Ports", "COM1", "none"), QString("none"));
    QCOMPARE(store.ReadSetting("Directory", "LastDirectory", "none"), dir.path());
    // The next good folder is stored as usual.
    QVERIFY(store.WriteSetting("Directory", "LastDirectory", dir.filePath("ok")));
    QCOMPARE(store.ReadSetting("Directory", "LastDirectory", "none"), dir.filePath("ok"));
}

// A box stored keystroke by keystroke tells the operator once, not once per keystroke; each key
// is told once; a failed write (no folder to write to) tells nobody.
void TestSettingsStore::refusalToldOncePerKey()
{
    QTemporaryDir dir;
    ScriptedOperator op;
    SettingsStore store(ProgramFolder(dir.path(), "dorvane"));
    // The window keeps its own copy of the store: copies share whom to tell and what was told.
    const SettingsStore windowCopy = store;
    store.reportRefusalsTo(&op);

    // The line feed sits at index 4. Prefixes 1 to 4 ("9" to "9600") are stored, and prefixes 5 to
    // 8 all hold the break and are refused.
    const QString typed = QStringLiteral("9600\n8E1");
    for (qsizetype n = 1; n <= typed.size(); ++n)
        windowCopy.WriteSetting("Serial", "Settings", typed.left(n));
    // Section and key in another case, with a carriage return: refused like a line feed, and it is
    // the same key, so it adds no second message.
    QVERIFY(!windowCopy.WriteSetting("SERIAL", "settings", "96\r"));
    QCOMPARE(store.ReadSetting("Serial", "Settings", "x"), QString("9600"));
    QCOMPARE(op.messages(),
             QStringList{"The value of Settings holds a line break and cannot be stored in "
                         "the settings file."});
    // The refusal is shown as a warning.
    QCOMPARE(op.shown().front().icon, Operator::Icon::Warning);

    op.clear();
    // The length 4 keeps the embedded NUL inside the value, which a plain C string would end at.
    QVERIFY(!store.WriteSetting("Directory", "LastDirectory", QString::fromUtf8("/a\0b", 4)));
    // Besides values, an equals sign in a key and a closing bracket in a section name are refused,
    // each with its own message.
    QVERIFY(!store.WriteSetting("Ports", "COM1=x", "1"));
    QVERIFY(!store.WriteSetting("Ports]", "COM1", "1"));
    QCOMPARE(op.messages(),
             (QStringList{"The value of LastDirectory holds a NUL character and cannot be stored "
                          "in the settings file.",
                          "The name of a setting of section Ports holds an equals sign and "
                          "cannot be stored in the settings file.",
                          "The name of a section holds a closing bracket and cannot be stored in "
                          "the settings file."}));

    op.clear();
    // A store whose folder was never created fails by I/O, not by refusal, and tells the operator
    // nothing.
    SettingsStore gone(ProgramFolder(dir.filePath("gone"), "dorvane"));
    gone.reportRefusalsTo(&op);
    QVERIFY(!gone.WriteSetting("Serial", "Port", "2"));
    QVERIFY(op.messages().isEmpty());
    // Nobody to tell: refused all the same.
    store.reportRefusalsTo(nullptr);
    QVERIFY(!store.WriteSetting("Directory", "FileFilter", "*\n"));
    QVERIFY(op.messages().isEmpty());
}

void TestSettingsStore::settingsFileFollowsTheExecutableName_data()
{
    QTest::addColumn<QString>("argv0");
    QTest::addColumn<QString>("fileName");
    // The settings file takes the executable's base name, without folder or extension and with its
    // case kept, plus ".INI": "C:/cnc/Dorvane.exe" gives "Dorvane.INI".
    QTest::newRow("installed name") << "/usr/bin/dorvane"
                                    << "dorvane.INI";
    QTest::newRow("renamed") << "./dnc-left"
                             << "dnc-left.INI";
    QTest::newRow("with an extension") << "C:/cnc/Dorvane.exe"
                                       << "Dorvane.INI";
}

void TestSettingsStore::settingsFileFollowsTheExecutableName()
{
    QFETCH(QString, argv0);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    const ProgramFolder folder = ProgramFolder::resolve(dir.path(), argv0);
    QCOMPARE(folder.settingsFile(), dir.filePath(fileName));
}

void TestSettingsStore::homeOptionAndEnvironment()
{
    QTemporaryDir option;
    QTemporaryDir env;
    // The variable is set for this test only and unset at its end, so other tests are not steered
    // by it.
    qputenv("DORVANE_HOME", env.path().toLocal8Bit());
    // A home given as an option wins over the environment; an empty option falls back to the
    // variable.
    QCOMPARE(ProgramFolder::resolve(option.path(), "dorvane").home(), option.path());
    QCOMPARE(ProgramFolder::resolve(QString(), "dorvane").home(), env.path());
    // A home that does not exist yet is created.
    const QString fresh = option.filePath("new/home");
    // Resolving a home that does not exist creates it, parents included.
    QCOMPARE(ProgramFolder::resolve(fresh, "dorvane").home(), fresh);
    QVERIFY(QFileInfo(fresh).isDir());
    qunsetenv("DORVANE_HOME");
}

void TestSettingsStore::installedProgramKeepsItsFilesPerUser_data()
{
    // False leaves bin alone. True adds prefix/share/dorvane with one sample file, the layout that
    // marks an installed program.
    QTest::addColumn<bool>("installed");
    QTest::newRow("portable: a writable folder of its own") << false;
    QTest::newRow("installed: bin beside share/dorvane") << true;
}

void TestSettingsStore::installedProgramKeepsItsFilesPerUser()
{
    QFETCH(bool, installed);
    QTemporaryDir prefix;
    QTemporaryDir data;
    const QString bin = prefix.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    if (installed) {
        QVERIFY(QDir().mkpath(prefix.filePath("share/dorvane")));
        QFile sample(prefix.filePath("share/dorvane/O1000.NUM"));
        // Opening for writing creates the empty sample file.
        QVERIFY(sample.open(QIODevice::WriteOnly));
    }
    // Clears any home from the environment, so only the layout and XDG_DATA_HOME decide the
    // result.
    qunsetenv("DORVANE_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // The third argument is the executable's folder. The data variable is removed right after
    // resolving, so it only shapes this call.
    const ProgramFolder folder = ProgramFolder::resolveFrom(QString(), "dorvane", bin);
    qunsetenv("XDG_DATA_HOME");
    if (installed) {
        // Never the program's own folder, even where it could write there.
        QVERIFY2(folder.home().startsWith(data.path()), qPrintable(folder.home()));
        // The shipped sample is found under share by a name in another case.
        QCOMPARE(folder.findShipped("o1000.num"), prefix.filePath("share/dorvane/O1000.NUM"));
    } else {
        // A portable program keeps its files in the executable's own folder.
        QCOMPARE(folder.home(), bin);
    }
}

// Runs without a GUI application, as these tests show no widget.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
