/*
 * Implements the operator's dialogs with Qt boxes and sends each one through onWindowThread.
 * onWindowThread runs the dialog directly on this object's own thread; from any other thread it
 * posts the dialog there and blocks the caller until an answer or a refusal arrives. Every dialog
 * runs through exec, which records it in m_shown so that refuseQuestions can reject whatever is
 * open. Once m_refusing is set, each pending and later call returns the refused value it was
 * given: 0, Cancel or an empty optional. All waiting workers share m_mutex and m_answered, and
 * each question carries its own answered flag.
 */
#include "app/QtOperator.h"

#include "core/FileDialogRules.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include <memory>

namespace {

QMessageBox::Icon toQt(Operator::Icon icon)
{
    // Icon::None, and any value not listed, falls through to NoIcon after the switch.
    switch (icon) {
    case Operator::Icon::Information:
        return QMessageBox::Information;
    case Operator::Icon::Warning:
        return QMessageBox::Warning;
    case Operator::Icon::Critical:
        return QMessageBox::Critical;
    case Operator::Icon::Question:
        return QMessageBox::Question;
    case Operator::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString titleOrProgram(const QString &title)
{
    // An empty title is replaced by the program's title, so callers may pass an empty string to
    // get the default.
    return title.isEmpty() ? Operator::programTitle() : title;
}

// A worker's question on its way to the window thread and back. Shared by both, so that a
// worker that stops waiting (the program ends) leaves nothing dangling.
template <typename Result> struct Question
{
    // Holds Result's default value until the dialog stores one; answered tells a real answer apart
    // from one never given when refusal wakes the worker first.
    Result answer{};
    bool answered = false;
};

} // namespace

QtOperator::QtOperator(QWidget *owner) : m_owner(owner) {}

template <typename Result, typename Dialog>
Result QtOperator::onWindowThread(Result refused, Dialog dialog)
{
    // A caller on this object's thread would wait forever for a posted call that only this same
    // thread can run, so the dialog runs here directly; refusal still skips it.
    if (QThread::currentThread() == thread())
        return m_refusing.load() ? refused : dialog();
    // Both the posted lambda and this frame own the question, and whichever finishes last frees
    // it.
    auto question = std::make_shared<Question<Result>>();
    // The dialog holds copies of what it shows: the worker may have stopped waiting when it
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this, question, refused, dialog = std::move(dialog)]() mutable {
            // Refusal may arrive between posting and running; the dialog is then never shown and
            // the refused value is stored instead.
            const Result answer = m_refusing.load() ? refused : dialog();
            // Writing under m_mutex means the waiter, which tests answered under the same mutex,
            // cannot miss this wake-up between its test and its wait.
            QMutexLocker lock(&m_mutex);
            question->answer = answer;
            question->answered = true;
            m_answered.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&m_mutex);
    // The loop re-tests after every wake-up, because wakeAll on the shared m_answered also wakes
    // workers whose own question is still open. Refusal ends the wait even while the dialog is
    // still queued.
    while (!question->answered && !m_refusing.load())
        m_answered.wait(&m_mutex);
    // If refusal ended the wait first, refused is returned, and a later answer from the lambda
    // only lands in the shared Question.
    return question->answered ? question->answer : refused;
}

int QtOperator::exec(QDialog &dialog)
{
    // The dialog is registered before exec so that refuseQuestions can reject it while its event
    // loop runs; QPointer entries turn null if a listed dialog is destroyed.
    m_shown.append(&dialog);
    const int result = dialog.exec();
    m_shown.removeAll(&dialog);
    return result;
}

void QtOperator::refuseQuestions()
{
    {
        QMutexLocker lock(&m_mutex);
        // The flag is set under the mutex, so no worker can test it, find it false and begin
        // waiting after this wakeAll has already happened.
        m_refusing.store(true);
        m_answered.wakeAll();
    }
    // Rejecting makes each open exec return, so its method yields Cancel, an empty optional or
    // nothing.
    for (const QPointer<QDialog> &shown : std::as_const(m_shown)) {
        if (shown)
            shown->reject();
    }
}

void QtOperator::tell(const QString &text, const QString &title, Icon icon)
{
    // The int only satisfies the template; 0 is both the refused value and the result.
    onWindowThread(0, [this, text, title, icon] {
        QMessageBox box(toQt(icon), titleOrProgram(title), text, QMessageBox::Ok, m_owner);
        exec(box);
        return 0;
    });
}

Operator::Answer QtOperator::ask(const QString &text, const QString &title, Icon icon,
                                 Answer defaultAnswer)
{
    return onWindowThread(Answer::Cancel, [this, text, title, icon, defaultAnswer] {
        QMessageBox box(toQt(icon), titleOrProgram(title), text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_owner);
        // Any defaultAnswer other than Yes or No makes Cancel the default button.
        box.setDefaultButton(defaultAnswer == Answer::Yes  ? QMessageBox::Yes
                             : defaultAnswer == Answer::No ? QMessageBox::No
                                                           : QMessageBox::Cancel);
        // Escape and closing pick Cancel. Any exec result other than Yes or No, including a
        // rejection by refuseQuestions, takes the default branch.
        box.setEscapeButton(QMessageBox::Cancel);
        switch (exec(box)) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
        }
    });
}

