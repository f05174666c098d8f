/*
 * Tests loadServeConfig, which reads INI-style text into a ServeConfig holding machines, problems,
 * warnings, a log path and web settings. Before every test, init builds a fresh temporary folder
 * with program folders, a plain file and a home folder whose port map ties COM numbers to device
 * paths. load writes the given text to serve.ini there and loads it against that home. Each
 * table-driven test pairs a _data slot with the slot of the same name, and QtTest runs that slot
 * once per row. Most checks pass every problem's text, joined by problemsText, as the failure
 * message, so a failed count shows what was actually found.
 */
#include "serve/ServeConfig.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The server's configuration: every value read as the example shows it, every wrong value named
// with its section and key.
class TestServeConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before each test function and before each data row, so no test sees files
    // left by another.
    void init();
    void readsTheExample();
    // Each _data slot fills the table that QFETCH reads in the slot of the same name below it.
    void values_data();
    void values();
    void portsTheBoxTakes_data();
    void portsTheBoxTakes();
    void shippedExamplePasses();
    void problems_data();
    void problems();
    void onlyTheMachinesNamed();
    void problemText();
    void webView_data();
    void webView();
    void webBounds();

private:
    // A configuration in its own folder, beside the folders "progs" and "progs/in" and a file
    // "afile", with a program folder "home" whose settings map COM3 to /dev/null and COM7 to an
    // adapter that is not plugged in.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Every load writes to this same path, so each load replaces the text of the one before.
    QString config() const { return m_dir->filePath("serve.ini"); }
    // The port map file lives here, and without a Log key the log file is placed here too, as
    // readsTheExample checks.
    QString home() const { return m_dir->filePath("home"); }
    // An empty only list keeps every machine; a non-empty one keeps just the machines named, as
    // onlyTheMachinesNamed shows. Relative folders in the text resolve against the config file's
    // own folder, so "progs" becomes the temporary folder's "progs".
    ServeConfig load(const QByteArray &text, const QStringList &only = {}) const
    {
        put(config(), text);
        return loadServeConfig(config(), home(), only);
    }
};

namespace {

// Callers must end lines with a newline so that a section joined after it starts on its own line.
// An empty name gives "[Machine ]", which the loader reports under section "Machine" with no key.
QByteArray machine(const QByteArray &name, const QByteArray &lines)
{
    return "[Machine " + name + "]\n" + lines;
}

// A machine that is right in every way, with the extra lines after its own.
QByteArray goodMachine(const QByteArray &name, const QByteArray &port, const QByteArray &extra = {})
{
    // Settings and Folder are fixed to values that pass. The extra lines come after Port, so an
    // extra "Port=" line counts as that key given twice.
    return machine(name, "Port=" + port + "\nSettings=9600,7,E,2\nFolder=progs\n" + extra);
}

// Joins each problem's toString output with newlines, for use as a QVERIFY2 failure message.
QString problemsText(const ServeConfig &c)
{
    QStringList list;
    for (const ConfigProblem &p : c.problems)
        list << p.toString();
    return list.join('\n');
}

} // namespace

void TestServeConfig::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which by default removes its
    // folder and everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // mkpath creates both "progs" and "progs/in" in one call.
    QVERIFY(QDir(m_dir->path()).mkpath("progs/in"));
    QVERIFY(QDir(m_dir->path()).mkpath("home"));
    // A plain file, so that "Folder=afile" can be told it is not a folder.
    put(m_dir->filePath("afile"), "x");
    // COM3 maps to /dev/null, a terminal-less character device that exists, and COM7 maps to a
    // path that is absent. This lets the tests show that an absent device is accepted but still
    // counts when two machines claim it.
    put(home() + "/dorvane.INI", "[Ports]\nCOM3=/dev/null\nCOM7=/dev/ttyUSB97\n");
}

