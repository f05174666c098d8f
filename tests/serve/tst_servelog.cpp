#include "serve/ServeLog.h"

#include "support/ScopedThread.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ServeDirection)

// The server's transfer log: its lines, its header, and lines that never mix.
class TestServeLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void line_data();
    void line();
    void headerOnlyOnNewOrEmptyFile();
    void newestLines_data();
    void newestLines();
    void manyThreadsNeverTearLines();
    void failures();
    void unreadEchoNeverHoldsTheLog();
};

namespace {

const QDateTime kTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// The bytes a FILE stream received, from a temporary file behind it.
struct EchoFile
{
    FILE *file = std::tmpfile();
    ~EchoFile()
    {
        if (file)
            std::fclose(file);
    }
    QByteArray text() const
    {
        std::rewind(file);
        QByteArray all;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            all.append(buffer, qsizetype(n));
        return all;
    }
};

// The text with the time of each logged line (its first field) replaced by kTime's.
QByteArray atKTime(const QByteArray &text)
{
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t"),
        QRegularExpression::MultilineOption);
    return QString::fromUtf8(text)
        .replace(time, kTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + '\t')
        .toUtf8();
}

} // namespace

void TestServeLog::line_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<ServeDirection>("direction");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("line");
    QTest::newRow("received")
        << "Lathe 1" << ServeDirection::Received << "O1234.NUM" << qint64(1520) << 12.34 << "done"
        << "2024-03-05 14:07:09\tLathe 1\treceived\tO1234.NUM\t1520\t12.3\tdone";
    QTest::newRow("sent, seconds rounded up")
        << "Mill" << ServeDirection::Sent << "O1.NUM" << qint64(0) << 1.96 << "done"
        << "2024-03-05 14:07:09\tMill\tsent\tO1.NUM\t0\t2.0\tdone";
    QTest::newRow("request") << "Mill" << ServeDirection::Request << "O7" << qint64(12) << 0.0
                             << "O7.NUM from N20"
                             << "2024-03-05 14:07:09\tMill\trequest\tO7\t12\t0.0\tO7.NUM from N20";
    QTest::newRow("tabs and line ends inside fields")
        << "A\tB" << ServeDirection::Error << "x\ry" << qint64(3) << 0.5
        << "Cannot write\nDisk full\r\n"
        << "2024-03-05 14:07:09\tA B\terror\tx y\t3\t0.5\tCannot write Disk full  ";
}

void TestServeLog::line()
{
    QFETCH(QString, machine);
    QFETCH(ServeDirection, direction);
    QFETCH(QString, file);
    QFETCH(qint64, bytes);
    QFETCH(double, seconds);
    QFETCH(QString, result);
    QFETCH(QString, line);
    QTemporaryDir dir;
    EchoFile echo;
    ServeLog log(echo.file);
    QString error;
    QVERIFY2(log.open(dir.filePath("serve.log"), &error), qPrintable(error));
    const ServeEvent event{kTime, machine, direction, file, bytes, seconds, result};
    QCOMPARE(serveLogLine(event), line);
    // The log carries the time the line is written, whatever time the event was made at.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(log.write(event));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QVERIFY2(log.close(&error), qPrintable(error));
    const QByteArray written = content(dir.filePath("serve.log"));
    const QDateTime stamped =
        QDateTime::fromString(QString::fromUtf8(written.split('\n').value(1).split('\t').value(0)),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(stamped >= before && stamped <= after, written.constData());
    const QByteArray expected = line.toUtf8() + '\n';
    QCOMPARE(atKTime(written), QByteArray(kServeLogHeader) + '\n' + expected);
    QCOMPARE(atKTime(echo.text()), expected);
}

void TestServeLog::headerOnlyOnNewOrEmptyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("serve.log");
    const ServeEvent event{kTime, "M", ServeDirection::Sent, "O1.NUM", 5, 1, "done"};
    const QByteArray header = QByteArray(kServeLogHeader) + '\n';
    const QByteArray line = serveLogLine(event).toUtf8() + '\n';
    QString error;
    {
        ServeLog log(nullptr);
        QVERIFY(log.open(path, &error));
        QVERIFY(log.write(event));
    }
    {
        ServeLog log(nullptr); // a second run appends, without a second header
        QVERIFY(log.open(path, &error));
        QVERIFY(log.write(event));
    }
    QCOMPARE(atKTime(content(path)), header + line + line);
    put(path, QByteArray());
    {
        ServeLog log(nullptr); // an empty file gets the header
        QVERIFY(log.open(path, &error));
        QVERIFY(log.write(event));
    }
    QCOMPARE(atKTime(content(path)), header + line);
}