std::optional<QString> QtOperator::askText(const QString &prompt, const QString &title,
                                           const QString &initial)
{
    return onWindowThread(std::optional<QString>(),
                          [this, prompt, title, initial]() -> std::optional<QString> {
                              QInputDialog box(m_owner);
                              box.setWindowTitle(titleOrProgram(title));
                              box.setLabelText(prompt);
                              box.setTextValue(initial);
                              // An accepted empty text comes back as an empty string, not nullopt,
                              // so a cleared field differs from cancelling.
                              if (exec(box) != QDialog::Accepted)
                                  return std::nullopt;
                              return box.textValue();
                          });
}

std::optional<QString> QtOperator::chooseOpenFile(const FileDialog &dialog)
{
    return onWindowThread(std::optional<QString>(), [this, dialog]() -> std::optional<QString> {
        QFileDialog box(m_owner, dialog.title, dialog.folder);
        box.setNameFilters(FileDialogRules::qtNameFilters(dialog.filters));
        box.setOption(QFileDialog::HideNameFilterDetails); // shows the entries' own texts
        box.setAcceptMode(QFileDialog::AcceptOpen);
        // The name of a file that does not exist is accepted; opening it then fails visibly.
        box.setFileMode(QFileDialog::AnyFile);
        // Only the first selected file is used; it goes with dialog.defaultSuffix to
        // FileDialogRules::openedFile.
        if (exec(box) != QDialog::Accepted || box.selectedFiles().isEmpty())
            return std::nullopt;
        return FileDialogRules::openedFile(box.selectedFiles().constFirst(), dialog.defaultSuffix);
    });
}

std::optional<QString> QtOperator::chooseSaveFile(const FileDialog &dialog)
{
    return onWindowThread(std::optional<QString>(), [this, dialog]() -> std::optional<QString> {
        QFileDialog box(m_owner, dialog.title, dialog.folder);
        box.setNameFilters(FileDialogRules::qtNameFilters(dialog.filters));
        box.setOption(QFileDialog::HideNameFilterDetails);
        box.setAcceptMode(QFileDialog::AcceptSave);
        box.setFileMode(QFileDialog::AnyFile);
        box.setDefaultSuffix(dialog.defaultSuffix);
        // Qt asks before replacing an existing file unless this option is on, so a false
        // confirmReplace turns that question off.
        box.setOption(QFileDialog::DontConfirmOverwrite, !dialog.confirmReplace);
        if (exec(box) != QDialog::Accepted || box.selectedFiles().isEmpty())
            return std::nullopt;
        return box.selectedFiles().constFirst();
    });
}
