/*
 * Exercises the program-history layer on a temporary program folder named lathe. appendJournal and
 * readJournal round-trip journal lines, and programHistory merges the current file, the copies in
 * Backup/ and the journal into a newest-first list of versions. restoreVersion goes through a
 * StoreQueue, and compareVersions with unifiedDiff produces line comparisons. init gives each test
 * a fresh temporary directory, so no files pass from one test to the next. The compare command
 * runs as a separate process so its exit status and output can be checked.
 */
#include "core/FileName.h"
#include "serve/ProgramCompare.h"
#include "serve/ProgramHistory.h"
#include "serve/ProgramJournal.h"
#include "serve/StoreQueue.h"
#include "support/RunDorvane.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// The journal of a program folder, the versions of a program read from it and from Backup/,
// a restore through the store queue, and the line comparison of two versions.
class TestProgramHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void journalFieldsReadBackWhatever_data();
    void journalFieldsReadBackWhatever();
    void tornLastLineIsLeftOutAndClosed();
    void backupsWithoutAJournalAreListed();
    void storesFollowTheirVersionsIntoBackup();
    void restoreBringsAVersionBackAndKeepsTheCurrent();
    void nameThatIsNotUtf8();
    void changeAtTheMachine_data();
    void changeAtTheMachine();
    void compare_data();
    void compare();
    void tooDifferentToShow();
    void compareCommandExitsAsDiff_data();
    void compareCommandExitsAsDiff();

private:
    // Recreated in init for every test; assigning the new pointer destroys the previous directory
    // and removes its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The program folder inside it; current files go here and older ones in its Backup subfolder.
    QString m_folder;
};

namespace {

// Three versions of one program with CR LF line ends: the second changes the X of N20 from 10 to
// 12, and the third also changes the X of N10 from 0 to 5.
const QByteArray kFirst = "%\r\nO1000\r\nN10 G0 X0\r\nN20 G1 X10\r\nN30 M30\r\n%\r\n";
const QByteArray kSecond = "%\r\nO1000\r\nN10 G0 X0\r\nN20 G1 X12\r\nN30 M30\r\n%\r\n";
const QByteArray kThird = "%\r\nO1000\r\nN10 G0 X5\r\nN20 G1 X12\r\nN30 M30\r\n%\r\n";

// Writes bytes to the file whose name has the bytes path, however they decode.
void putRaw(const QByteArray &path, const QByteArray &bytes)
{
    // open takes the path bytes unchanged, so names that do not decode still reach the file
    // system; a failed open or a short write aborts the run with qFatal.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
}

// Removes the files of dir whose names' bytes start with prefix.
void removeNamesStartingWith(const QByteArray &dir, const QByteArray &prefix)
{
    // Names are collected first and unlinked after closedir, so the directory does not change
    // while readdir walks it; a missing directory is simply skipped.
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return;
    QByteArrayList names;
    while (const dirent *e = ::readdir(d)) {
        if (QByteArray(e->d_name).startsWith(prefix))
            names << QByteArray(e->d_name);
    }
    ::closedir(d);
    for (const QByteArray &name : std::as_const(names))
        ::unlink((dir + '/' + name).constData());
}

// Version ids in the order programHistory lists them, so the whole order can be checked in one
// comparison.
QStringList ids(const ProgramHistoryList &h)
{
    QStringList all;
    for (const ProgramVersion &v : h.versions)
        all << v.id;
    return all;
}

QStringList sources(const ProgramHistoryList &h)
{
    QStringList all;
    for (const ProgramVersion &v : h.versions)
        all << v.source;
    return all;
}

} // namespace

void TestProgramHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath("lathe");
    QVERIFY(QDir().mkpath(m_folder));
}

void TestProgramHistory::journalFieldsReadBackWhatever_data()
{
    // The rows carry tabs, line ends, percent signs, bytes that are not UTF-8 and characters
    // needing surrogate pairs in the fields the line stores.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("source");
    QTest::newRow("plain") << "O1000.NUM"
                           << "punched by Lathe 1";
    QTest::newRow("tab and line ends") << "O1\t2\r\n3.NUM"
                                       << "uploaded from\t192.0.2.7\n";
    QTest::newRow("percent") << "100%.NUM"
                             << "sent to Lathe %41";
    QTest::newRow("not UTF-8") << FileName::decode("O\xff\xfe.NUM") << "punched by M\xc3\xa4";
    QTest::newRow("characters beyond the BMP")
        << QString::fromUtf8("O\xf0\x9f\x94\xa7.NUM") << "restored from 20261215-101500";
}

