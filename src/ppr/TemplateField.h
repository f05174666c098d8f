#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <optional>

// A field declared in a template line between two field markers "?//":
//     ?//Name,X,Y,Default,Minimum?//
// An input field gets a label and a box in the value form; a PICTURE field (Name starting with
// "PICTURE:" in any case) shows a picture file of the program's folder. Members in the order of
// the system's record; the four numbers are 16-bit as there, the positions are not limited.
struct TemplateField
{
    QByteArray Name;    // input field: label text and key; PICTURE field: "PICTURE:" + file name
    QByteArray Value;   // the text entered for the job (bytes as they go out); empty for pictures
    qint16 X = 0;       // left edge of label or picture, millimetres
    qint16 Y = 0;       // top edge of label or picture, millimetres
    qint16 Default = 0; // input: initial value; picture: right edge, millimetres
    qint16 Minimum = 0; // input: minimum absolute value, 0 for none; picture: bottom edge, mm
    qsizetype LineIndex = 0; // index of the field's line in TemplateLines
    qsizetype StartPos = 0;  // 1-based position of the opening "?//" in that line
    qsizetype EndPos = 0;    // 1-based position of the last character of the closing "?//"

    bool isPicture() const;
    // A PICTURE field's file name: Name after its first eight characters.
    QByteArray pictureFileName() const;

    friend bool operator==(const TemplateField &, const TemplateField &) = default;
};

// The field marker that opens and closes a declaration.
inline constexpr char kFieldMarker[] = "?//";

// The field declared in line (index lineIndex of TemplateLines), if it declares one: the first
// "?//" opens it, the last "?//" after that closes it.
std::optional<TemplateField> parseFieldLine(QByteArrayView line, qsizetype lineIndex);

// `ParseFields`: the fields of templateLines (TemplateLines: its last entry is the final empty
// one and is not read), in the order of their lines, at most one per line.
QList<TemplateField> ParseFields(const QList<QByteArray> &templateLines);

// The number of input fields (PICTURE fields not counted).
qsizetype inputFieldCount(const QList<TemplateField> &fields);
