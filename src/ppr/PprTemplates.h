#pragma once

#include "core/ProgramFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class Operator;

// The three template files of PPR mode in the program's folder, read as bytes: a template's
// bytes go out unchanged and positions in its lines count bytes.
//
// Pure functions and file reads; call from the window thread (or the command line's).

enum class TemplateKind
{
    Header,
    Main,
    Chain
};

// "PPRheader.cnc", "PPRmain.cnc", "PPRchain.cnc".
QString templateFileName(TemplateKind kind);

// The template's path in the program's folder. A file whose name matches without regard to
// case counts as the template (the names come from a system whose file names ignore case);
// otherwise the exact name.
QString templatePath(const ProgramFolder &folder, TemplateKind kind);

// The lines of a template file: a line ends at CR LF, at a CR alone or at an LF alone (as Linux
// editors save them), and the line end is not part of the line; every line goes
// out with CR LF. The text after the last line end is a line when it is not empty.
QList<QByteArray> splitTemplateLines(const QByteArray &bytes);

// What `LoadTemplates` reads.
struct PprTemplates
{
    // `TemplateLines`: header lines, main lines, chain lines, then one empty entry.
    QList<QByteArray> TemplateLines{QByteArray()};
    // `HeaderCount`: the number of header lines plus one; entry HeaderCount - 1 is the first
    // main line.
    qsizetype HeaderCount = 0;
    // The number of main lines; the chain lines follow them.
    qsizetype mainLineCount = 0;

    // The file that entry index of TemplateLines comes from, and its 1-based line number there.
    struct Source
    {
        TemplateKind kind;
        qsizetype line;
    };
    Source sourceOf(qsizetype index) const;
};

// The templates made of the bytes of the three files, as `LoadTemplates` makes them.
PprTemplates templatesFromBytes(const QByteArray &header, const QByteArray &main,
                                const QByteArray &chain);

// `LoadTemplates`: reads header, main and chain, in this order. A missing file is told as its
// path + " missing" (error icon), a file that cannot be read as its path + " cannot be read: "
// + the reason; only the first failure is told, and nothing is returned (PPR mode does not
// start).
std::optional<PprTemplates> LoadTemplates(const ProgramFolder &folder, Operator &op);

// The edit command's file: the template's path, the template created empty when no file of that
// path exists. When it cannot be created, the operator is told path + " cannot be created: " +
// the reason (error icon) and nothing is returned.
std::optional<QString> prepareTemplateForEdit(const ProgramFolder &folder, TemplateKind kind,
                                              Operator &op);