void TestServeConfig::readsTheExample()
{
    // Comments start at ";" after a blank or tab, "progs/../progs" must come out cleaned, and the
    // unrelated [Serial] section must add no problem.
    const ServeConfig c = load("; the shop's machines\n"
                               "[Machine Lathe 1]\n"
                               "Port=rfc2217://lathe1-port:4001        ; any port name\n"
                               "Settings=9600,7,E,2\t; mode text\n"
                               "Folder=progs/../progs                 ; requested programs\n"
                               "ReceiveFolder=progs/in\n"
                               "Extension=NUM\n"
                               "Header=%\n"
                               "Footer=\\x13\n"
                               "CharDelay=0\n"
                               "[Serial]\n"
                               "Port=sim\n");
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.machines.size(), 1);
    const MachineConfig &m = c.machines.first();
    QCOMPARE(m.name, QString("Lathe 1"));
    QCOMPARE(m.port, QString("rfc2217://lathe1-port:4001"));
    QCOMPARE(m.settings, QString("9600,7,E,2"));
    // The expected folder is cleaned and absolute, so the ".." in the text must already be
    // resolved.
    QCOMPARE(m.folder, QDir::cleanPath(m_dir->filePath("progs")));
    QCOMPARE(m.receiveFolder, QDir::cleanPath(m_dir->filePath("progs/in")));
    QCOMPARE(m.extension, QString("NUM"));
    QCOMPARE(m.header, QByteArray("%"));
    // The escape written as "\x13" in the file must arrive as that single byte.
    QCOMPARE(m.footer, QByteArray("\x13"));
    // The delay is kept as text exactly as written, not converted to a number.
    QCOMPARE(m.charDelay, QString("0"));
    // No [Serve] Log key was given, so the log path falls back to a file in the home folder.
    QCOMPARE(c.logPath, home() + "/dorvane-serve.log");
}

void TestServeConfig::values_data()
{
    // These lines are appended after goodMachine's own Port, Settings and Folder lines.
    QTest::addColumn<QByteArray>("lines"); // after a good machine's own
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");
    // A missing Footer yields the DC3 byte, while an empty Footer, or one holding only a comment,
    // yields no footer at all.
    QTest::newRow("footer missing: DC3")
        << QByteArray() << "footer" << QVariant(QByteArray("\x13"));
    QTest::newRow("footer empty: none")
        << QByteArray("Footer=\n") << "footer" << QVariant(QByteArray());
    QTest::newRow("footer with comment only")
        << QByteArray("Footer= ; no footer\n") << "footer" << QVariant(QByteArray());
    QTest::newRow("header escapes")
        << QByteArray("Header=%\\r\\n\n") << "header" << QVariant(QByteArray("%\r\n"));
    // A ";" directly after a value character does not start a comment, so all three characters
    // "%;x" stay.
    QTest::newRow("semicolon without a blank stays")
        << QByteArray("Header=%;x\n") << "header" << QVariant(QByteArray("%;x"));
    // Quotes protect the ";" and blanks inside them, and the quotes themselves are stripped from
    // the value.
    QTest::newRow("semicolon inside quotes stays")
        << QByteArray("Header=\"% ; x\" ; comment\n") << "header" << QVariant(QByteArray("% ; x"));
    QTest::newRow("quoted blank") << QByteArray("Footer=\" \"\n") << "footer"
                                  << QVariant(QByteArray(" "));
    QTest::newRow("extension missing") << QByteArray() << "extension" << QVariant(QString("NUM"));
    QTest::newRow("extension with comment after a tab")
        << QByteArray("Extension=nc\t; lower case\n") << "extension" << QVariant(QString("nc"));
    // Without ReceiveFolder, the receive folder is the same as Folder; values() compares it
    // relative to the temporary folder.
    QTest::newRow("receive folder defaults to folder")
        << QByteArray() << "receiveFolder" << QVariant(QString("progs"));
    // values() replaces "@" with the temporary folder's path, so this row gives an absolute path
    // that must be kept as is.
    QTest::newRow("receive folder absolute") << QByteArray("ReceiveFolder=@/progs/in\n")
                                             << "receiveFolder" << QVariant(QString("progs/in"));
    QTest::newRow("char delay") << QByteArray("CharDelay=2.5\n") << "charDelay"
                                << QVariant(QString("2.5"));
    QTest::newRow("keys without regard to case")
        << QByteArray("eXtEnSiOn=TAP\n") << "extension" << QVariant(QString("TAP"));
    // The habits string is leader, trailer, startOnXon, xon in hex, xoff in hex, lineEnd as a
    // number and endAtPercent. The defaults therefore show XON as 11 and XOFF as 13.
    QTest::newRow("line options missing: nothing changes")
        << QByteArray() << "habits" << QVariant(QString("0 0 0 11 13 0 0"));
    // Xon=\x12 shows as "12" because the value is printed in hex, and LineEnd=lf shows as 2.
    QTest::newRow("line options")
        << QByteArray("Leader=50 ; tape\nTrailer=20\nStartOnXon=yes\nXon=\\x12\nXoff=\\x14\n"
                      "LineEnd=lf\nEndAtPercent=1\n")
        << "habits" << QVariant(QString("50 20 1 12 14 2 1"));
}

