/*
 * Reads filter entries into match patterns and builds Qt's filter strings from them. It also
 * settles which file a typed name means, working only on strings and the file system, with no
 * dialog.
 */
#include "core/FileDialogRules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace FileDialogRules {

QStringList patterns(const QString &entry)
{
    QString list = entry;
    const qsizetype close = entry.lastIndexOf(QLatin1Char(')'));
    // The open bracket is searched only before the last close, so "A (x) (*.n)" yields "*.n". With
    // no close bracket, the whole entry is the list.
    const qsizetype open = close < 0 ? -1 : entry.lastIndexOf(QLatin1Char('('), close);
    if (open >= 0)
        list = entry.mid(open + 1, close - open - 1);
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList out;
    for (const QString &p : list.split(separators, Qt::SkipEmptyParts))
        out << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
    if (out.isEmpty())
        out << QStringLiteral("*");
    out.removeDuplicates();
    return out;
}

QStringList qtNameFilters(const QStringList &entries)
{
    QStringList filters;
    for (const QString &entry : entries)
        filters << QStringLiteral("%1 (%2)").arg(entry, patterns(entry).join(QLatin1Char(' ')));
    return filters;
}

QString openedFile(const QString &chosen, const QString &defaultSuffix)
{
    const QFileInfo typed(chosen);
    if (defaultSuffix.isEmpty() || chosen.isEmpty() || typed.exists() ||
        typed.fileName().contains(QLatin1Char('.')))
        return chosen;
    // The suffix as given, else in other letter case: the splitter writes ".num".
    const QString exact = QLatin1Char('.') + defaultSuffix;
    if (QFileInfo::exists(chosen + exact))
        return chosen + exact;
    const QString base = typed.fileName() + QLatin1Char('.');
    // Lists the folder's files, hidden ones too, to find one whose suffix matches in another
    // letter case, such as "1234.num" for "1234" with "NUM".
    const QStringList names = typed.dir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(base) &&
            QStringView(name).mid(base.size()).compare(defaultSuffix, Qt::CaseInsensitive) == 0)
            return chosen + name.mid(typed.fileName().size());
    }
    // No file has the suffix in any case, so the name gets it as given.
    return chosen + exact;
}

} // namespace FileDialogRules