// Whatever a name's bytes, its line stays one line of ten fields and reads back to the same.
void TestProgramHistory::journalFieldsReadBackWhatever()
{
    QFETCH(QString, name);
    QFETCH(QString, source);
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.kind = JournalKind::Sent;
    e.name = name;
    e.file = "Backup/" + name + ".20261215-101500";
    e.size = 42;
    e.sha256 = QByteArray(64, 'a');
    e.source = source;
    e.machine = "Lathe 1";
    e.extra = "N30";
    QCOMPARE(appendJournal(m_folder, e), QString());
    const QByteArray line = content(journalPath(m_folder));
    // One line ending in a tab and a dot, with nine tabs: ten fields, even though the name and
    // source held tabs and line ends of their own.
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith("\t.\n"));
    QCOMPARE(line.count('\t'), 9);
    const QList<JournalEntry> read = readJournal(m_folder);
    QCOMPARE(read.size(), 1);
    // Names are compared as encoded file-name bytes, the form that identifies the file on disk.
    QCOMPARE(FileName::encode(read[0].name), FileName::encode(name));
    QCOMPARE(read[0].file, e.file);
    QCOMPARE(read[0].source, source);
    QCOMPARE(read[0].size, 42);
    QCOMPARE(read[0].extra, QString("N30"));
    // The time must survive the line to the millisecond.
    QCOMPARE(read[0].time.toMSecsSinceEpoch(), e.time.toMSecsSinceEpoch());
}

// A crash leaves the last line torn: a reader leaves it out, and the next append does not run
// into it.
void TestProgramHistory::tornLastLineIsLeftOutAndClosed()
{
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.name = "O1000.NUM";
    e.file = "O1000.NUM";
    e.size = 10;
    e.source = "punched by Lathe 1";
    QCOMPARE(appendJournal(m_folder, e), QString());
    const QByteArray whole = content(journalPath(m_folder));
    // The second line, cut before its end (at every place but its very end).
    QByteArray torn = journalLine(e);
    torn.replace("punched", "uploaded");
    // Cuts one byte short (only the final newline missing), three short, and after 20 bytes; each
    // time only the first, whole line is read.
    for (qsizetype cut : {torn.size() - 1, torn.size() - 3, qsizetype(20)}) {
        put(journalPath(m_folder), whole + torn.left(cut));
        QCOMPARE(readJournal(m_folder).size(), 1);
    }
    e.source = "restored from 20261215-101500";
    // The append after the torn bytes must start a line of its own: the torn part is not read as
    // an entry, and the new entry reads back whole.
    QCOMPARE(appendJournal(m_folder, e), QString());
    const QList<JournalEntry> read = readJournal(m_folder);
    QCOMPARE(read.size(), 2);
    QCOMPARE(read[0].source, QString("punched by Lathe 1"));
    QCOMPARE(read[1].source, QString("restored from 20261215-101500"));
}

// Backups older than the journal are versions all the same, newest first, source unknown.
void TestProgramHistory::backupsWithoutAJournalAreListed()
{
    put(m_folder + "/O1000.NUM", kThird);
    put(m_folder + "/Backup/O1000.NUM.20261214-090000", kFirst);
    put(m_folder + "/Backup/O1000.NUM.20261215-101500", kSecond);
    // A second backup within the same second carries a -2 suffix and lists above the plain one.
    put(m_folder + "/Backup/O1000.NUM.20261215-101500-2", kSecond);
    // Not versions of this program.
    put(m_folder + "/Backup/O1000.NUM.old", kFirst);
    // O10000 begins with O1000 but is another program, and .old is not a timestamp suffix, so
    // neither is listed.
    put(m_folder + "/Backup/O10000.NUM.20261215-101500", kFirst);
    const ProgramHistoryList h = programHistory(m_folder, "O1000.NUM");
    QCOMPARE(h.error, QString());
    QCOMPARE(ids(h),
             (QStringList{"current", "20261215-101500-2", "20261215-101500", "20261214-090000"}));
    // QStringList(4) is four empty strings: with no journal, no version has a known source.
    QCOMPARE(sources(h), QStringList(4));
    QCOMPARE(h.versions[3].size, kFirst.size());
    QString error;
    QByteArray bytes;
    QVERIFY(
        readVersion(versionPath(m_folder, "O1000.NUM", "20261214-090000", &error), &bytes, &error));
    QCOMPARE(bytes, kFirst);
    // An id that climbs out of Backup/ gets no path and sets an error.
    QCOMPARE(versionPath(m_folder, "O1000.NUM", "../../etc", &error), QString());
    QVERIFY(!error.isEmpty());
}

