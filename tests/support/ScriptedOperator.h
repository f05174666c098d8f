#pragma once

#include "core/Operator.h"

#include <QList>
#include <QMutex>

#include <deque>

// An Operator that answers from a script and records everything it was shown. Used by the
// tests, and wherever the program must run without anybody to ask. Thread-safe.
class ScriptedOperator : public Operator
{
public:
    enum class Kind { Tell, Ask, AskText, OpenFile, SaveFile };

    struct Shown
    {
        Kind kind;
        QString text;  // message, prompt, or dialog title
        QString title; // title as given (empty: the program's title)
        Icon icon = Icon::None;
        FileDialog dialog; // for the file dialogs
    };

    // Answers are taken in order; a question left without a scripted answer is cancelled.
    void pushAnswer(Answer answer);
    void pushText(std::optional<QString> text);
    void pushFile(std::optional<QString> path);

    QList<Shown> shown() const;
    // The texts of the message boxes shown, in order.
    QStringList messages() const;
    void clear();

    void tell(const QString &text, const QString &title, Icon icon) override;
    Answer ask(const QString &text, const QString &title, Icon icon,
               Answer defaultAnswer) override;
    std::optional<QString> askText(const QString &prompt, const QString &title,
                                   const QString &initial) override;
    std::optional<QString> chooseOpenFile(const FileDialog &dialog) override;
    std::optional<QString> chooseSaveFile(const FileDialog &dialog) override;

private:
    mutable QMutex m_mutex;
    QList<Shown> m_shown;
    std::deque<Answer> m_answers;
    std::deque<std::optional<QString>> m_texts;
    std::deque<std::optional<QString>> m_files;
};
