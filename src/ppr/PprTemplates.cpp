/*
 * Finds, reads and splits the three PPR template files of the program's folder, and creates a
 * missing template so it can be edited. LoadTemplates resolves each path with templatePath, reads
 * the whole file as bytes and hands the three byte arrays to templatesFromBytes. That function
 * joins the split lines into one list and records the counts that sourceOf uses to map an entry
 * back to its file and line. Failures are told to the Operator with the critical icon, and loading
 * stops at the first one.
 */
#include "ppr/PprTemplates.h"

#include "core/Operator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace {

// The order matters: LoadTemplates reads the files in this order and passes files[0], files[1] and
// files[2] as header, main and chain.
constexpr std::array kKinds{TemplateKind::Header, TemplateKind::Main, TemplateKind::Chain};

void tellCannotRead(Operator &op, const QString &path, const QString &reason)
{
    op.tell(path + QStringLiteral(" cannot be read: ") + reason, QString(),
            Operator::Icon::Critical);
}

} // namespace

QString templateFileName(TemplateKind kind)
{
    switch (kind) {
    case TemplateKind::Header:
        return QStringLiteral("PPRheader.cnc");
    case TemplateKind::Main:
        return QStringLiteral("PPRmain.cnc");
    case TemplateKind::Chain:
        return QStringLiteral("PPRchain.cnc");
    }
    // Reached only with a value outside the enum, which gives an empty name.
    return {};
}

QString templatePath(const ProgramFolder &folder, TemplateKind kind)
{
    const QString name = templateFileName(kind);
    const QString exact = folder.path(name);
    if (QFileInfo::exists(exact))
        return exact;
    // Fallback when the exact name is absent: every entry of the folder, hidden ones and folders
    // included, is compared ignoring case, and the first match wins, e.g. "pprmain.CNC" for Main.
    const QStringList entries = QDir(folder.home())
                                    .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                               QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder.path(entry);
    }
    // With no match the exact path is returned although it does not exist, so callers still check
    // for the file.
    return exact;
}

QList<QByteArray> splitTemplateLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    // Example: "a\r\nb\rc\n" gives "a", "b", "c"; "a\n\nb" gives "a", "", "b"; empty input gives
    // no lines, and a final line end adds no empty line.
    while (start < n) {
        qsizetype end = start;
        while (end < n && bytes.at(end) != '\r' && bytes.at(end) != '\n')
            ++end;
        lines.append(bytes.mid(start, end - start));
        if (end == n)
            break;
        start = end + 1;
        // A CR directly followed by LF is one line end, so CR LF does not yield an empty line.
        if (bytes.at(end) == '\r' && start < n && bytes.at(start) == '\n')
            ++start;
    }
    return lines;
}

PprTemplates::Source PprTemplates::sourceOf(qsizetype index) const
{
    const qsizetype headerLines = HeaderCount - 1;
    if (index < headerLines)
        return {TemplateKind::Header, index + 1};
    if (index < headerLines + mainLineCount)
        return {TemplateKind::Main, index - headerLines + 1};
    return {TemplateKind::Chain, index - headerLines - mainLineCount + 1};
}

PprTemplates templatesFromBytes(const QByteArray &header, const QByteArray &main,
                                const QByteArray &chain)
{
    PprTemplates t;
    const QList<QByteArray> headerLines = splitTemplateLines(header);
    const QList<QByteArray> mainLines = splitTemplateLines(main);
    t.TemplateLines = headerLines;
    t.TemplateLines.append(mainLines);
    t.TemplateLines.append(splitTemplateLines(chain));
    t.TemplateLines.append(QByteArray()); // the final empty entry
    t.HeaderCount = headerLines.size() + 1;
    t.mainLineCount = mainLines.size();
    return t;
}

std::optional<PprTemplates> LoadTemplates(const ProgramFolder &folder, Operator &op)
{
    std::array<QByteArray, kKinds.size()> files;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        const QString path = templatePath(folder, kKinds[k]);
        if (!QFileInfo::exists(path)) {
            op.tell(path + QStringLiteral(" missing"), QString(), Operator::Icon::Critical);
            return std::nullopt;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files[k] = file.readAll();
        // Checked after reading as well, so a failed open and a read error after a good open are
        // both told.
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            tellCannotRead(op, path, file.errorString());
            return std::nullopt;
        }
    }
    return templatesFromBytes(files[0], files[1], files[2]);
}

std::optional<QString> prepareTemplateForEdit(const ProgramFolder &folder, TemplateKind kind,
                                              Operator &op)
{
    const QString path = templatePath(folder, kind);
    // An existing file is returned untouched, never emptied.
    if (QFileInfo::exists(path))
        return path;
    QFile file(path);
    // NewOnly: a file that appeared meanwhile is never emptied.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        op.tell(path + QStringLiteral(" cannot be created: ") + file.errorString(), QString(),
                Operator::Icon::Critical);
        return std::nullopt;
    }
    // Closing flushes the new file, and its error is checked so a failed creation is not returned
    // as a path.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        op.tell(path + QStringLiteral(" cannot be created: ") + file.errorString(), QString(),
                Operator::Icon::Critical);
        return std::nullopt;
    }
    return path;
}
