/*
 * Runs the split command of the program binary as a child process, with a temporary program folder
 * and a temporary work folder, and checks its exit status, its exact stdout, parts of its stderr
 * and the files left behind. Each data row gives the arguments with @IN and @OUT placeholders,
 * whether a language file is installed, the input bytes and the expected results. split() swaps
 * the placeholders for real paths before it starts the process. The last test goes through /bin/sh
 * so that a Latin-1 file and folder name reach the command as raw bytes, which QProcess would
 * re-encode.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// `dorvane split` run as its own process, with a temporary program folder: exit statuses, the
// count message on stdout, and failures on stderr that say what failed.
class TestSplitCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void split_data();
    void split();
    void fileNameThatIsNotUtf8();
};

namespace {

// Placeholders in the arguments: the input file and the output folder of the test.
const QString kIn = QStringLiteral("@IN");
// Both placeholders are replaced anywhere inside an argument, so "--into=@OUT" and "@IN.none" also
// become real paths.
const QString kOut = QStringLiteral("@OUT");

} // namespace

void TestSplitCommand::split_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("language");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");       // stdout, exactly
    QTest::addColumn<QStringList>("errParts"); // each must be in stderr
    QTest::addColumn<QStringList>("written");  // files in the output folder afterwards

    // Two programs with CR-only line ends, each starting at a % line; a good split writes them as
    // 1.num and 2.num.
    const QByteArray two("%1\rA\r%2\rB\r");
    const QStringList both{"1.num", "2.num"};

    // With the language file, the count is followed by its Msg1 text; without it, the built-in
    // English sentence is used.
    QTest::newRow("into a folder, with a language")
        << QStringList{"split", kIn, "--into", kOut} << true << two << 0
        << QByteArray("2 programs cut\n") << QStringList{} << both;
    QTest::newRow("no language: the count and the built-in English text")
        << QStringList{"split", kIn, "--into=" + kOut} << false << two << 0
        << QByteArray("2 programs written, one .num file each.\n") << QStringList{} << both;
    QTest::newRow("current folder by default")
        << QStringList{"split", kIn} << true << two << 0 << QByteArray("2 programs cut\n")
        << QStringList{} << both;
    QTest::newRow("failure, with a language")
        << QStringList{"split", kIn, "--into", kOut} << true << QByteArray("N1\r%1\r") << 1
        << QByteArray() << QStringList{"Split trouble: The split went wrong", kIn, "line 1"}
        << QStringList{};
    QTest::newRow("failure, no language")
        << QStringList{"split", kIn, "--into", kOut} << false << QByteArray("N1\r%1\r") << 1
        << QByteArray() << QStringList{kIn, "line 1"} << QStringList{};
    QTest::newRow("name that Windows refuses")
        << QStringList{"split", kIn, "--into", kOut} << true << QByteArray("%1\rA\r%A:B\rB\r") << 1
        << QByteArray()
        << QStringList{"Split trouble: The split went wrong", "A:B.num", "line 3", "\":\""}
        << QStringList{"1.num"};
    QTest::newRow("missing output folder")
        << QStringList{"split", kIn, "--into", kOut + "/missing"} << true << two << 1
        << QByteArray() << QStringList{"The split went wrong", "No such file or directory"}
        << QStringList{};
    QTest::newRow("missing input")
        << QStringList{"split", kIn + ".none", "--into", kOut} << true << two << 1 << QByteArray()
        << QStringList{kIn + ".none", "No such file or directory"} << QStringList{};
    // A program named IN, split into the folder that holds in.num, is reported as a clash with the
    // input, after 1.num is written.
    QTest::newRow("name clash with the input")
        << QStringList{"split", kIn, "--into", kOut} << true << QByteArray("%1\rA\r%IN\rB\r") << 1
        << QByteArray() << QStringList{"Clash: Name clash text", kIn} << QStringList{"1.num"};
    // Status 2 marks a usage error, and the message points to the command's help.
    QTest::newRow("no file") << QStringList{"split", "--into", kOut} << true << two << 2
                             << QByteArray() << QStringList{"(see 'dorvane split --help')"}
                             << QStringList{};
    QTest::newRow("two files") << QStringList{"split", kIn, kIn} << true << two << 2 << QByteArray()
                               << QStringList{"(see 'dorvane split --help')"} << QStringList{};
    QTest::newRow("into without a folder")
        << QStringList{"split", kIn, "--into"} << true << two << 2 << QByteArray()
        << QStringList{"--into"} << QStringList{};
    QTest::newRow("unknown option") << QStringList{"split", kIn, "--fast"} << true << two << 2
                                    << QByteArray() << QStringList{"--fast"} << QStringList{};
}

void TestSplitCommand::split()
{
    QFETCH(QStringList, args);
    QFETCH(bool, language);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QStringList, errParts);
    QFETCH(QStringList, written);

    QTemporaryDir home;
    QTemporaryDir work; // the input file, and the output folder of the command
    const QString outDir = work.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(outDir));
    // The input lies in the output folder, so that a program can clash with it.
    const QString inPath = outDir + QStringLiteral("/in.num");
    put(inPath, input);
    if (language) {
        // The INI file points at lngTest.ini; the Msg numbers there supply the texts that the rows
        // with a language expect, such as Msg13 and Msg14 for the failure prefix.
        put(home.filePath(QStringLiteral("dorvane.INI")), "[Language]\r\nINIfile=lngTest.ini\r\n");
        put(home.filePath(QStringLiteral("lngTest.ini")),
            "[Messages]\r\nMsg1=programs cut\r\nMsg4=Name clash text\r\nMsg5=Clash\r\n"
            "Msg13=The split went wrong\r\nMsg14=Split trouble\r\n");
    }

    QStringList argv{QStringLiteral("--home"), home.path()};
    // The loop variable is a copy, so replace() changes only the argument handed on, not the data
    // row.
    for (QString arg : args)
        argv << arg.replace(kIn, inPath).replace(kOut, outDir);
    QProcess p;
    // The working directory is the output folder, so the row without --into has its files checked
    // in the same place as the others.
    p.setWorkingDirectory(outDir);
    p.start(DORVANE_BINARY, argv);
    QVERIFY(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == status, err.constData());
    QCOMPARE(p.readAllStandardOutput(), out);
    // The input path is substituted into the expected parts too, and compared in the local 8-bit
    // encoding that stderr uses.
    for (QString part : errParts) {
        part.replace(kIn, inPath);
        QVERIFY2(err.contains(part.toLocal8Bit()), err.constData());
    }
    // Stderr must not open with an empty line before the first message.
    QVERIFY2(!err.startsWith('\n'), "no empty message line");

    // Hidden files are listed too, so a stray dot file would fail the comparison; the input is
    // removed so that only the files the command wrote are compared, sorted by name.
    QStringList files = QDir(outDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    files.removeOne(QStringLiteral("in.num"));
    QCOMPARE(files, written);
}

// The file's name is taken as the bytes of the argument: a Latin-1 name from an old PC, in a
// folder whose name is Latin-1 too, is split.
void TestSplitCommand::fileNameThatIsNotUtf8()
{
    // In the script, $0 is the binary, $1 the program folder and $2 the work folder; %% in
    // printf's format gives a single %, so the file holds two programs with CR LF line ends.
    QTemporaryDir home;
    QTemporaryDir work;
    // The shell hands the command the very bytes; QProcess would encode the text.
    const QString script = QStringLiteral(
        "cd \"$2\" && mkdir \"$(printf 'Pi\\350ces')\" && cd \"$(printf 'Pi\\350ces')\" && "
        "printf '%%1\\r\\nA\\r\\n%%2\\r\\nB\\r\\n' >\"$(printf 'Bo\\356te.nc')\" && "
        "exec \"$0\" --home \"$1\" split \"$(printf 'Bo\\356te.nc')\" --into .");
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script,
                                        QStringLiteral(DORVANE_BINARY), home.path(), work.path()});
    QVERIFY(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());
    // No language file is installed here, so the built-in English count is expected.
    QCOMPARE(p.readAllStandardOutput(), QByteArray("2 programs written, one .num file each.\n"));
    // \xE8 is the byte that printf's \350 wrote into the folder name; the string is split in two
    // so that the following c is not read as another hex digit.
    const QByteArray folder = QFile::encodeName(work.path()) + "/Pi\xE8"
                                                               "ces/";
    // access() takes the raw byte path, so each file is checked under exactly the name the shell
    // made, with no text conversion.
    for (const char *name : {"1.num", "2.num"})
        QVERIFY2(::access((folder + name).constData(), R_OK) == 0, name);
}

QTEST_GUILESS_MAIN(TestSplitCommand)
#include "tst_splitcommand.moc"
