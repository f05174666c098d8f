#include "cli/ServeCommand.h"

#include "cli/Cli.h"

#include "cli/ProgressDisplay.h"
#include "serve/ServeConfig.h"
#include "serve/ServeLog.h"
#include "serve/Server.h"
#include "web/WebApi.h"
#include "web/WebServer.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace {

void print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// File handles each machine may hold at once: its port (and a lock file), its reception file,
// a store's source and target, a log write; and those of the server itself.
constexpr int kFilesPerMachine = 8;
constexpr int kFilesOfTheServer = 32;

int filesForMachines(qsizetype machines)
{
    return int(machines) * kFilesPerMachine + kFilesOfTheServer;
}

// Raises the soft limit of open files to the hard one: the machines' handles must never run
// out because of the web view. The limit after it; 0 when it cannot be read.
rlim_t raiseFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    return files.rlim_cur;
}

} // namespace

QString serveUsage()
{
    return QStringLiteral(
        "Usage: dorvane serve [--config FILE] [--machine NAME]... [--web ADDR:PORT] [--check]\n"
        "Serves every machine of the configuration (or the ones named) at the same time, each\n"
        "on its own port, until Ctrl+C or SIGTERM: programs the controls punch out are stored\n"
        "under their own names (the old file of a name moved to Backup/ first), a program\n"
        "\"(LOAD NAME)\" or \"(LOAD NAME N123)\" asks for NAME (from block 123), and every\n"
        "transfer is logged. One section per machine:\n"
        "  [Machine Lathe 1]\n"
        "  Port=rfc2217://lathe1-port:4001\n"
        "  Settings=9600,7,E,2\n"
        "  Folder=/srv/cnc/lathe1\n"
        "  ReceiveFolder=/srv/cnc/lathe1/in   (default: Folder)\n"
        "  Extension=NUM                      (default NUM)\n"
        "  Header=%                           (escapes \\xHH \\r \\n)\n"
        "  Footer=\\x13\n"
        "  CharDelay=0\n"
        "  Leader=0  Trailer=0  StartOnXon=0  Xon=\\x11  Xoff=\\x13  LineEnd=CRLF|LF|CR\n"
        "  EndAtPercent=0                     (line options: the control's habits; left out,\n"
        "                                      nothing changes)\n"
        "and optionally [Serve] Log=FILE (default dorvane-serve.log in the program's folder),\n"
        "Web=ADDR:PORT (a web view of the machines and the log, and its API; default none) and\n"
        "WebToken=SECRET (what an upload or a send through the web needs, 16 characters or more;\n"
        "default none: the web view changes nothing), WebHosts=NAME,... (host names the web view\n"
        "answers for besides its address and localhost), WebMaxClients=64 and\n"
        "WebClientsPerAddress=16 (web connections at once), WebHeadSeconds=10 and\n"
        "WebIdleSeconds=30 (how long a request's head, or a body or reply without progress,\n"
        "may take).\n"
        "  --config FILE   the configuration (default: the settings file of the program's folder)\n"
        "  --machine NAME  serve only this machine (the section name without \"Machine \");\n"
        "                  may be given more than once\n"
        "  --web ADDR:PORT the web view's address instead of [Serve] Web, such as\n"
        "                  127.0.0.1:8080 (port 0: a free one)\n"
        "  --check         report every problem of the configuration and exit\n"
        "Exit status: 0 after Ctrl+C (or a good configuration with --check), 1 a problem in the\n"
        "configuration or the log, 2 a usage error.\n");
}