void TestServeConfig::values()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    // Substitutes the absolute temporary path for "@" before the text is written.
    lines.replace("@", m_dir->path().toUtf8());
    const ServeConfig c = load(goodMachine("M", "sim", lines));
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.machines.size(), 1);
    const MachineConfig &m = c.machines.first();
    // Each field is wrapped in a QVariant so byte arrays and strings compare through one table.
    // receiveFolder is made relative so the expected value does not depend on where the temporary
    // folder is.
    const QHash<QString, QVariant> got{
        {"footer", m.footer},
        {"header", m.header},
        {"extension", m.extension},
        {"receiveFolder", QDir(m_dir->path()).relativeFilePath(m.receiveFolder)},
        {"charDelay", m.charDelay},
        {"habits", QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                       .arg(m.habits.leader)
                       .arg(m.habits.trailer)
                       .arg(int(m.habits.startOnXon))
                       .arg(int(m.habits.xon), 0, 16)
                       .arg(int(m.habits.xoff), 0, 16)
                       .arg(int(m.habits.lineEnd))
                       .arg(int(m.habits.endAtPercent))}};
    // A field name missing from got yields an invalid QVariant, which fails the comparison.
    QCOMPARE(got.value(field), expected);
}

// Bare numbers and COM names, in either case and with or without a trailing colon, are resolved
// through the home folder's port map. The "7" row maps to an absent device and must still load.
void TestServeConfig::portsTheBoxTakes_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("number mapped to a device") << QByteArray("3");
    QTest::newRow("number mapped to an adapter not plugged in") << QByteArray("7");
    QTest::newRow("COM and the number") << QByteArray("COM7");
    QTest::newRow("com in small letters") << QByteArray("com3");
    QTest::newRow("with the colon") << QByteArray("COM3:");
}

void TestServeConfig::portsTheBoxTakes()
{
    QFETCH(QByteArray, port);
    const ServeConfig c = load(goodMachine("A", port));
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.machines.size(), 1);
}

void TestServeConfig::shippedExamplePasses()
{
    // Reads the example under the packaging folder, two levels above the test data folder, against
    // the same home folder.
    const QString example = QStringLiteral(DORVANE_TEST_DATA "/../../packaging/serve.ini");
    const ServeConfig c = loadServeConfig(example, home());
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.machines.size(), 1);
    QCOMPARE(c.machines.first().port, QString("sim"));
}

