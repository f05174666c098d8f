#pragma once

#include "core/ProgramFolder.h"
#include "ppr/PprTemplates.h"
#include "ppr/TemplateField.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The text boxes of the value form `PPR` without widgets: which field each box stands for, its
// tag and key, the texts it starts with, the checks when the operator leaves it, and how the
// submit stores its text. Box texts are bytes: the window encodes what was typed with the
// locale's encoding before calling in, and decodes what it shows.
//
// Pure functions; call from the window thread (or the command line's).

// The value form holds at most this many input fields: its boxes are numbered 0 to 99.
inline constexpr qsizetype kMaxInputFields = 100;

// One text box: box index for the index-th input field (PICTURE fields are not counted).
struct ValueFormBox
{
    int index;
    qsizetype fieldIndex; // in Fields
    QByteArray tag;       // Name, or Name + "|" + Minimum when Minimum is not 0
};

// The box tag of an input field: Name; Name + "|" + Minimum in decimal when Minimum is not 0.
QByteArray boxTag(const TemplateField &field);

// The key of a box: its tag up to, not including, the first "|" (the whole tag without one).
QByteArray boxKey(QByteArrayView tag);

// The boxes of fields, one per input field in template order.
QList<ValueFormBox> valueFormBoxes(const QList<TemplateField> &fields);

// With more input fields than the value form holds: the message that refuses PPR mode, naming
// the template and line of the first field too many; nothing otherwise.
std::optional<QString> tooManyInputFieldsMessage(const QList<TemplateField> &fields,
                                                 const PprTemplates &templates,
                                                 const ProgramFolder &folder);

// When an input field's name holds a "|" (which the box's tag keeps for the minimum, so the
// name and the minimum could not be told apart): the message that refuses PPR mode, naming the
// template and line of the first such field; nothing otherwise.
std::optional<QString> barInFieldNameMessage(const QList<TemplateField> &fields,
                                             const PprTemplates &templates,
                                             const ProgramFolder &folder);

// The texts of LostFocus.
QString numericValueRequiredText();                                    // "Numeric value required"
QString minimumValueText(const QString &name, const QString &minimum); // "Minimum value of ..."

// The checks of LostFocus on text of the box tagged tag: the message to show (and the focus
// goes back to the box), or nothing when the text passes:
// - "Numeric value required" when text is not numeric as a whole (the empty text is not);
// - when the tag holds a "|" and the text after the first "|" is numeric, M is that number
//   rounded (halves to the even neighbour); a text whose absolute value is below that of M gets
//   "Minimum value of " + the tag before the "|" + ": " + |M|.
std::optional<QString> checkBoxText(QByteArrayView text, QByteArrayView tag);

// The submit's check: every box's text (texts[k] for box k) with the checks of LostFocus, in
// box order; the first box that fails, with its message, or nothing when all pass.
struct BoxFault
{
    int index;
    QString message;
};
std::optional<BoxFault> firstFailingBox(const QList<QByteArray> &texts,
                                        const QList<ValueFormBox> &boxes);

// LostFocus: whether leaving box index (not for the Close button) moves the focus to box 0,
// because no box index + 1 is shown.
bool focusWrapsToFirstBox(int index, int shownBoxCount);

// The texts the boxes get when they are made (`AddFieldBox`): each field's Default in decimal.
QList<QByteArray> initialBoxTexts(const QList<TemplateField> &fields,
                                  const QList<ValueFormBox> &boxes);

// `PrepareJobForm`'s texts: with keepValues (`mnuPPRautovalue` checked) the current texts
// stay; otherwise each box gets the Default of the first field whose Name equals the box's key
// (a box whose key names no field keeps its text).
QList<QByteArray> jobFormTexts(QList<QByteArray> current, const QList<ValueFormBox> &boxes,
                               const QList<TemplateField> &fields, bool keepValues);

// The submit's store: box k's text, unchanged, becomes the Value of the field it stands for
// (the k-th input field of workFields, a copy of Fields). Every input field gets its own box's
// text, also when a name is declared twice, so no field is ever sent without a value.
void storeBoxTexts(QList<TemplateField> &workFields, const QList<ValueFormBox> &boxes,
                   const QList<QByteArray> &texts);
