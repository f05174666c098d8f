/*
 * Implements the operator for the command line: each message is printed as one line, ask prints
 * its text and returns the given default answer, and every text or file dialog is declined with an
 * empty optional.
 */
#include "cli/CliOperator.h"

namespace {

// A title "Send" with text "Done" prints "Send: Done", while an empty title or the program's title
// prints just the text; flushing puts each line out at once.
void printLine(std::FILE *out, const QString &title, const QString &text)
{
    // A title of its own (not the program's) says what the message is about.
    const QString line = title.isEmpty() || title == Operator::programTitle()
                             ? text
                             : title + QStringLiteral(": ") + text;
    std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
    std::fflush(out);
}

} // namespace

void CliOperator::tell(const QString &text, const QString &title, Icon)
{
    printLine(m_out, title, text);
}

Operator::Answer CliOperator::ask(const QString &text, const QString &title, Icon,
                                  Answer defaultAnswer)
{
    printLine(m_out, title, text);
    return defaultAnswer;
}

std::optional<QString> CliOperator::askText(const QString &, const QString &, const QString &)
{
    return std::nullopt;
}

std::optional<QString> CliOperator::chooseOpenFile(const FileDialog &)
{
    return std::nullopt;
}

std::optional<QString> CliOperator::chooseSaveFile(const FileDialog &)
{
    return std::nullopt;
}
