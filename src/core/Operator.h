#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Everything the program asks of or tells the operator: message boxes, questions, input boxes
// and file dialogs. Core code talks to the operator only through this interface; the window
// program implements it with dialogs, the command line with stderr and its options, tests with
// scripted answers.
//
// Implementations may be called from a worker thread (a transfer); they must then block the
// caller until the operator has answered.
class Operator
{
public:
    // The program's title, shown by message boxes that are given no title of their own.
    static QString programTitle() { return QStringLiteral("Dorvane"); }

    enum class Icon { None, Information, Warning, Critical, Question };
    enum class Answer { Yes, No, Cancel };

    struct FileDialog
    {
        QString title;
        // Filter entries as shown, each with its patterns: "NUM Files  (*.NUM)".
        QStringList filters;
        // The folder the dialog opens in.
        QString folder;
        // The extension a typed name without one receives ("NUM"); empty: none.
        QString defaultSuffix;
        // Save dialog: whether choosing an existing file asks before it is replaced.
        bool confirmReplace = true;
    };

    virtual ~Operator() = default;

    // A message box with only an OK button; an empty title shows the program's title.
    virtual void tell(const QString &text, const QString &title = QString(),
                      Icon icon = Icon::None) = 0;

    // A message box with Yes, No and Cancel; defaultAnswer is the button that Enter picks.
    virtual Answer ask(const QString &text, const QString &title, Icon icon,
                       Answer defaultAnswer) = 0;

    // An input box; nothing when the operator cancels.
    virtual std::optional<QString> askText(const QString &prompt, const QString &title,
                                           const QString &initial) = 0;

    // The open-file dialog; the full path chosen, or nothing when cancelled. It accepts the name
    // of a file that does not exist.
    virtual std::optional<QString> chooseOpenFile(const FileDialog &dialog) = 0;

    // The save-file dialog; the full path chosen, or nothing when cancelled.
    virtual std::optional<QString> chooseSaveFile(const FileDialog &dialog) = 0;
};