int runServeCommand(const ProgramFolder &folder, const QStringList &args)
{
    QString configPath = folder.settingsFile();
    QStringList only;
    std::optional<QString> web;
    bool check = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if ((arg == QLatin1String("--config") || arg == QLatin1String("--machine") ||
             arg == QLatin1String("--web")) &&
            i + 1 < args.size()) {
            if (arg == QLatin1String("--config"))
                configPath = args[++i];
            else if (arg == QLatin1String("--web"))
                web = args[++i];
            else
                only << args[++i];
        } else if (arg == QLatin1String("--check")) {
            check = true;
        } else {
            return Cli::usageError(QStringLiteral("serve"),
                                   QStringLiteral("unknown or incomplete option %1").arg(arg));
        }
    }

    ServeConfig config =
        loadServeConfig(QFileInfo(configPath).absoluteFilePath(), folder.home(), only);
    if (web) {
        config.web = *web;
        if (const QString why = webAddressProblem(*web); !why.isEmpty())
            config.problems << ConfigProblem{{}, QStringLiteral("--web"), why};
    }
    for (const ConfigProblem &problem : config.problems)
        print(stderr, problem.toString() + QLatin1Char('\n'));
    for (const ConfigProblem &warning : config.warnings)
        print(stderr, QStringLiteral("Warning: ") + warning.toString() + QLatin1Char('\n'));
    // The handles every machine needs and the web view's clients, within what the system
    // allows (its hard limit, which the server raises its own to).
    rlimit files{};
    const int needed = filesForMachines(config.machines.size()) +
                       (config.web.isEmpty() ? 0 : config.webLimits.maxClients);
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max != RLIM_INFINITY &&
        files.rlim_max < rlim_t(needed)) {
        print(stderr, QStringLiteral("Warning: %1 files may be open at once, the machines and the "
                                     "web view may need %2: raise LimitNOFILE= of the service\n")
                          .arg(qulonglong(files.rlim_max))
                          .arg(needed));
    }
    if (!config.problems.isEmpty()) {
        const qsizetype n = config.problems.size();
        print(stderr,
              QStringLiteral("%1: %2; the server does not start until %3 fixed.\n")
                  .arg(configPath,
                       n == 1 ? QStringLiteral("1 problem") : QStringLiteral("%1 problems").arg(n),
                       n == 1 ? QStringLiteral("it is") : QStringLiteral("they are")));
        return 1;
    }
    if (check) {
        const qsizetype n = config.machines.size();
        print(stdout,
              QStringLiteral("%1 is good: %2 to serve%3.\n")
                  .arg(configPath,
                       n == 1 ? QStringLiteral("1 machine") : QStringLiteral("%1 machines").arg(n),
                       config.web.isEmpty()
                           ? QString()
                           : QStringLiteral(", the web view on %1").arg(config.web)));
        return 0;
    }

    // Whoever reads stdout may go away (a closed terminal, `| head`): the server goes on, and the
    // echo loses its lines instead of the process being ended by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ServeLog log(stdout);
    QString error;
    if (!log.open(config.logPath, &error)) {
        print(stderr, QStringLiteral("dorvane serve: cannot open the log %1: %2\n")
                          .arg(config.logPath, error));
        return 1;
    }
    StopOnInterrupt interrupt;
    raiseFileLimit();
    Server server(config, log, folder, StopOnInterrupt::flag());
    if (config.web.isEmpty()) {
        server.run();
        return 0;
    }
    // What an earlier run left in Serve/ is looked after before the web view stages uploads
    // there.
    server.recover();
    // The web view runs on this thread's event loop while the machines run on theirs.
    const WebAddress address = *parseWebAddress(config.web);
    WebApi api(server, log, config.logPath, config.webToken, folder.home(), config.webLimits,
               address.address.toString());
    WebServer webServer(api, config.webLimits, filesForMachines(config.machines.size()));
    if (!webServer.listenOn(address, &error)) {
        print(stderr, QStringLiteral("dorvane serve: the web view cannot listen on %1: %2\n")
                          .arg(config.web, error));
        return 1;
    }
    const QString host = address.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.address.toString() + QLatin1Char(']')
                             : address.address.toString();
    print(stdout, QStringLiteral("Web view on http://%1:%2/%3\n")
                      .arg(host)
                      .arg(webServer.port())
                      .arg(config.webToken.isEmpty() ? QStringLiteral(" (read only: no WebToken)")
                                                     : QString()));
    server.start();
    QEventLoop loop;
    // Ctrl+C only sets a flag; it is looked at a few times a second.
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&loop] {
        if (StopOnInterrupt::requested())
            loop.quit();
    });
    stopCheck.start(250);
    loop.exec();
    // No web request waits on a machine or the store any more once the machines end.
    webServer.stop();
    server.join();
    return 0;
}
