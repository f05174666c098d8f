#include "support/ServeProcess.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The web view's page in a real browser: Debian's chromium, headless, loads the page from a
// running server and the DOM it has built is read back.
class TestWebPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsTheMachinesAfterATransfer();
    void showsAHistoryAndAComparison();
    void marksAProgramChangedAtTheMachine();

private:
    // The page's DOM after its scripts have run for a while.
    QByteArray renderedPage(const QString &url, const QString &profile);

    QString m_chromium;
};

namespace {

// The row of a machine in the page's DOM: its opening tag and cells up to the row's end.
QByteArray rowOf(const QByteArray &dom, const QByteArray &machine)
{
    const qsizetype at = dom.indexOf("data-machine=\"" + machine + "\"");
    if (at < 0)
        return {};
    const qsizetype start = dom.lastIndexOf("<tr", at);
    return dom.mid(start, dom.indexOf("</tr>", at) - start);
}

} // namespace

void TestWebPage::initTestCase()
{
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed (tools/setup.sh installs it): the page is not tried in "
              "a browser");
}

QByteArray TestWebPage::renderedPage(const QString &url, const QString &profile)
{
    QProcess browser;
    // As root (a container, CI) chromium runs only without its sandbox.
    browser.start(m_chromium,
                  {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--user-data-dir=" + profile, "--virtual-time-budget=4000", "--dump-dom", url});
    if (!browser.waitForFinished(60000)) {
        browser.kill();
        browser.waitForFinished();
        return {};
    }
    return browser.readAllStandardOutput();
}

// After a machine has received a program, the page shows each machine in its row with its
// state, the last transfer in words, a port problem in words, and the log with the transfer.
void TestWebPage::showsTheMachinesAfterATransfer()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath("lathe");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(home.filePath("down")));
    put(home.filePath("p.nc"), "%\r\nO1234 (SHAFT)\r\nN10 G0 X0\r\nM30\r\n%\r\n");
    SimProcess lathe(home.path(), {"--program", home.filePath("p.nc")});
    QVERIFY2(lathe.isUp(), lathe.failure());
    QString deadUrl;
    {
        SimProcess probe(home.path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        deadUrl = probe.url();
    }
    const QString config = home.filePath("serve.ini");
    put(config,
        QStringLiteral("[Serve]\nLog=%1\n"
                       "[Machine Lathe 1]\nPort=%2\nSettings=115200,8,N,1\n"
                       "Folder=%3\n"
                       "[Machine Mill]\nPort=%4\nSettings=115200,8,N,1\n"
                       "Folder=%5\n")
            .arg(home.filePath("serve.log"), lathe.url(), folder, deadUrl, home.filePath("down"))
            .toUtf8());
    ServeProcess server;
    QVERIFY(server.startWeb(home.path(), config));
    QVERIFY2(server.said("\tLathe 1\treceived\t"), server.output().constData());
    QVERIFY2(server.said("Lathe 1: listening"), server.output().constData());

    QByteArray dom;
    QByteArray lathe1;
    // The machine listens again a moment after the store: the page is loaded until it shows so.
    for (int attempt = 0; attempt < 5; ++attempt) {
        dom = renderedPage(server.url() + "/", home.filePath("profile"));
        lathe1 = rowOf(dom, "Lathe 1");
        if (lathe1.contains("data-state=\"listening\""))
            break;
    }
    QVERIFY2(dom.contains("<html lang=\"en\""), dom.left(300).constData());
    QVERIFY2(lathe1.contains("data-state=\"listening\""), dom.constData());
    QVERIFY2(lathe1.contains("Waiting for the control"), lathe1.constData());
    QVERIFY2(lathe1.contains("Received O1234.NUM"), lathe1.constData());
    QVERIFY2(lathe1.contains(": stored"), lathe1.constData());
    const QByteArray mill = rowOf(dom, "Mill");
    QVERIFY2(mill.contains("data-state=\"down\""), dom.constData());
    QVERIFY2(mill.contains("Port problem: " + deadUrl.toUtf8() + " cannot be opened"),
             mill.constData());
    // The log, newest first, holds the transfer.
    const qsizetype log = dom.indexOf("id=\"log\"");
    QVERIFY(log > 0);
    QVERIFY2(dom.indexOf("O1234.NUM", log) > log, dom.mid(log).constData());
    // Nothing came from elsewhere: every script and style sheet is the server's own.
    static const QRegularExpression outside(R"((src|href)="(https?:)?//)");
    QVERIFY2(!outside.match(QString::fromUtf8(dom)).hasMatch(), dom.constData());
}

// A link to a program's comparison opens its history (each version with its time, source and
// size) and the comparison of the two versions, the changed lines marked as taken out and put
// in.
void TestWebPage::showsAHistoryAndAComparison()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath("mill");
    QVERIFY(QDir().mkpath(folder + "/Backup"));
    put(folder + "/O1000.NUM",
        "%\r\nO1000 (FLANGE)\r\nN10 G0 X0\r\nN20 G1 Z-14 F0.1\r\nM30\r\n%\r\n");
    put(folder + "/Backup/O1000.NUM.20261215-101500",
        "%\r\nO1000 (FLANGE)\r\nN10 G0 X0\r\nN20 G1 Z-12 F0.1\r\nM30\r\n%\r\n");
    QString deadUrl;
    {
        SimProcess probe(home.path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        deadUrl = probe.url();
    }
    const QString config = home.filePath("serve.ini");
    put(config, QStringLiteral("[Serve]\nLog=%1\n"
                               "[Machine Mill]\nPort=%2\nSettings=115200,8,N,1\nFolder=%3\n")
                    .arg(home.filePath("serve.log"), deadUrl, folder)
                    .toUtf8());
    ServeProcess server;
    QVERIFY(server.startWeb(home.path(), config));

    const QByteArray dom = renderedPage(
        server.url() + "/#machine=Mill&history=O1000.NUM&compare=20261215-101500,current",
        home.filePath("profile"));
    const qsizetype panel = dom.indexOf("id=\"historyPanel\"");
    QVERIFY2(panel > 0, dom.constData());
    const QByteArray shown = dom.mid(panel);
    QVERIFY2(!dom.mid(dom.lastIndexOf("<section", panel), 200).contains(" hidden"),
             shown.constData());
    QVERIFY2(shown.contains("History of <span id=\"historyOf\">O1000.NUM on Mill"),
             shown.constData());
    // Both versions, newest first; the backup made before the journal has its source unknown.
    const qsizetype current = shown.indexOf("data-version=\"current\"");
    const qsizetype older = shown.indexOf("data-version=\"20261215-101500\"");
    QVERIFY2(current > 0 && older > current, shown.constData());
    const QByteArray olderRow = shown.mid(older, shown.indexOf("</tr>", older) - older);
    QVERIFY2(olderRow.contains(">unknown<"), olderRow.constData());
    QVERIFY2(olderRow.contains("56 bytes"), olderRow.constData());
    // The comparison: one line out, one in, the others as they were.
    QVERIFY2(shown.contains("+1 \u22121 lines"), shown.constData());
    static const QRegularExpression removed(
        R"(<tr class="del"><td class="ln">4</td><td class="ln"></td><td class="text">N20 G1 Z-12 F0.1</td></tr>)");
    static const QRegularExpression added(
        R"(<tr class="add"><td class="ln"></td><td class="ln">4</td><td class="text">N20 G1 Z-14 F0.1</td></tr>)");
    QVERIFY2(removed.match(QString::fromUtf8(shown)).hasMatch(), shown.constData());
    QVERIFY2(added.match(QString::fromUtf8(shown)).hasMatch(), shown.constData());
    QVERIFY2(shown.contains("<tr class=\"same\"><td class=\"ln\">3</td><td class=\"ln\">3</td>"),
             shown.constData());
}

// A program the control punched back changed is marked on its machine's row and in the
// machine's programs, with how many lines changed.
void TestWebPage::marksAProgramChangedAtTheMachine()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath("mill");
    const QString control = home.filePath("control");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray first = "%\r\nO1000 (FLANGE)\r\nN10 G0 X0\r\nN20 G1 Z-12 F0.1\r\nM30\r\n%\r\n";
    QByteArray edited = first;
    edited.replace("Z-12", "Z-14");
    put(folder + "/O1000.NUM", first);
    put(home.filePath("request.nc"), "%\r\n(LOAD O1000)\r\n%\r\n");
    put(home.filePath("edited.nc"), edited);
    auto sim = std::make_unique<SimProcess>(
        home.path(),
        QStringList{"--send-file", home.filePath("request.nc"), "--receive-dir", control});
    QVERIFY2(sim->isUp(), sim->failure());
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    const QString config = home.filePath("serve.ini");
    put(config, QStringLiteral("[Serve]\nLog=%1\n"
                               "[Machine Mill]\nPort=%2\nSettings=115200,8,N,1\nFolder=%3\n")
                    .arg(home.filePath("serve.log"), sim->url(), folder)
                    .toUtf8());
    ServeProcess server;
    QVERIFY(server.startWeb(home.path(), config));
    QTRY_VERIFY_WITH_TIMEOUT(allFilesIn(control).startsWith(first), ServeProcess::kWaitMs);
    sim.reset();
    sim = std::make_unique<SimProcess>(
        home.path(), QStringList{"--program", home.filePath("edited.nc")}, listen);
    QVERIFY2(sim->isUp(), sim->failure());
    const QByteArray said = QStringLiteral("changed at the machine: +1 \u22121 lines").toUtf8();
    QVERIFY2(server.said(said), server.output().constData());

    const QByteArray dom = renderedPage(server.url() + "/#machine=Mill", home.filePath("profile"));
    const QByteArray mill = rowOf(dom, "Mill");
    QVERIFY2(mill.contains("<span class=\"changed\" title=\"O1000.NUM: " + said +
                           "\">changed at the machine</span>"),
             mill.constData());
    const qsizetype programs = dom.indexOf("id=\"programs\"");
    QVERIFY(programs > 0);
    const qsizetype program = dom.indexOf(">O1000.NUM</a>", programs);
    QVERIFY2(program > 0, dom.mid(programs).constData());
    const QByteArray row = dom.mid(program, dom.indexOf("</tr>", program) - program);
    QVERIFY2(
        row.contains("<span class=\"changed\" title=\"Open the comparison to see what changed\">" +
                     said + "</span>"),
        row.constData());
}

QTEST_GUILESS_MAIN(TestWebPage)
#include "tst_webpage.moc"
