#include "serve/ServeLog.h"

#include "support/ScopedThread.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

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
    void manyThreadsNeverTearLines();
    void failures();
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
    QVERIFY(log.write(ServeEvent{kTime, machine, direction, file, bytes, seconds, result}));
    QVERIFY2(log.close(&error), qPrintable(error));
    const QByteArray expected = line.toUtf8() + '\n';
    QCOMPARE(content(dir.filePath("serve.log")), QByteArray(kServeLogHeader) + '\n' + expected);
    QCOMPARE(echo.text(), expected);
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
    QCOMPARE(content(path), header + line + line);
    put(path, QByteArray());
    {
        ServeLog log(nullptr); // an empty file gets the header
        QVERIFY(log.open(path, &error));
        QVERIFY(log.write(event));
    }
    QCOMPARE(content(path), header + line);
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
        "^2024-03-05 14:07:09\\tM(\\d)\\tsent\\tO(\\d+)\\.NUM\\t(\\d+)\\t0\\.1\\tr{300}$"));
    for (const QByteArray &all : {content(dir.filePath("serve.log")), echo.text()}) {
        QList<QByteArray> lines = all.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // ends with a line end
        if (lines.first() == kServeLogHeader)
            lines.removeFirst();
        QCOMPARE(lines.size(), kThreads * kLines);
        QList<int> next(kThreads, 0); // each thread's lines in its own order
        for (const QByteArray &l : lines) {
            const QRegularExpressionMatch m = shape.match(QString::fromUtf8(l));
            QVERIFY2(m.hasMatch(), l.constData());
            const int t = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[t]);
            QCOMPARE(m.captured(3).toInt(), next[t]);
            ++next[t];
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

QTEST_GUILESS_MAIN(TestServeLog)
#include "tst_servelog.moc"
