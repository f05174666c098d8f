#include "FakeFileSystem.h"
#include "files/FileProgressWindow.h"
#include "files/FileQuestionDialogs.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

// The progress window that runs a file operation on a worker: its Cancel, the questions of the
// worker on the window thread, and the question dialogs themselves (offscreen).
class TestFileProgressWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cancelLeavesNoHalfFile_data();
    void cancelLeavesNoHalfFile();
    void workerQuestionIsAnsweredOnTheWindowThread();
    void programEndStopsTheOperation();
    void replaceQuestionButtons_data();
    void replaceQuestionButtons();
    void deleteQuestionNamesTheFiles_data();
    void deleteQuestionNamesTheFiles();
};

namespace {

using Replace = FileQuestions::Replace;

// A file system whose second write of a copy waits until the test lets it go on, so that the
// copy is surely in its middle when Cancel is pressed.
class GatedFileSystem : public FakeFileSystem
{
public:
    QSemaphore gate;
    std::atomic_int writes{0};
    std::atomic_bool held{false}; // the second write waits at the gate
    // When set, the gate also opens once this says so (the operation was cancelled).
    std::function<bool()> opensWhen;

    Result write(int fd, const char *buffer, qint64 size) override
    {
        if (++writes == 2) {
            held = true;
            bool open = false;
            for (int slice = 0; slice < 1000 && !open; ++slice)
                open = gate.tryAcquire(1, 10) || (opensWhen && opensWhen());
            if (!open)
                return Result::fromErrno(ETIMEDOUT); // the test never opened it: fail, never hang
        }
        return FakeFileSystem::write(fd, buffer, size);
    }
};

// Questions that note the thread they are asked on.
class ThreadNotingQuestions : public ScriptedQuestions
{
public:
    QList<QThread *> threads;
    Replace confirmReplace(const QString &source, const QString &target, bool several) override
    {
        threads << QThread::currentThread();
        return ScriptedQuestions::confirmReplace(source, target, several);
    }
};

// The message box open now, if any.
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Clicks the button of the message box that will open, once it is there; notes its buttons.
void clickWhenOpen(const QString &buttonText, QStringList *buttons, QString *text)
{
    QTimer::singleShot(0, qApp, [=] {
        if (!QTest::qWaitFor([] { return openBox() != nullptr; }, 5000))
            return;
        QMessageBox *box = openBox();
        *text = box->text();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            // The platform may give the standard buttons no access key.
            const QString shown = QString(b->text()).remove(QLatin1Char('&'));
            *buttons << shown;
            if (shown == QString(buttonText).remove(QLatin1Char('&')))
                chosen = b;
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
}

} // namespace

void TestFileProgressWindow::cancelLeavesNoHalfFile_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move to another file system") << true;
}

void TestFileProgressWindow::cancelLeavesNoHalfFile()
{
    QFETCH(bool, move);
    QTemporaryDir work;
    const QString src = work.filePath("src");
    const QString dst = work.filePath("dst");
    QDir().mkpath(src);
    QDir().mkpath(dst);
    const QByteArray big(4 * 1024 * 1024, 'x'); // many pieces
    put(src + "/big", big);
    ScriptedOperator op;
    ScriptedQuestions questions;
    GatedFileSystem fs;
    fs.otherFileSystems = {dst};
    FileProgressWindow window(op, questions, fs);
    window.setShowDelay(std::chrono::milliseconds(0));
    bool appeared = false;
    connect(&window, &FileProgressWindow::appeared, &window, [&] {
        appeared = window.isVisible();
        // Cancel in the middle of the copy.
        QVERIFY(QTest::qWaitFor([&] { return fs.held.load(); }, 5000));
        window.cancelButton()->click();
        fs.gate.release();
    });

    const bool ok = window.run("Copying files", [&](FileOps &ops) {
        return move ? ops.MoveFiles({src + "/big"}, dst, FileOps::Interactive)
                    : ops.CopyFiles({src + "/big"}, dst, FileOps::Interactive);
    });

    QVERIFY(appeared);
    QVERIFY(!ok);
    QVERIFY(window.cancelled());
    QVERIFY(fs.writes >= 2);
    QCOMPARE(entries(dst), QStringList{});
    QCOMPARE(content(src + "/big"), big);
    QVERIFY(!window.isVisible());
    QVERIFY(op.messages().isEmpty());
}

void TestFileProgressWindow::workerQuestionIsAnsweredOnTheWindowThread()
{
    QTemporaryDir work;
    put(work.filePath("a"), "new");
    QDir().mkpath(work.filePath("dst"));
    put(work.filePath("dst/a"), "old");
    ScriptedOperator op;
    ThreadNotingQuestions questions;
    questions.replaceAnswers = {Replace::Replace};
    FileProgressWindow window(op, questions);
    QThread *operationThread = nullptr;

    QVERIFY(window.run("Copying files", [&](FileOps &ops) {
        operationThread = QThread::currentThread();
        return ops.CopyFiles({work.filePath("a")}, work.filePath("dst"), FileOps::Interactive);
    }));

    QVERIFY(operationThread);
    QVERIFY(operationThread != QThread::currentThread());
    QCOMPARE(questions.threads, QList<QThread *>{QThread::currentThread()});
    QCOMPARE(content(work.filePath("dst/a")), QByteArray("new"));
    QVERIFY(!window.running());
}

void TestFileProgressWindow::programEndStopsTheOperation()
{
    QTemporaryDir work;
    const QByteArray big(4 * 1024 * 1024, 'x');
    put(work.filePath("big"), big);
    QDir().mkpath(work.filePath("dst"));
    ScriptedOperator op;
    ScriptedQuestions questions;
    GatedFileSystem fs;
    FileProgressWindow window(op, questions, fs);
    window.setShowDelay(std::chrono::milliseconds(0));
    // The held write goes on only once the operation is cancelled, so the copy cannot end by
    // itself before the program's end has been seen.
    fs.opensWhen = [&window] { return window.cancelled(); };
    connect(&window, &FileProgressWindow::appeared, &window, [&] {
        QVERIFY(QTest::qWaitFor([&] { return fs.held.load(); }, 5000));
        // The main window closes: every event loop of the program is told to end.
        QCoreApplication::exit(0);
    });

    const bool ok = window.run("Copying files", [&](FileOps &ops) {
        return ops.CopyFiles({work.filePath("big")}, work.filePath("dst"), FileOps::Interactive);
    });
    // The application's loop, run once, lets the next tests' loops run again.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    QVERIFY(!ok);
    QVERIFY(window.cancelled());
    QVERIFY(!window.running());
    QCOMPARE(entries(work.filePath("dst")), QStringList{});
}

void TestFileProgressWindow::replaceQuestionButtons_data()
{
    QTest::addColumn<bool>("several");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("buttons");

    const QStringList one{"&Replace", "&Skip", "&Cancel"};
    const QStringList many{"&Replace", "Replace &all", "&Skip", "S&kip all", "&Cancel"};
    QTest::newRow("one file, replace") << false << "&Replace" << int(Replace::Replace) << one;
    QTest::newRow("one file, skip") << false << "&Skip" << int(Replace::Skip) << one;
    QTest::newRow("one file, closed") << false << "" << int(Replace::Cancel) << one;
    QTest::newRow("several, replace all")
        << true << "Replace &all" << int(Replace::ReplaceAll) << many;
    QTest::newRow("several, skip all") << true << "S&kip all" << int(Replace::SkipAll) << many;
    QTest::newRow("several, cancel") << true << "&Cancel" << int(Replace::Cancel) << many;
}

void TestFileProgressWindow::replaceQuestionButtons()
{
    QFETCH(bool, several);
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(QStringList, buttons);
    FileQuestionDialogs dialogs;
    QStringList seen;
    QString text;
    clickWhenOpen(button, &seen, &text);

    QCOMPARE(int(dialogs.confirmReplace("/a/new.nc", "/b/new.nc", several)), answer);

    seen.sort();
    for (QString &b : buttons)
        b.remove(QLatin1Char('&'));
    buttons.sort();
    QCOMPARE(seen, buttons);
    QVERIFY2(text.contains("new.nc") && text.contains("/a/new.nc"), qPrintable(text));
}

void TestFileProgressWindow::deleteQuestionNamesTheFiles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << "&Yes" << true;
    QTest::newRow("no") << "&No" << false;
}

void TestFileProgressWindow::deleteQuestionNamesTheFiles()
{
    QFETCH(QString, button);
    QFETCH(bool, answer);
    FileQuestionDialogs dialogs;
    QStringList seen;
    QString text;
    clickWhenOpen(button, &seen, &text);

    QCOMPARE(dialogs.confirmDelete({"/w/O1000.NUM", "/w/O2000.NUM"}, true), answer);

    QVERIFY2(text.contains("/w/O1000.NUM") && text.contains("/w/O2000.NUM") &&
                 text.contains("trash"),
             qPrintable(text));
}

QTEST_MAIN(TestFileProgressWindow)
#include "tst_fileprogresswindow.moc"