// Each store journals its source; the version it replaced keeps its own when it moves to
// Backup/, and the sends of a version stay with it.
void TestProgramHistory::storesFollowTheirVersionsIntoBackup()
{
    put(m_dir->filePath("a"), kFirst);
    put(m_dir->filePath("b"), kSecond);
    const QDateTime now = QDateTime::currentDateTime();
    QString why;
    // The first store records its source and machine. journalSend then notes a send of the current
    // file to Lathe 2 from block 30, which the history later shows as from block N30.
    QVERIFY(storeProgramVersion(ReceivedBytes(m_dir->filePath("a")), m_folder, "O1000.NUM", now,
                                "punched by Lathe 1", "Lathe 1", &why)
                .error.isEmpty());
    QCOMPARE(why, QString());
    QCOMPARE(journalSend(m_folder, m_folder + "/O1000.NUM", "Lathe 2", 30), QString());
    // The second store moves the first version into Backup/ under a timestamp made from now, which
    // is why the expected id formats now the same way.
    QVERIFY(storeProgramVersion(ReceivedBytes(m_dir->filePath("b")), m_folder, "O1000.NUM", now,
                                "uploaded from 192.0.2.7", {}, &why)
                .error.isEmpty());
    const ProgramHistoryList h = programHistory(m_folder, "O1000.NUM");
    QCOMPARE(ids(h), (QStringList{"current", now.toString("yyyyMMdd-HHmmss")}));
    QCOMPARE(sources(h), (QStringList{"uploaded from 192.0.2.7", "punched by Lathe 1"}));
    // The backed-up version keeps the hash of its own bytes and the send made while it was
    // current; the new current one has no sends yet.
    QCOMPARE(h.versions[1].sha256,
             QCryptographicHash::hash(kFirst, QCryptographicHash::Sha256).toHex());
    QCOMPARE(h.versions[1].sends.size(), 1);
    QCOMPARE(h.versions[1].sends[0].source, QString("sent to Lathe 2 from block N30"));
    QVERIFY(h.versions[0].sends.isEmpty());

    // A current file changed by hand is not what the journal says it is.
    put(m_folder + "/O1000.NUM", kThird.left(kSecond.size()));
    // The current file keeps kSecond's length but not its bytes, so only the content gives it
    // away: it loses its journal source, while the backup keeps its own.
    QCOMPARE(sources(programHistory(m_folder, "O1000.NUM")),
             (QStringList{QString(), "punched by Lathe 1"}));
}

void TestProgramHistory::restoreBringsAVersionBackAndKeepsTheCurrent()
{
    put(m_folder + "/O1000.NUM", kSecond);
    put(m_folder + "/Backup/O1000.NUM.20261215-101500", kFirst);
    StoreQueue store;
    QString why;
    // The chosen backup is copied over the current file, and the former current file is kept as a
    // new backup whose path comes back in r.backup.
    const StoreResult r = restoreVersion(store, m_folder, "O1000.NUM", "20261215-101500", &why);
    QCOMPARE(r.error, QString());
    QCOMPARE(why, QString());
    QCOMPARE(content(m_folder + "/O1000.NUM"), kFirst);
    QCOMPARE(content(r.backup), kSecond);
    // Nothing of the history goes.
    QCOMPARE(content(m_folder + "/Backup/O1000.NUM.20261215-101500"), kFirst);
    const ProgramHistoryList h = programHistory(m_folder, "O1000.NUM");
    // Three versions: the restored current one, the saved former current one and the original
    // backup, left in place.
    QCOMPARE(h.versions.size(), 3);
    QCOMPARE(h.versions[0].source, QString("restored from 20261215-101500"));
    // current cannot be restored onto itself, and an id with no backup fails; neither attempt
    // changes the current file.
    QVERIFY(!restoreVersion(store, m_folder, "O1000.NUM", "current", &why).error.isEmpty());
    QVERIFY(!restoreVersion(store, m_folder, "O1000.NUM", "20200101-000000", &why).error.isEmpty());
    QCOMPARE(content(m_folder + "/O1000.NUM"), kFirst);
}