void TestServeConfig::problems_data()
{
    QTest::addColumn<QByteArray>("text");
    // Section names appear without brackets, section-level problems have an empty key, and "|"
    // alone marks a problem with the whole file.
    QTest::addColumn<QStringList>("where"); // "section|key" of each problem, in order
    QTest::addColumn<QString>("says");      // part of the first problem's text
    // A valid machine A placed before the [Serve] rows, so the "has no machine" problem does not
    // also appear.
    const QByteArray ok = goodMachine("A", "sim");
    QTest::newRow("port missing") << machine("A", "Settings=9600,8,E,1\nFolder=progs\n")
                                  << QStringList{"Machine A|Port"} << "missing";
    QTest::newRow("port that no box takes")
        << goodMachine("A", "lathe-1") << QStringList{"Machine A|Port"}
        << "\"lathe-1\" is not a port";
    QTest::newRow("device server without a port")
        << goodMachine("A", "rfc2217://host") << QStringList{"Machine A|Port"}
        << "not a device server's address";
    QTest::newRow("device that is no terminal")
        << goodMachine("A", "/dev/shm") << QStringList{"Machine A|Port"}
        << "/dev/shm: not a terminal device";
    // A device that is not there now is not a problem: the server tries it again, as a port
    // that vanishes; but two machines cannot share it.
    QTest::newRow("device that is not there, twice")
        << goodMachine("A", "/dev/ttyUSB97") + goodMachine("B", "/dev/ttyUSB97")
        << QStringList{"Machine B|Port"} << "is the port of [Machine A] already";
    QTest::newRow("settings missing") << machine("A", "Port=sim\nFolder=progs\n")
                                      << QStringList{"Machine A|Settings"} << "missing";
    QTest::newRow("settings without data bits")
        << machine("A", "Port=sim\nSettings=9600\nFolder=progs\n")
        << QStringList{"Machine A|Settings"} << "Baudrate Error";
    QTest::newRow("settings with a wrong parity")
        << machine("A", "Port=sim\nSettings=9600,8,Q,1\nFolder=progs\n")
        << QStringList{"Machine A|Settings"} << "\"9600,8,Q,1\" are not line settings";
    QTest::newRow("settings with a wrong handshake")
        << machine("A", "Port=sim\nSettings=9600,8,E,1,Z\nFolder=progs\n")
        << QStringList{"Machine A|Settings"} << "are not line settings";
    QTest::newRow("folder missing") << machine("A", "Port=sim\nSettings=9600,8,E,1\n")
                                    << QStringList{"Machine A|Folder"} << "missing";
    QTest::newRow("folder not there")
        << machine("A", "Port=sim\nSettings=9600,8,E,1\nFolder=nowhere\n")
        << QStringList{"Machine A|Folder"} << "does not exist";
    QTest::newRow("folder is a file")
        << machine("A", "Port=sim\nSettings=9600,8,E,1\nFolder=afile\n")
        << QStringList{"Machine A|Folder"} << "is not a folder";
    QTest::newRow("receive folder not there")
        << goodMachine("A", "sim", "ReceiveFolder=progs/out\n")
        << QStringList{"Machine A|ReceiveFolder"} << "does not exist";
    QTest::newRow("extension with a dot")
        << goodMachine("A", "sim", "Extension=.NUM\n") << QStringList{"Machine A|Extension"}
        << "not an extension";
    QTest::newRow("extension with a blank")
        << goodMachine("A", "sim", "Extension=N M\n") << QStringList{"Machine A|Extension"}
        << "not an extension";
    QTest::newRow("char delay not a number")
        << goodMachine("A", "sim", "CharDelay=fast\n") << QStringList{"Machine A|CharDelay"}
        << "not a number";
    QTest::newRow("char delay below zero") << goodMachine("A", "sim", "CharDelay=-1\n")
                                           << QStringList{"Machine A|CharDelay"} << "not a number";
    QTest::newRow("header with a broken escape")
        << goodMachine("A", "sim", "Header=\\q\n") << QStringList{"Machine A|Header"}
        << "broken escape";
    QTest::newRow("footer with a broken escape")
        << goodMachine("A", "sim", "Footer=\\x\n") << QStringList{"Machine A|Footer"}
        << "broken escape";
    QTest::newRow("leader not a number")
        << goodMachine("A", "sim", "Leader=ten\n") << QStringList{"Machine A|Leader"}
        << "\"ten\": it takes a whole number of NULs from 0 to 10000";
    QTest::newRow("line end unknown")
        << goodMachine("A", "sim", "LineEnd=LFCR\n") << QStringList{"Machine A|LineEnd"}
        << "\"LFCR\": it takes CRLF, LF or CR";
    QTest::newRow("XON of two characters and XOFF not a switch's value")
        << goodMachine("A", "sim", "Xon=ab\nEndAtPercent=maybe\n")
        << QStringList{"Machine A|Xon", "Machine A|EndAtPercent"}
        << "\"ab\": it takes one character";
    QTest::newRow("XOFF the same as XON") << goodMachine("A", "sim", "Xon=\\x13\n")
                                          << QStringList{"Machine A|Xon"} << "other than the XOFF";
    QTest::newRow("misspelt key") << goodMachine("A", "sim", "Folde=progs\n")
                                  << QStringList{"Machine A|Folde"} << "not a key";
    QTest::newRow("key given twice")
        << goodMachine("A", "sim", "Port=sim\n") << QStringList{"Machine A|Port"} << "twice";
    // Section names match without regard to case, so "a" repeats "A". The problem names the later
    // section as it is spelled.
    QTest::newRow("section given twice")
        << ok + goodMachine("a", "sim") << QStringList{"Machine a|"} << "twice";
    // " a " still collides with "A", yet the reported section keeps the blanks as written, giving
    // "Machine  a" with two blanks.
    QTest::newRow("section given twice, with other blanks around the name")
        << ok + goodMachine(" a ", "sim") << QStringList{"Machine  a|"} << "twice";
    // Only the unnamed section is reported; the valid machine after it adds no problem.
    QTest::newRow("machine without a name")
        << machine("", "Port=sim\n") + ok << QStringList{"Machine|"} << "needs a name";
    // The device server's host is compared without regard to case: "Host" and "host" with the same
    // port are one port.
    QTest::newRow("two machines on one device server")
        << goodMachine("A", "rfc2217://Host:4001") + goodMachine("B", "rfc2217://host:4001")
        << QStringList{"Machine B|Port"} << "is the port of [Machine A] already";
    // COM7 resolves through the port map to the same path that B names directly, even though that
    // device is absent.
    QTest::newRow("two machines on one unplugged adapter, by COM name and by path")
        << goodMachine("A", "COM7") + goodMachine("B", "/dev/ttyUSB97")
        << QStringList{"Machine B|Port"} << "is the port of [Machine A] already";
    // Paths are compared after cleaning: "/dev/../dev/null" is the /dev/null that COM3 maps to.
    QTest::newRow("two machines on one device, by number and by path")
        << goodMachine("A", "3") + goodMachine("B", "/dev/../dev/null")
        << QStringList{"Machine B|Port"} << "is the port of [Machine A] already";
    // A file with no machine section gives one problem with empty section and key.
    QTest::newRow("no machine") << QByteArray("[Serve]\nLog=x.log\n") << QStringList{"|"}
                                << "has no machine";
    QTest::newRow("log folder not there") << ok + "[Serve]\nLog=nowhere/serve.log\n"
                                          << QStringList{"Serve|Log"} << "does not exist";
    QTest::newRow("log is a folder") << ok + "[Serve]\nLog=progs\n"
                                     << QStringList{"Serve|Log"} << "is a folder";
    // Web takes a numeric address, so a host name is refused.
    QTest::newRow("web view on a name, not an address")
        << ok + "[Serve]\nWeb=localhost:8080\n"
        << QStringList{"Serve|Web"} << "not an address and port";
    QTest::newRow("web view without a port") << ok + "[Serve]\nWeb=127.0.0.1\n"
                                             << QStringList{"Serve|Web"} << "not an address";
    QTest::newRow("web view on a port too high") << ok + "[Serve]\nWeb=127.0.0.1:65536\n"
                                                 << QStringList{"Serve|Web"} << "not an address";
    // An IPv6 address needs brackets, as "[::1]:80" in webView_data shows.
    QTest::newRow("web view on IPv6 without brackets")
        << ok + "[Serve]\nWeb=::1:8080\n"
        << QStringList{"Serve|Web"} << "not an address";
    QTest::newRow("no web clients") << ok + "[Serve]\nWebMaxClients=0\n"
                                    << QStringList{"Serve|WebMaxClients"} << "whole number";
    // WebClientsPerAddress is bounded by WebMaxClients: with 8 set, 9 falls outside "from 1 to 8".
    QTest::newRow("more per address than at all")
        << ok + "[Serve]\nWebMaxClients=8\nWebClientsPerAddress=9\n"
        << QStringList{"Serve|WebClientsPerAddress"} << "from 1 to 8";
    QTest::newRow("a head time that is not a number")
        << ok + "[Serve]\nWebHeadSeconds=ten\n"
        << QStringList{"Serve|WebHeadSeconds"} << "whole number";
    QTest::newRow("an idle time of none") << ok + "[Serve]\nWebIdleSeconds=0\n"
                                          << QStringList{"Serve|WebIdleSeconds"} << "whole number";
    QTest::newRow("a host that is not a name")
        << ok + "[Serve]\nWebHosts=dnc.lan, a/b\n"
        << QStringList{"Serve|WebHosts"} << "not a host name";
    QTest::newRow("unknown key of the server") << ok + "[Serve]\nPort=1\n"
                                               << QStringList{"Serve|Port"} << "not a key";
    // A section is checked to the end, not stopped at its first fault, and the problems follow the
    // order of the keys in the file.
    QTest::newRow("every problem of a section")
        << machine("A", "Port=nothing\nSettings=x\nFolder=nowhere\nExtension=.\n")
        << QStringList{"Machine A|Port", "Machine A|Settings", "Machine A|Folder",
                       "Machine A|Extension"}
        << "is not a port";
}

