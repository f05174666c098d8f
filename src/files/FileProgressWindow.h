#pragma once

#include "core/Operator.h"
#include "files/FileOps.h"

#include <QDialog>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The progress window of the file operations. run() carries out one FileOps operation on a
// worker thread while the window thread goes on handling its events in a local loop; the window
// appears only when the work lasts longer than a moment, shows the file and the bytes done, and
// its Cancel stops the operation at its next check (FileOps leaves no half file behind). The
// questions and messages of the operation are asked on the window thread with the questions and
// the operator given, while the worker waits for the answer. The worker is joined before run()
// returns. Window thread only.
class FileProgressWindow : public QDialog
{
    Q_OBJECT
public:
    using Operation = std::function<bool(FileOps &)>;
    // How long an operation runs before the window appears.
    static constexpr std::chrono::milliseconds kShowDelay{500};
    // How often the figures shown are refreshed: a human rate.
    static constexpr std::chrono::milliseconds kRefreshInterval{33};

    // op and questions are called on the window thread only; they and fs outlive the window.
    FileProgressWindow(Operator &op, FileQuestions &questions,
                       FileSystem &fs = FileSystem::system(), QWidget *parent = nullptr);
    ~FileProgressWindow() override;

    void setShowDelay(std::chrono::milliseconds delay) { m_showDelay = delay; }

    // Runs operation on the worker and returns its result once it has ended. Returns false at
    // once, running nothing, while another operation of this window runs.
    bool run(const QString &title, const Operation &operation);
    bool running() const { return m_running; }
    // Whether the last run was cancelled by the operator.
    bool cancelled() const;

    QPushButton *cancelButton() const { return m_cancel; }

    // Calls call on the window thread and returns its result; from the window thread it is
    // called at once, from the worker it waits until the window thread has run it.
    template <typename Result> Result onWindowThread(const std::function<Result()> &call);

Q_SIGNALS:
    // The window has appeared for a run that lasts.
    void appeared();

protected:
    // Escape and the close button mean Cancel; the window goes when the operation has stopped.
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    class SharedProgress;

    void refresh();
    void finish(bool result);

    Operator &m_operator;
    FileQuestions &m_questions;
    FileSystem &m_fs;
    std::unique_ptr<SharedProgress> m_progress;
    std::chrono::milliseconds m_showDelay = kShowDelay;

    QLabel *m_what = nullptr;
    QLabel *m_count = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    QTimer *m_refresh = nullptr;

    std::thread m_worker;
    QEventLoop *m_loop = nullptr;
    bool m_running = false;
    bool m_done = false;
    bool m_result = false;

    QMutex m_mutex;
    QWaitCondition m_answered;
};

template <typename Result>
Result FileProgressWindow::onWindowThread(const std::function<Result()> &call)
{
    if (QThread::currentThread() == thread())
        return call();
    struct Answer
    {
        Result value{};
        bool given = false;
    };
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        this,
        [this, answer, call] {
            Result value = call();
            QMutexLocker lock(&m_mutex);
            answer->value = std::move(value);
            answer->given = true;
            m_answered.wakeAll();
        },
        Qt::QueuedConnection);
    // The window thread runs its loop until this worker has ended, so the call is always run.
    QMutexLocker lock(&m_mutex);
    while (!answer->given)
        m_answered.wait(&m_mutex);
    return answer->value;
}
