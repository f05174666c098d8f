/*
 * Validates and resolves the program names the server handles. It names stored receptions,
 * recognises a reception that only asks for a program by a "(LOAD NAME)" comment, finds the file
 * that answers such a request, and builds the reply when none does. RequestReader is fed one line
 * at a time and keeps only two flags and the first request it matched, so parseRemoteRequest and a
 * streaming caller apply the same rules. findRequestedProgram checks the name with
 * programNameProblem before touching the folder. It then accepts a candidate only when its
 * canonical path stays inside the folder's and names a regular file.
 */
#include "serve/ProgramName.h"

#include "core/FileName.h"

#include <QDir>
#include <QRegularExpression>

#include <sys/stat.h>

#include <optional>

namespace {

// Whether path lies inside folder (both canonical, existing).
bool isInside(const QString &canonicalFolder, const QString &canonicalPath)
{
    // The trailing slash keeps a sibling out: with folder "/data/m1", "/data/m10/x" does not start
    // with "/data/m1/". The size test leaves out the folder itself.
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/'))
                               ? canonicalFolder
                               : canonicalFolder + QLatin1Char('/');
    return canonicalPath.startsWith(prefix) && canonicalPath.size() > prefix.size();
}

} // namespace

QString programNameProblem(const QString &name)
{
    // The checks run in order and only the first that applies is reported, so "a/..b" is reported
    // as a name with a separator.
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("a name with a path separator");
    // Any "..", not only a whole component, so "A..B" is refused too.
    if (name.contains(QLatin1String("..")))
        return QStringLiteral("a name with \"..\"");
    // A hidden file (a store's copy on its way, an editor's backup) never answers.
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("a hidden name");
    for (const QChar c : name) {
        // Control characters below the blank and DEL are refused; characters above 0x7F pass.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("a name with a control character");
    }
    return {};
}

QString receivedProgramName(const std::optional<QString> &number, const QString &extension,
                            const QDateTime &now)
{
    // With number "O1234" and extension "NUM" the result is "O1234.NUM". Without a number, now in
    // local time to the second takes its place.
    if (number)
        return *number + QLatin1Char('.') + extension;
    return QStringLiteral("Received-") +
           now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('.') +
           extension;
}

QString receivedProgramName(const QList<QByteArray> &lines, const QString &extension,
                            const QDateTime &now)
{
    for (const QByteArray &line : lines) {
        // The first line that yields a program number decides; later lines are not looked at.
        if (const std::optional<QString> number = programNumber(line))
            return receivedProgramName(number, extension, now);
    }
    return receivedProgramName(std::nullopt, extension, now);
}

void RequestReader::addLine(const QByteArray &line)
{
    // Once a line that no request can hold has come, the verdict is final and every later line is
    // skipped.
    if (m_other)
        return;
    QByteArray text = line.trimmed();
    // Blank lines and lone "%" lines fit a request and change nothing.
    if (text.isEmpty() || text == "%")
        return;
    if (const std::optional<QString> number = programNumber(text)) {
        // A second program-number line makes the reception a program.
        if (m_number) {
            m_other = true;
            return;
        }
        m_number = true;
        // "O" or ":" and the digits (as many as the number has); what follows may only be a
        // comment.
        text = text.mid(number->size()).trimmed();
        if (text.isEmpty())
            return;
    }
    // What is left must be one whole comment: a block such as "M00 (LOAD PART)" fails here and
    // marks the reception as other.
    if (!text.startsWith('(') || !text.endsWith(')')) {
        m_other = true;
        return;
    }
    // NAME's class runs from "!" to "$", from "&" to "'" and from "*" to "~", so it leaves out the
    // blank, "%", "(" and ")". The optional N takes digits only.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\([ \t]*LOAD[ \t]+([!-$&-'*-~]+)(?:[ \t]+N([0-9]+))?[ \t]*\)$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The first LOAD comment wins; later lines still had to pass the comment check above.
    if (m_request)
        return;
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(text));
    // A comment that is not a LOAD request is allowed and ignored.
    if (!m.hasMatch())
        return;
    RemoteRequest r;
    r.name = m.captured(1);
    if (m.hasCaptured(2)) {
        bool ok = false;
        const qint64 block = m.captured(2).toLongLong(&ok);
        // A block number too large for qint64 makes this comment no request, but a later LOAD
        // comment can still supply one.
        if (!ok)
            return; // beyond any block number: not a request we can answer
        r.fromBlock = block;
    }
    m_request = r;
}