void TestServeConfig::problems()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, where);
    QFETCH(QString, says);
    const ServeConfig c = load(text);
    QStringList got;
    for (const ConfigProblem &p : c.problems)
        got << p.section + '|' + p.key;
    // Compares the whole ordered list of section|key pairs, so an extra or missing problem fails
    // the row.
    QVERIFY2(got == where, qPrintable(problemsText(c)));
    // Runs only after got matched a non-empty where, so first() has an element. Only the first
    // problem's text is checked.
    QVERIFY2(c.problems.first().text.contains(says), qPrintable(problemsText(c)));
}

void TestServeConfig::onlyTheMachinesNamed()
{
    // Broken sits between two valid machines, which use distinct device-server ports so they do
    // not collide.
    const QByteArray text = goodMachine("Lathe 1", "rfc2217://h:1") +
                            machine("Broken", "Port=nothing\n") +
                            goodMachine("Mill", "rfc2217://h:2");
    // The machines asked for, in the file's order; the others are not even checked.
    ServeConfig c = load(text, {"mill", "Lathe 1"});
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.machines.size(), 2);
    QCOMPARE(c.machines[0].name, QString("Lathe 1"));
    QCOMPARE(c.machines[1].name, QString("Mill"));

    // An unknown name gives one problem under section "Machine Lathe 9" with no key.
    c = load(text, {"Lathe 9"});
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].section, QString("Machine Lathe 9"));
    QVERIFY(c.problems[0].text.contains("no such machine"));

    c = load(text);
    // With every machine loaded, Broken's three problems appear and the two valid machines still
    // load beside them.
    QCOMPARE(c.problems.size(), 3); // Broken: port, settings, folder
    QCOMPARE(c.machines.size(), 2);

    // A missing file gives exactly one problem, not a list of per-section ones.
    QVERIFY(QFile::remove(config()));
    c = loadServeConfig(config(), home());
    QCOMPARE(c.problems.size(), 1);
    QVERIFY2(c.problems[0].text.contains("Cannot read the configuration"),
             qPrintable(c.problems[0].text));
    // Root can read a file whatever its permission bits, so the unreadable-file case is checked
    // only for other users.
    if (::geteuid() != 0) {
        put(config(), text);
        // Leaves only the owner's write bit, which removes read permission for everyone.
        QVERIFY(QFile::setPermissions(config(), QFileDevice::WriteOwner));
        c = loadServeConfig(config(), home());
        QCOMPARE(c.problems.size(), 1);
        QVERIFY(c.problems[0].text.contains("Cannot read the configuration"));
    }
}