void TestServeLog::newestLines_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("older");

    QTest::newRow("the newest of all") << QString() << 2 << QStringList{"last", "O19999"} << true;
    QTest::newRow("all of a machine, far back")
        << QString("rare") << 5 << QStringList{"R2", "R1"} << false;
    QTest::newRow("a machine's newest, in another case")
        << QString("RARE") << 1 << QStringList{"R2"} << true;
    QTest::newRow("no such machine") << QString("none") << 3 << QStringList() << false;
}

// The newest lines come from the log's end, newest first; a machine's lines are found however
// far back they lie (a log of many megabytes after them), and the answer says whether older
// ones exist. A line still being written is left out.
void TestServeLog::newestLines()
{
    QFETCH(QString, machine);
    QFETCH(int, limit);
    QFETCH(QStringList, files);
    QFETCH(bool, older);

    QTemporaryDir dir;
    const QString path = dir.filePath("serve.log");
    QByteArray log = QByteArray(kServeLogHeader) + '\n';
    log += "2026-01-01 10:00:00\tRare\treceived\tR1\t1\t0.1\tstored\n";
    log += "2026-01-01 10:00:01\tRare\treceived\tR2\t1\t0.1\tstored\n";
    // More than the scan of a log without a machine, so that the rare lines lie beyond it.
    const qsizetype lines = 20000;
    const QByteArray filler(400, 'x');
    for (qsizetype i = 0; i < lines; ++i)
        log += "2026-01-02 10:00:00\tMill\tsent\tO" + QByteArray::number(i) + "\t1\t0.1\t" +
               filler + '\n';
    QVERIFY(log.size() > kServeLogScan);
    log += "2026-01-03 10:00:00\tLathe\tsent\tlast\t1\t0.1\tdone\n";
    log += "2026-01-03 10:00:01\tLathe\tsent\ttorn"; // being written
    put(path, log);

    QString error;
    bool more = !older;
    const QList<QStringList> rows = newestServeLogLines(path, machine, limit, &error, &more);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList got;
    for (const QStringList &row : rows)
        got << row[3];
    QCOMPARE(got, files);
    QCOMPARE(more, older);
}

void TestServeLog::manyThreadsNeverTearLines()
{
    QTemporaryDir dir;
    EchoFile echo;
    ServeLog log(echo.file);
    QString error;
    QVERIFY2(log.open(dir.filePath("serve.log"), &error), qPrintable(error));
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Long results, so that a line torn by another thread's write would show.
    const QString result = QString(300, QLatin1Char('r'));
    std::atomic<int> failed{0};
    {
        std::vector<std::unique_ptr<ScopedThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<ScopedThread>([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    const ServeEvent e{kTime,
                                       QStringLiteral("M%1").arg(t),
                                       ServeDirection::Sent,
                                       QStringLiteral("O%1.NUM").arg(i),
                                       i,
                                       0.1,
                                       result};
                    if (!log.write(e))
                        ++failed;
                }
            }));
        }
    }
    QCOMPARE(failed.load(), 0);
    const QRegularExpression shape(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\d "
        "\\d\\d:\\d\\d:\\d\\d)\\tM(\\d)\\tsent\\tO(\\d+)\\.NUM\\t(\\d+)\\t0\\.1\\tr{300}$"));
    for (const QByteArray &all : {content(dir.filePath("serve.log")), echo.text()}) {
        QList<QByteArray> lines = all.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // ends with a line end
        if (lines.first() == kServeLogHeader)
            lines.removeFirst();
        QCOMPARE(lines.size(), kThreads * kLines);
        QList<int> next(kThreads, 0); // each thread's lines in its own order
        QString lastTime;
        for (const QByteArray &l : lines) {
            const QRegularExpressionMatch m = shape.match(QString::fromUtf8(l));
            QVERIFY2(m.hasMatch(), l.constData());
            const int t = m.captured(2).toInt();
            QCOMPARE(m.captured(3).toInt(), next[t]);
            QCOMPARE(m.captured(4).toInt(), next[t]);
            ++next[t];
            if (all.startsWith(kServeLogHeader)) {
                // The file is in the order of time.
                QVERIFY2(m.captured(1) >= lastTime, l.constData());
                lastTime = m.captured(1);
            }
        }
    }
}

