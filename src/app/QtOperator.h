#pragma once

#include "core/Operator.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QWaitCondition>
#include <QWidget>

#include <atomic>

class QDialog;

// The window program's Operator: Qt message boxes, input boxes and file dialogs, owned by the
// main window. Callable from any thread: a call from a worker thread runs the dialog on the
// window thread and makes the worker wait until the operator has answered, or until the program
// ends (refuseQuestions()), whichever comes first. The worker never waits for the window thread
// in a way that the window thread's own wait for the worker could deadlock.
//
// Must outlive every worker that uses it.
class QtOperator : public QObject, public Operator
{
    Q_OBJECT
public:
    explicit QtOperator(QWidget *owner = nullptr);

    void setOwner(QWidget *owner) { m_owner = owner; }

    void tell(const QString &text, const QString &title, Icon icon) override;
    Answer ask(const QString &text, const QString &title, Icon icon,
               Answer defaultAnswer) override;
    std::optional<QString> askText(const QString &prompt, const QString &title,
                                   const QString &initial) override;
    std::optional<QString> chooseOpenFile(const FileDialog &dialog) override;
    std::optional<QString> chooseSaveFile(const FileDialog &dialog) override;

    // The program is ending: the dialog shown is closed, and every question waiting or still
    // to come is answered at once with Cancel (nothing chosen, a message not shown), so that no
    // worker waits for a window that will not answer. For good; window thread.
    void refuseQuestions();
    bool refusingQuestions() const { return m_refusing.load(); }

private:
    template <typename Result, typename Dialog>
    Result onWindowThread(Result refused, Dialog dialog);
    // Runs a dialog of this operator, remembered so that refuseQuestions() can close it.
    int exec(QDialog &dialog);

    QPointer<QWidget> m_owner;
    QList<QPointer<QDialog>> m_shown; // the dialogs open, innermost last
    std::atomic<bool> m_refusing{false};
    QMutex m_mutex;
    QWaitCondition m_answered;
};