std::optional<RemoteRequest> RequestReader::request() const
{
    return m_other ? std::nullopt : m_request;
}

std::optional<RemoteRequest> parseRemoteRequest(const QList<QByteArray> &lines)
{
    RequestReader reader;
    for (const QByteArray &line : lines)
        reader.addLine(line);
    return reader.request();
}

RequestedProgram findRequestedProgram(const QString &folder, const QString &name,
                                      const QString &extension)
{
    RequestedProgram r;
    // The name is checked before any file access, so "../x" or ".hidden" never reaches the folder
    // listing.
    if (const QString why = programNameProblem(name); !why.isEmpty()) {
        r.problem = QStringLiteral("\"%1\" is not a program name: %2").arg(name, why);
        return r;
    }
    // By the names' bytes: a name that is not UTF-8 finds its file as the list showed it.
    const QString canonicalFolder = FileName::canonical(folder);
    const std::optional<QStringList> listed = FileName::entries(folder);
    // An empty canonical path and a failed listing both count as a folder that is not there.
    if (canonicalFolder.isEmpty() || !listed) {
        r.problem = QStringLiteral("The folder %1 does not exist").arg(folder);
        return r;
    }
    // The names that answer, best first: exactly as asked, then in another case; NAME before
    // NAME.extension.
    const QStringList wanted{name, name + QLatin1Char('.') + extension};
    QStringList entries = *listed;
    // Sorting fixes the order of case variants. For name "o1234", extension "NUM" and entries
    // "O1234", "O1234.NUM" and "o1234.num", the candidates are "O1234", then "O1234.NUM", then
    // "o1234.num", since upper case sorts first.
    entries.sort();
    QStringList candidates;
    for (const QString &w : wanted) {
        if (entries.contains(w))
            candidates << w;
        for (const QString &e : std::as_const(entries)) {
            if (e != w && e.compare(w, Qt::CaseInsensitive) == 0)
                candidates << e;
        }
    }
    // Only the last refusal is kept for the message.
    QString refused;
    for (const QString &c : std::as_const(candidates)) {
        const QString path = QDir(folder).filePath(c);
        const QString canonical = FileName::canonical(path);
        // A symbolic link whose target lies outside the folder, or a name whose canonical path
        // cannot be found, is skipped here.
        if (canonical.isEmpty() || !isInside(canonicalFolder, canonical)) {
            refused = QStringLiteral("%1 leads out of the folder").arg(FileName::shown(c));
            continue;
        }
        struct stat st
        {
        };
        // stat runs on the canonical path, so a link inside the folder is judged by its target;
        // directories and devices are refused.
        if (::stat(FileName::encode(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            refused = QStringLiteral("%1 is not a file").arg(FileName::shown(c));
            continue;
        }
        // The path returned is the folder joined with the entry as listed, not the canonical path.
        r.path = path;
        return r;
    }
    r.problem = refused.isEmpty()
                    ? QStringLiteral("%1 is not in %2")
                          .arg(FileName::shown(name), QDir::toNativeSeparators(folder))
                    : QStringLiteral("%1 is not in %2 (%3)")
                          .arg(FileName::shown(name), QDir::toNativeSeparators(folder), refused);
    return r;
}

QByteArray notFoundProgram(const QString &name)
{
    return "%\r\n(" + name.toLatin1() + " NOT FOUND)\r\n%\r\n";
}
