/*
 * Runs one FileOps operation on a worker std::thread while the window thread turns a local
 * QEventLoop, and shows the dialog only once the work outlasts the show delay. The worker's
 * FileOps is built on forwarding wrappers, so each message and question it raises is queued to the
 * window thread through onWindowThread and answered there. Progress goes through SharedProgress, a
 * mutex-guarded snapshot that the window's timer reads. The worker ends by queuing finish(), which
 * stores the result and quits the loop, and run() then joins it. Cancel, Escape and the close box
 * only set the cancel flag.
 */
#include "files/FileProgressWindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The bar counts in thousandths: a QProgressBar holds an int, files may be larger.
constexpr int kBarSteps = 1000;
constexpr int kMinimumWidth = 420;

// The operator's messages and questions of the worker, asked on the window thread.
class ForwardedOperator : public Operator
{
public:
    ForwardedOperator(FileProgressWindow &window, Operator &inner)
        : m_window(window), m_inner(inner)
    {
    }

    // Each call blocks the worker until the inner operator has answered on the window thread, so
    // the lambda may capture by reference. tell has no result, so it takes the same waiting path
    // through onWindowThread<int> with a dummy 0.
    void tell(const QString &text, const QString &title, Icon icon) override
    {
        m_window.onWindowThread<int>([&] {
            m_inner.tell(text, title, icon);
            return 0;
        });
    }
    Answer ask(const QString &text, const QString &title, Icon icon, Answer def) override
    {
        return m_window.onWindowThread<Answer>([&] { return m_inner.ask(text, title, icon, def); });
    }
    std::optional<QString> askText(const QString &prompt, const QString &title,
                                   const QString &initial) override
    {
        return m_window.onWindowThread<std::optional<QString>>(
            [&] { return m_inner.askText(prompt, title, initial); });
    }
    std::optional<QString> chooseOpenFile(const FileDialog &dialog) override
    {
        return m_window.onWindowThread<std::optional<QString>>(
            [&] { return m_inner.chooseOpenFile(dialog); });
    }
    std::optional<QString> chooseSaveFile(const FileDialog &dialog) override
    {
        return m_window.onWindowThread<std::optional<QString>>(
            [&] { return m_inner.chooseSaveFile(dialog); });
    }

private:
    FileProgressWindow &m_window;
    Operator &m_inner;
};

// Replace and delete questions from the worker, put to the given questions on the window thread
// while the worker waits for the answer.
class ForwardedQuestions : public FileQuestions
{
public:
    ForwardedQuestions(FileProgressWindow &window, FileQuestions &inner)
        : m_window(window), m_inner(inner)
    {
    }

    Replace confirmReplace(const QString &source, const QString &target, bool several) override
    {
        return m_window.onWindowThread<Replace>(
            [&] { return m_inner.confirmReplace(source, target, several); });
    }
    bool confirmDelete(const QStringList &paths, bool toTrash) override
    {
        return m_window.onWindowThread<bool>([&] { return m_inner.confirmDelete(paths, toTrash); });
    }

private:
    FileProgressWindow &m_window;
    FileQuestions &m_inner;
};

} // namespace

// The worker's latest figures, taken by the window at its own pace.
class FileProgressWindow::SharedProgress : public FileProgress
{
public:
    // Stores only the latest figures. Figures that the window never read are overwritten, since
    // the window shows the current state, not each step.
    void report(const State &state) override
    {
        QMutexLocker lock(&m_mutex);
        m_state = state;
    }
    State state() const
    {
        QMutexLocker lock(&m_mutex);
        return m_state;
    }
    // Clears the cancel flag and the figures before each run, so a cancel from the last run does
    // not stop this one and no old counts are shown.
    void start()
    {
        reset();
        QMutexLocker lock(&m_mutex);
        m_state = {};
    }

private:
    mutable QMutex m_mutex;
    State m_state;
};

FileProgressWindow::FileProgressWindow(Operator &op, FileQuestions &questions, FileSystem &fs,
                                       QWidget *parent)
    : QDialog(parent), m_operator(op), m_questions(questions), m_fs(fs),
      m_progress(std::make_unique<SharedProgress>())
{
    setObjectName(QStringLiteral("FileProgress"));
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(kMinimumWidth);
    auto *layout = new QVBoxLayout(this);
    m_what = new QLabel(this);
    m_what->setObjectName(QStringLiteral("What"));
    m_what->setTextFormat(Qt::PlainText);
    m_what->setWordWrap(true);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("Count"));
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, kBarSteps);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    // A key typed before the window appeared must not reach its button.
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    layout->addWidget(m_what);
    layout->addWidget(m_bar);
    layout->addWidget(m_count);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    // During a run, Cancel only asks the work to stop (see reject).
    connect(m_cancel, &QPushButton::clicked, this, &FileProgressWindow::reject);

    m_refresh = new QTimer(this);
    m_refresh->setInterval(kRefreshInterval);
    connect(m_refresh, &QTimer::timeout, this, &FileProgressWindow::refresh);
}