void TestServeConfig::problemText()
{
    // The section is put in brackets, followed by the key, a colon and the text. An empty key
    // drops the key, and an empty section leaves the text alone.
    QCOMPARE((ConfigProblem{"Machine Lathe 1", "Port", "missing"}.toString()),
             QString("[Machine Lathe 1] Port: missing"));
    QCOMPARE((ConfigProblem{"Machine Lathe 9", "", "no such machine"}.toString()),
             QString("[Machine Lathe 9]: no such machine"));
    QCOMPARE((ConfigProblem{"", "", "Cannot read"}.toString()), QString("Cannot read"));
}

void TestServeConfig::webView_data()
{
    QTest::addColumn<QByteArray>("serve");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("token");

    // Without a Web key, parseWebAddress finds nothing; port 0 and the empty token are
    // placeholders there.
    QTest::newRow("none") << QByteArray() << QString() << 0 << QString();
    QTest::newRow("loopback, a token")
        << QByteArray("Web=127.0.0.1:8080\nWebToken=s3cret ; for the office\n") << "127.0.0.1"
        << 8080 << "s3cret";
    // Port 0 is accepted, as is the address of every network.
    QTest::newRow("every network, a free port")
        << QByteArray("Web=0.0.0.0:0\n") << "0.0.0.0" << 0 << QString();
    // The port follows the brackets, and the address is compared without them.
    QTest::newRow("IPv6") << QByteArray("Web=[::1]:80\n") << "::1" << 80 << QString();
}