void TestServeLog::failures()
{
    QTemporaryDir dir;
    QString error;
    {
        ServeLog log(nullptr);
        QVERIFY(!log.open(dir.filePath("missing/serve.log"), &error));
        QVERIFY2(error.contains("missing/serve.log"), qPrintable(error));
        QVERIFY(!log.write(ServeEvent{kTime, "M", ServeDirection::Sent, "O1", 1, 1, "done"}));
    }
    {
        // A device that takes nothing: the header cannot be written.
        ServeLog log(nullptr);
        error.clear();
        QVERIFY(!log.open("/dev/full", &error));
        QVERIFY2(!error.isEmpty(), qPrintable(error));
    }
#if !defined(__SANITIZE_THREAD__)
    // A line beyond the file-size limit of a child process fails as on a full disk, and the
    // echo still shows it.
    const QString path = dir.filePath("serve.log");
    EchoFile echo;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        ServeLog log(echo.file);
        QString why;
        if (!log.open(path, &why))
            ::_exit(3);
        const rlimit limit{qsizetype(sizeof kServeLogHeader), qsizetype(sizeof kServeLogHeader)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(4);
        const bool written =
            log.write(ServeEvent{kTime, "M", ServeDirection::Sent, "O1", 1, 1, "done"});
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(content(path), QByteArray(kServeLogHeader) + '\n');
    QVERIFY(echo.text().contains("\tsent\tO1\t"));
#endif
}

// Whoever watches stdout stops reading: the log goes on at once, the echo loses its lines, and
// once read again it says how many it lost.
void TestServeLog::unreadEchoNeverHoldsTheLog()
{
    std::signal(SIGPIPE, SIG_IGN); // as the server: a reader gone is no reason to end
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    const int readEnd = ends[0];
    // A full pipe, the writer's end blocking as stdout is.
    QCOMPARE(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    while (::write(ends[1], "x", 1) == 1) {
    }
    QCOMPARE(::fcntl(ends[1], F_SETFL, 0), 0);
    FILE *echo = ::fdopen(ends[1], "w");
    QVERIFY(echo);
    QTemporaryDir dir;
    QString error;
    auto log = std::make_unique<ServeLog>(echo);
    QVERIFY2(log->open(dir.filePath("serve.log"), &error), qPrintable(error));

    std::atomic<bool> written{false};
    {
        // A log whose echo blocked would hold this thread: closing the reader's end frees it.
        int reader = readEnd;
        ScopedThread writer(
            [&] {
                log->write(ServeEvent{kTime, "M", ServeDirection::Sent, "O1", 1, 1, "done"});
                written = true;
            },
            [&] {
                if (!written && reader >= 0) {
                    ::close(reader);
                    reader = -1;
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(written.load(), 10000);
    }
    QVERIFY(content(dir.filePath("serve.log")).contains("\tsent\tO1\t"));
    QCOMPARE(log->echoLost(), qint64(1));

    // Read again: the next line gets through, with word of the one lost.
    QByteArray drained;
    QCOMPARE(::fcntl(readEnd, F_SETFL, O_NONBLOCK), 0);
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;)
        drained.append(buffer, n);
    log->write(ServeEvent{kTime, "M", ServeDirection::Sent, "O2", 1, 1, "done"});
    QCOMPARE(log->echoLost(), qint64(0));
    drained.clear();
    for (ssize_t n = 0; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;)
        drained.append(buffer, n);
    QVERIFY2(drained.startsWith("(1 lines not shown"), drained.constData());
    QVERIFY2(drained.contains("\tsent\tO2\t"), drained.constData());
    log.reset();
    std::fclose(echo);
    ::close(readEnd);
}

QTEST_GUILESS_MAIN(TestServeLog)
#include "tst_servelog.moc"
