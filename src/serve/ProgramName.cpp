#include "serve/ProgramName.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Whether path lies inside folder (both canonical, existing).
bool isInside(const QString &canonicalFolder, const QString &canonicalPath)
{
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/'))
                               ? canonicalFolder
                               : canonicalFolder + QLatin1Char('/');
    return canonicalPath.startsWith(prefix) && canonicalPath.size() > prefix.size();
}

// Why name cannot be a file directly in a folder; empty when it can.
QString unsafeName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("a name with a path separator");
    if (name.contains(QLatin1String("..")))
        return QStringLiteral("a name with \"..\"");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("a name with a control character");
    }
    return {};
}

} // namespace

QString receivedProgramName(const QList<QByteArray> &lines, const QString &extension,
                            const QDateTime &now)
{
    for (const QByteArray &line : lines) {
        if (const std::optional<QString> number = programNumber(line))
            return *number + QLatin1Char('.') + extension;
    }
    return QStringLiteral("Received-") +
           now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('.') +
           extension;
}

std::optional<RemoteRequest> parseRemoteRequest(const QList<QByteArray> &lines)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\([ \t]*LOAD[ \t]+([!-$&-'*-~]+)(?:[ \t]+N([0-9]+))?[ \t]*\))"),
        QRegularExpression::CaseInsensitiveOption);
    const qsizetype count = std::min(lines.size(), kRequestLines);
    for (qsizetype i = 0; i < count; ++i) {
        const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(lines[i]));
        if (!m.hasMatch())
            continue;
        RemoteRequest r;
        r.name = m.captured(1);
        if (m.hasCaptured(2)) {
            bool ok = false;
            const qint64 block = m.captured(2).toLongLong(&ok);
            if (!ok)
                continue; // beyond any block number: not a request we can answer
            r.fromBlock = block;
        }
        return r;
    }
    return std::nullopt;
}

RequestedProgram findRequestedProgram(const QString &folder, const QString &name,
                                      const QString &extension)
{
    RequestedProgram r;
    if (const QString why = unsafeName(name); !why.isEmpty()) {
        r.problem = QStringLiteral("\"%1\" is not a program name: %2").arg(name, why);
        return r;
    }
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty()) {
        r.problem = QStringLiteral("The folder %1 does not exist").arg(folder);
        return r;
    }
    // The names that answer, best first: exactly as asked, then in another case; NAME before
    // NAME.extension.
    const QStringList wanted{name, name + QLatin1Char('.') + extension};
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList candidates;
    for (const QString &w : wanted) {
        if (entries.contains(w))
            candidates << w;
        for (const QString &e : entries) {
            if (e != w && e.compare(w, Qt::CaseInsensitive) == 0)
                candidates << e;
        }
    }
    QString refused;
    for (const QString &c : candidates) {
        const QFileInfo info(QDir(folder).filePath(c));
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty() || !isInside(canonicalFolder, canonical)) {
            refused = QStringLiteral("%1 leads out of the folder").arg(c);
            continue;
        }
        if (!QFileInfo(canonical).isFile()) {
            refused = QStringLiteral("%1 is not a file").arg(c);
            continue;
        }
        r.path = info.filePath();
        return r;
    }
    r.problem = refused.isEmpty()
                    ? QStringLiteral("%1 is not in %2").arg(name, QDir::toNativeSeparators(folder))
                    : QStringLiteral("%1 is not in %2 (%3)")
                          .arg(name, QDir::toNativeSeparators(folder), refused);
    return r;
}

QByteArray notFoundProgram(const QString &name)
{
    return "%\r\n(" + name.toLatin1() + " NOT FOUND)\r\n%\r\n";
}