// [Serve] Web is an address of this computer and a port; WebToken is taken as written.
void TestServeConfig::webView()
{
    QFETCH(QByteArray, serve);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, token);
    // The row's lines form the [Serve] section, placed after a valid machine so no "has no
    // machine" problem appears.
    const ServeConfig c = load(goodMachine("A", "sim") + "[Serve]\n" + serve);
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.webToken, token);
    // The stored Web text is parsed again here; a value exists exactly when the row gives an
    // address.
    const std::optional<WebAddress> web = parseWebAddress(c.web);
    QCOMPARE(web.has_value(), !address.isEmpty());
    if (web) {
        // Compared as QHostAddress, so the address's written form does not matter.
        QCOMPARE(web->address, QHostAddress(address));
        QCOMPARE(web->port, quint16(port));
    }
}

// The web view's bounds have safe defaults and take what is set; a short token is warned about,
// not refused.
void TestServeConfig::webBounds()
{
    // Only Web and WebToken are set, so every limit shows its default. The five-character token
    // gives one warning keyed WebToken but no problem.
    ServeConfig c = load(goodMachine("A", "sim") + "[Serve]\nWeb=127.0.0.1:0\nWebToken=short\n");
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.webLimits.maxClients, 64);
    QCOMPARE(c.webLimits.clientsPerAddress, 16);
    QCOMPARE(c.webLimits.headSeconds, 10);
    QCOMPARE(c.webLimits.idleSeconds, 30);
    QCOMPARE(c.webLimits.hosts, QStringList());
    QCOMPARE(c.warnings.size(), 1);
    QCOMPARE(c.warnings[0].key, QString("WebToken"));

    // Here a sixteen-character token draws no warning, and every limit takes the value written.
    c = load(goodMachine("A", "sim") +
             "[Serve]\nWebToken=0123456789abcdef\nWebMaxClients=200\nWebClientsPerAddress=50\n"
             "WebHeadSeconds=5\nWebIdleSeconds=60\nWebHosts= DNC.shop.lan ,dnc\n");
    QVERIFY2(c.problems.isEmpty(), qPrintable(problemsText(c)));
    QCOMPARE(c.warnings.size(), 0);
    QCOMPARE(c.webLimits.maxClients, 200);
    QCOMPARE(c.webLimits.clientsPerAddress, 50);
    QCOMPARE(c.webLimits.headSeconds, 5);
    QCOMPARE(c.webLimits.idleSeconds, 60);
    // Hosts are split at commas, trimmed of blanks and lower-cased: " DNC.shop.lan " becomes
    // "dnc.shop.lan".
    QCOMPARE(c.webLimits.hosts, QStringList({"dnc.shop.lan", "dnc"}));
}

// Builds main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServeConfig)
#include "tst_serveconfig.moc"
