/*
 * A scripted Operator that records every message, question, text prompt and file dialog in order
 * under one mutex. It answers from queues that the test fills beforehand with pushAnswer, pushText
 * and pushFile. An empty queue gives Cancel or no value, as an operator who cancels. Open and save
 * dialogs share one file queue. shown() returns a copy of the record, and messages() keeps only
 * the texts of Tell and Ask.
 */
#include "support/ScriptedOperator.h"

#include <QMutexLocker>

namespace {

// Callers check that the queue is not empty. A queued nullopt comes back as nullopt, so a test can
// script a cancelled dialog between real answers: {"a.nc", nullopt} gives "a.nc", then nothing.
std::optional<QString> takeFront(std::deque<std::optional<QString>> &queue)
{
    const bool has = queue.front().has_value();
    const QString value = queue.front().value_or(QString());
    queue.pop_front();
    return has ? std::optional<QString>(value) : std::nullopt;
}

} // namespace

void ScriptedOperator::pushAnswer(Answer answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers.push_back(answer);
}

void ScriptedOperator::pushText(std::optional<QString> text)
{
    QMutexLocker lock(&m_mutex);
    m_texts.push_back(std::move(text));
}

void ScriptedOperator::pushFile(std::optional<QString> path)
{
    QMutexLocker lock(&m_mutex);
    m_files.push_back(std::move(path));
}

QList<ScriptedOperator::Shown> ScriptedOperator::shown() const
{
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

QStringList ScriptedOperator::messages() const
{
    QMutexLocker lock(&m_mutex);
    QStringList texts;
    for (const Shown &s : m_shown) {
        if (s.kind == Kind::Tell || s.kind == Kind::Ask)
            texts << s.text;
    }
    return texts;
}

// Also drops queued answers not used yet, so they cannot reach a later step.
void ScriptedOperator::clear()
{
    QMutexLocker lock(&m_mutex);
    m_shown.clear();
    m_answers.clear();
    m_texts.clear();
    m_files.clear();
}

void ScriptedOperator::tell(const QString &text, const QString &title, Icon icon)
{
    QMutexLocker lock(&m_mutex);
    m_shown.append({Kind::Tell, text, title, icon, {}});
}

// The default answer is ignored. Only the queue decides, and an empty queue gives Cancel.
Operator::Answer ScriptedOperator::ask(const QString &text, const QString &title, Icon icon,
                                       Answer)
{
    QMutexLocker lock(&m_mutex);
    m_shown.append({Kind::Ask, text, title, icon, {}});
    if (m_answers.empty())
        return Answer::Cancel;
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedOperator::askText(const QString &prompt, const QString &title,
                                                 const QString &)
{
    QMutexLocker lock(&m_mutex);
    m_shown.append({Kind::AskText, prompt, title, Icon::None, {}});
    if (m_texts.empty())
        return std::nullopt;
    return takeFront(m_texts);
}

std::optional<QString> ScriptedOperator::chooseOpenFile(const FileDialog &dialog)
{
    QMutexLocker lock(&m_mutex);
    // The dialog title is kept as both text and title, along with the whole dialog, so a test can
    // check its folder.
    m_shown.append({Kind::OpenFile, dialog.title, dialog.title, Icon::None, dialog});
    if (m_files.empty())
        return std::nullopt;
    return takeFront(m_files);
}

std::optional<QString> ScriptedOperator::chooseSaveFile(const FileDialog &dialog)
{
    QMutexLocker lock(&m_mutex);
    // Takes from the same queue as chooseOpenFile, so pushed paths go to whichever dialog comes
    // first.
    m_shown.append({Kind::SaveFile, dialog.title, dialog.title, Icon::None, dialog});
    if (m_files.empty())
        return std::nullopt;
    return takeFront(m_files);
}