FileProgressWindow::~FileProgressWindow()
{
    // run() joins before it returns; this only covers a window destroyed inside its own run.
    if (m_worker.joinable()) {
        m_progress->cancel();
        m_worker.join();
    }
}

bool FileProgressWindow::cancelled() const
{
    return m_progress->cancelled();
}

bool FileProgressWindow::run(const QString &title, const Operation &operation)
{
    // The local loops below dispatch events, so run can be re-entered from one of them; such a
    // second call is refused.
    if (m_running)
        return false;
    m_running = true;
    m_done = false;
    m_result = false;
    m_progress->start();
    setWindowTitle(title);
    m_cancel->setEnabled(true);
    refresh();

    QEventLoop loop;
    m_loop = &loop;
    // operation is captured by copy. The wrappers and FileOps live on the worker's stack and end
    // with it. The result reaches finish through a queued call, so m_done and m_loop are only
    // touched on the window thread.
    m_worker = std::thread([this, operation] {
        ForwardedOperator op(*this, m_operator);
        ForwardedQuestions questions(*this, m_questions);
        FileOps ops(op, questions, m_fs);
        ops.setProgress(m_progress.get());
        const bool result = operation(ops);
        QMetaObject::invokeMethod(
            this, [this, result] { finish(result); }, Qt::QueuedConnection);
    });

    // A short operation ends unseen; input meanwhile waits until it has ended.
    bool appearDue = false;
    // The first loop excludes user input, so keys and clicks wait until the work has ended or the
    // window has appeared. The loop ends through finish (m_done), this timer (appearDue), or the
    // program quitting.
    QTimer appear;
    appear.setSingleShot(true);
    connect(&appear, &QTimer::timeout, &loop, [&loop, &appearDue] {
        appearDue = true;
        loop.quit();
    });
    appear.start(m_showDelay);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    appear.stop();
    // The loop also ends when the program ends (all its loops are told to exit).
    bool ending = !m_done && !appearDue;
    if (!m_done && !ending) {
        refresh();
        show();
        m_refresh->start();
        Q_EMIT appeared();
        // Unlike the first loop, this one takes user input, so Cancel can be pressed.
        loop.exec();
        ending = !m_done;
        m_refresh->stop();
        hide();
    }
    if (ending) {
        // No loop runs any more: stop the work and wait for the worker's end, still answering
        // its calls (the dialogs of an ending program answer at once).
        m_progress->cancel();
        // Events must still be processed: queued onWindowThread calls and finish run only here.
        // Without this the worker could block for good and the join would hang.
        while (!m_done)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    m_loop = nullptr;
    // finish was queued as the worker's last act, so the join returns promptly.
    m_worker.join();
    m_running = false;
    return m_result;
}

void FileProgressWindow::finish(bool result)
{
    m_result = result;
    m_done = true;
    if (m_loop)
        m_loop->quit();
}

void FileProgressWindow::refresh()
{
    const FileProgress::State state = m_progress->state();
    m_what->setText(state.current.isEmpty() ? windowTitle()
                                            : QDir::toNativeSeparators(state.current));
    m_count->setText(QStringLiteral("%1 of %2 files").arg(state.filesDone).arg(state.files));
    // Bytes are preferred. With no bytes counted, the file count is used: 2 of 8 gives 0.25, which
    // puts the bar at 250. qBound keeps an overshoot at full.
    const double done = state.bytes > 0   ? double(state.bytesDone) / double(state.bytes)
                        : state.files > 0 ? double(state.filesDone) / double(state.files)
                                          : 0.0;
    m_bar->setValue(int(qBound(0.0, done, 1.0) * kBarSteps));
}

void FileProgressWindow::reject()
{
    // Outside a run, Escape closes as a normal dialog would. During a run the window stays until
    // finish quits the loop.
    if (!m_running) {
        QDialog::reject();
        return;
    }
    m_progress->cancel();
    m_cancel->setEnabled(false);
    m_what->setText(QStringLiteral("Stopping…"));
}

void FileProgressWindow::closeEvent(QCloseEvent *event)
{
    // Closing is refused while running and turns into a cancel instead.
    if (m_running) {
        reject();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