// A name whose bytes are not UTF-8 has its history, its versions and its journal lines.
void TestProgramHistory::nameThatIsNotUtf8()
{
    // FileName::decode gives the QString the history functions take, and FileName::encode gives
    // the bytes the raw system calls need.
    const QByteArray raw = "O\xe9\xff.NUM";
    const QString name = FileName::decode(raw);
    const QByteArray folder = FileName::encode(m_folder);
    QVERIFY(QDir().mkpath(m_folder + "/Backup"));
    putRaw(folder + "/Backup/" + raw + ".20261214-090000", kFirst);
    putRaw(folder + '/' + raw, kSecond);
    // QTemporaryDir cannot remove what Qt cannot name.
    const auto removeRaw = qScopeGuard([&] {
        for (const QByteArray &dir : {folder, folder + "/Backup"})
            removeNamesStartingWith(dir, raw);
    });
    // std::nullopt records a send with no starting block.
    QCOMPARE(journalSend(m_folder, m_folder + '/' + name, "Lathe 1", std::nullopt), QString());
    const ProgramHistoryList h = programHistory(m_folder, name);
    QCOMPARE(ids(h), (QStringList{"current", "20261214-090000"}));
    QCOMPARE(h.versions[0].sends.size(), 1);
    QByteArray bytes;
    QString error;
    QVERIFY2(readVersion(h.versions[1].path, &bytes, &error), qPrintable(error));
    QCOMPARE(bytes, kFirst);
    // The journal's line names the file by its bytes, escaped.
    QVERIFY(content(journalPath(m_folder)).contains("O%E9%FF.NUM"));
    // And the old version comes back under that very name.
    StoreQueue store;
    const StoreResult r = restoreVersion(store, m_folder, name, "20261214-090000", &error);
    QCOMPARE(r.error, QString());
    QCOMPARE(error, QString());
    QVERIFY(readVersion(m_folder + '/' + name, &bytes, &error));
    QCOMPARE(bytes, kFirst);
    QVERIFY(readVersion(r.backup, &bytes, &error));
    QCOMPARE(bytes, kSecond);
    QCOMPARE(programHistory(m_folder, name).versions[0].source,
             QString("restored from 20261214-090000"));
}

void TestProgramHistory::changeAtTheMachine_data()
{
    // Each row is what comes back punched after kFirst was sent, with the expected message; a
    // change in line ends alone gives no change at all.
    QTest::addColumn<QByteArray>("punched");
    QTest::addColumn<QString>("said");
    QTest::newRow("a line edited") << kSecond << "changed at the machine: +1 \u22121 lines";
    QTest::newRow("line ends only") << QByteArray(kFirst).replace("\r\n", "\n") << QString();
    QTest::newRow("a line added") << kFirst + "(NOTE)\r\n"
                                  << "changed at the machine: +1 \u22120 lines";
}

// A program punched back is compared with what the machine was last sent of that name.
void TestProgramHistory::changeAtTheMachine()
{
    QFETCH(QByteArray, punched);
    QFETCH(QString, said);
    const QString in = m_dir->filePath("in");
    put(m_folder + "/O1000.NUM", kFirst);
    put(in + "/O1000.NUM", punched);
    QCOMPARE(journalSend(m_folder, m_folder + "/O1000.NUM", "Lathe 1", std::nullopt), QString());
    QString why;
    // Another machine was sent nothing.
    QVERIFY(!noteMachineChange(m_folder, in, in + "/O1000.NUM", "Lathe 2", "NUM", &why));
    const std::optional<MachineChange> change =
        noteMachineChange(m_folder, in, in + "/O1000.NUM", "lathe 1", "NUM", &why);
    QCOMPARE(why, QString());
    QCOMPARE(change ? machineChangeText(*change) : QString(), said);
    // A noted change counts as unseen for that machine until markChangeSeen clears it.
    QCOMPARE(unseenChanges(in, "Lathe 1").size(), change ? 1 : 0);
    if (!change)
        return;
    const ChangeVersions versions = changeVersions(*change, m_folder);
    // The sent side is the folder's current file, and the stored side is the file that was punched
    // back.
    QCOMPARE(versions.sentPath, m_folder + "/O1000.NUM");
    QCOMPARE(versions.storedPath, in + "/O1000.NUM");
    QCOMPARE(markChangeSeen(*change), QString());
    QCOMPARE(unseenChanges(in, "Lathe 1").size(), 0);
}

