// What a machine sends the server, on any bytes: a request's name holds no blank, parenthesis
// or "%" (so the answer "(NAME NOT FOUND)" stays one comment), the file that answers it is a
// regular file inside the machine's folder, a received program's name never leads out of the
// folder it is stored in, and a restart starts exactly at the block asked for.

#include "FuzzSupport.h"

#include "serve/ProgramName.h"
#include "transfer/BlockRestart.h"
#include "transfer/PieceReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// progs/ holds O1.NUM, a folder O3, a link O2.NUM to secret beside progs/; the reception goes
// to in.txt.
QTemporaryDir g_root(QDir::tempPath() + QStringLiteral("/dorvane-fuzz-request-XXXXXX"));

QString progs()
{
    return QDir::cleanPath(g_root.path()) + QStringLiteral("/progs");
}

void makeFolder()
{
    if (QFileInfo::exists(progs()))
        return;
    FUZZ_CHECK(QDir().mkpath(progs() + QStringLiteral("/O3")));
    QFile secret(g_root.filePath(QStringLiteral("secret")));
    FUZZ_CHECK(secret.open(QIODevice::WriteOnly) && secret.write("(SECRET)") == 8 &&
               secret.flush());
    QFile program(progs() + QStringLiteral("/O1.NUM"));
    FUZZ_CHECK(program.open(QIODevice::WriteOnly) && program.write("O1") == 2 && program.flush());
    FUZZ_CHECK(QFile::link(g_root.filePath(QStringLiteral("secret")),
                           progs() + QStringLiteral("/O2.NUM")));
}

void checkRequest(const QList<QByteArray> &lines)
{
    const std::optional<RemoteRequest> request = parseRemoteRequest(lines);
    if (!request)
        return;
    FUZZ_CHECK(!request->name.isEmpty());
    for (const QChar c : request->name) {
        FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7F);
        FUZZ_CHECK(c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('%'));
    }
    FUZZ_CHECK(!request->fromBlock || *request->fromBlock >= 0);
    const QByteArray answer = notFoundProgram(request->name);
    FUZZ_CHECK(answer == "%\r\n(" + request->name.toLatin1() + " NOT FOUND)\r\n%\r\n");

    const RequestedProgram found = findRequestedProgram(progs(), request->name, "NUM");
    FUZZ_CHECK(found.path.isEmpty() != found.problem.isEmpty());
    if (found.path.isEmpty())
        return;
    const QFileInfo info(found.path);
    FUZZ_CHECK(info.isFile());
    FUZZ_CHECK(info.canonicalFilePath() ==
               QFileInfo(progs()).canonicalFilePath() + QStringLiteral("/O1.NUM"));
}

void checkStoredName(const QList<QByteArray> &lines)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^(O[0-9]{1,8}|Received-20240305-140709)\.NUM$)"));
    const QString name = receivedProgramName(lines, QStringLiteral("NUM"),
                                             QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    FUZZ_CHECK(shape.match(name).hasMatch());
}

void checkRestart(const QString &path, qint64 block)
{
    QString error;
    const std::optional<BlockRestart> plan = planBlockRestart(path, block, &error);
    FUZZ_CHECK(plan.has_value() == error.isEmpty());
    if (!plan)
        return;
    FUZZ_CHECK(plan->preambleEnd <= plan->restartLine);
    // Counted as the send from a block counts them: a line feed alone ends a line too.
    PieceReader reader(PieceReader::Mode::Ascii);
    reader.setLineFeedEndsLine(true);
    FUZZ_CHECK(reader.open(path));
    qsizetype index = 0;
    bool restarted = false;
    while (const std::optional<QByteArray> line = reader.next()) {
        if (index == plan->restartLine) {
            // The line begins, after blanks, with N and the block's number.
            const QByteArray t = line->trimmed();
            FUZZ_CHECK(t.startsWith('N') || t.startsWith('n'));
            qsizetype end = 1;
            while (end < t.size() && t[end] >= '0' && t[end] <= '9')
                ++end;
            FUZZ_CHECK(t.mid(1, end - 1).toLongLong() == block);
            restarted = true;
        }
        ++index;
    }
    FUZZ_CHECK(restarted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(g_root.isValid());
    makeFolder();
    fuzz::Input input(data, size);
    const qint64 block = input.upTo(99999);
    const QByteArray reception = input.rest();

    // The lines as the send counts them, and as a reception split at line feeds would give them.
    QList<QByteArray> lines;
    for (const QByteArray &line : reception.split('\r'))
        lines << (line.startsWith('\n') ? line.mid(1) : line);
    checkRequest(lines);
    checkRequest(reception.split('\n'));
    checkStoredName(lines);
    checkStoredName(reception.split('\n'));

    const QString path = g_root.filePath(QStringLiteral("in.txt"));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reception) == reception.size());
    FUZZ_CHECK(file.flush());
    file.close();
    checkRestart(path, block);
    return 0;
}