void TestProgramHistory::compare_data()
{
    QTest::addColumn<QByteArray>("oldBytes");
    QTest::addColumn<QByteArray>("newBytes");
    QTest::addColumn<bool>("lineEnds");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("diff");

    // Outcomes travel as int because the data column is declared int.
    const int same = int(CompareOutcome::Same);
    const int different = int(CompareOutcome::Different);
    QTest::newRow("the same") << kFirst << kFirst << false << same << QByteArray();
    // Line ends are ignored by default, so CR LF, LF alone and CR alone all compare the same.
    QTest::newRow("CR LF against LF")
        << kFirst << QByteArray(kFirst).replace("\r\n", "\n") << false << same << QByteArray();
    QTest::newRow("CR LF against CR")
        << kFirst << QByteArray(kFirst).replace("\r\n", "\r") << false << same << QByteArray();
    // With lineEnds set, the ends become part of each line and show escaped as \r\n or \n in the
    // diff.
    QTest::newRow("line ends shown")
        << QByteArray("A\r\nB\r\n") << QByteArray("A\r\nB\n") << true << different
        << QByteArray("--- old\n+++ new\n@@ -1,2 +1,2 @@\n A\\r\\n\n-B\\r\\n\n+B\\n\n");
    QTest::newRow("one line") << kFirst << kSecond << false << different
                              << QByteArray("--- old\n+++ new\n@@ -1,6 +1,6 @@\n %\n O1000\n"
                                            " N10 G0 X0\n-N20 G1 X10\n+N20 G1 X12\n N30 M30\n"
                                            " %\n");
    // Twenty lines, N10 to N200. The new text changes N20 and drops N190, which lie far enough
    // apart to need two hunks with three lines of context around each change.
    QByteArray longOld;
    for (int i = 1; i <= 20; ++i)
        longOld += "N" + QByteArray::number(i * 10) + "\n";
    QByteArray longNew = longOld;
    longNew.replace("N20\n", "N21\n").replace("N190\n", "");
    QTest::newRow("two hunks") << longOld << longNew << false << different
                               << QByteArray("--- old\n+++ new\n@@ -1,5 +1,5 @@\n N10\n-N20\n"
                                             "+N21\n N30\n N40\n N50\n@@ -16,5 +16,4 @@\n N160\n"
                                             " N170\n N180\n-N190\n N200\n");
    // Starting from nothing, the old range is written as 0,0.
    QTest::newRow("from nothing") << QByteArray() << QByteArray("A\nB\n") << false << different
                                  << QByteArray("--- old\n+++ new\n@@ -0,0 +1,2 @@\n+A\n+B\n");
    // A last line without its end still matches the same line with one, so only C counts as added.
    QTest::newRow("last line without its end")
        << QByteArray("A\nB") << QByteArray("A\nB\nC\n") << false << different
        << QByteArray("--- old\n+++ new\n@@ -1,2 +1,3 @@\n A\n B\n+C\n");
}

void TestProgramHistory::compare()
{
    QFETCH(QByteArray, oldBytes);
    QFETCH(QByteArray, newBytes);
    QFETCH(bool, lineEnds);
    QFETCH(int, outcome);
    QFETCH(QByteArray, diff);
    CompareOptions options;
    options.lineEnds = lineEnds;
    const Comparison c = compareVersions(oldBytes, newBytes, options);
    QCOMPARE(int(c.outcome), outcome);
    QCOMPARE(unifiedDiff(c, "old", "new"), diff);
    // The other way round, the same lines change sides.
    const Comparison back = compareVersions(newBytes, oldBytes, options);
    QCOMPARE(back.added, c.removed);
    QCOMPARE(back.removed, c.added);
}

// Versions past the bounds are answered at once, not compared.
void TestProgramHistory::tooDifferentToShow()
{
    // All 5000 lines differ, ten thousand changed lines against a limit of 1000, so the answer
    // comes without hunks.
    QByteArray a;
    QByteArray b;
    for (int i = 0; i < 5000; ++i) {
        a += "N" + QByteArray::number(i) + " G1 X" + QByteArray::number(i) + "\n";
        b += "N" + QByteArray::number(i) + " G1 Y" + QByteArray::number(i) + "\n";
    }
    CompareOptions options;
    options.maxChangedLines = 1000;
    const Comparison c = compareVersions(a, b, options);
    QCOMPARE(c.outcome, CompareOutcome::TooDifferent);
    QVERIFY(c.hunks.isEmpty());
    QVERIFY(unifiedDiff(c, "old", "new").startsWith("too different to show"));
    // The same lines in another order pass the count of lines but not the time bound.
    QByteArray inOrder;
    QByteArray reversed;
    for (int i = 0; i < 1000; ++i) {
        inOrder += "N" + QByteArray::number(i) + "\n";
        reversed += "N" + QByteArray::number(999 - i) + "\n";
    }
    options.maxChangedLines = 20000;
    // Reversing 1000 lines keeps one line common and changes the other 999 each way, within the
    // line limit. A zero time limit alone then makes it too different, while a minute lets it
    // finish.
    options.timeLimit = std::chrono::milliseconds(0);
    QCOMPARE(compareVersions(inOrder, reversed, options).outcome, CompareOutcome::TooDifferent);
    options.timeLimit = std::chrono::milliseconds(60000);
    const Comparison done = compareVersions(inOrder, reversed, options);
    QCOMPARE(done.outcome, CompareOutcome::Different);
    QCOMPARE(done.added, 999);
    QCOMPARE(done.removed, 999);
}

void TestProgramHistory::compareCommandExitsAsDiff_data()
{
    // A name@id argument picks a version of a program in the lathe folder; status 2 rows expect
    // output only on the error stream.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("the same") << QStringList{"a", "a-lf"} << 0 << QByteArray();
    QTest::newRow("the same but the line ends, shown")
        << QStringList{"--line-ends", "a", "a-lf"} << 1 << QByteArray("-%\\r\\n\n+%\\n\n");
    QTest::newRow("different") << QStringList{"a", "b"} << 1
                               << QByteArray("-N20 G1 X10\n+N20 G1 X12\n");
    QTest::newRow("a version") << QStringList{"lathe/O1000.NUM@20261214-090000",
                                              "lathe/O1000.NUM@current"}
                               << 1 << QByteArray("-N20 G1 X10\n+N20 G1 X12\n");
    QTest::newRow("no such version")
        << QStringList{"lathe/O1000.NUM@20200101-000000", "a"} << 2 << QByteArray();
    QTest::newRow("no such file") << QStringList{"missing", "a"} << 2 << QByteArray();
    QTest::newRow("one file") << QStringList{"a"} << 2 << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: dorvane compare");
}

// `dorvane compare` answers as diff does: 0 the same, 1 different, 2 a problem.
void TestProgramHistory::compareCommandExitsAsDiff()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    put(m_dir->filePath("a"), kFirst);
    put(m_dir->filePath("a-lf"), QByteArray(kFirst).replace("\r\n", "\n"));
    put(m_dir->filePath("b"), kSecond);
    put(m_folder + "/O1000.NUM", kSecond);
    put(m_folder + "/Backup/O1000.NUM.20261214-090000", kFirst);
    QStringList absolute;
    // Options pass unchanged, and every other argument becomes a path in the temporary directory.
    for (const QString &arg : args)
        absolute << (arg.startsWith("-") ? arg : m_dir->filePath(arg));
    const DorvaneRun run = runDorvane(m_dir->path(), QStringList{"compare"} + absolute);
    QCOMPARE(run.status, status);
    // Output must only contain the expected lines, so the header and hunk lines are left
    // unchecked.
    QVERIFY2(run.out.contains(out), run.out.constData());
    // Error output appears exactly when the status is 2.
    QCOMPARE(run.err.isEmpty(), status != 2);
}

QTEST_GUILESS_MAIN(TestProgramHistory)
#include "tst_programhistory.moc"
