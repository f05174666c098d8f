#include "app/QtOperator.h"

#include "core/FileDialogRules.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

namespace {

QMessageBox::Icon toQt(Operator::Icon icon)
{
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
    return title.isEmpty() ? Operator::programTitle() : title;
}

} // namespace

QtOperator::QtOperator(QWidget *owner) : m_owner(owner) {}

template <typename F> auto QtOperator::onWindowThread(F &&f)
{
    using Result = decltype(f());
    if (QThread::currentThread() == thread())
        return f();
    Result result{};
    QMetaObject::invokeMethod(
        this, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

void QtOperator::tell(const QString &text, const QString &title, Icon icon)
{
    onWindowThread([&] {
        QMessageBox box(toQt(icon), titleOrProgram(title), text, QMessageBox::Ok, m_owner);
        box.exec();
        return 0;
    });
}

Operator::Answer QtOperator::ask(const QString &text, const QString &title, Icon icon,
                                 Answer defaultAnswer)
{
    return onWindowThread([&] {
        QMessageBox box(toQt(icon), titleOrProgram(title), text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_owner);
        box.setDefaultButton(defaultAnswer == Answer::Yes  ? QMessageBox::Yes
                             : defaultAnswer == Answer::No ? QMessageBox::No
                                                           : QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        switch (box.exec()) {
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
    return onWindowThread([&]() -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(m_owner, titleOrProgram(title), prompt,
                                                   QLineEdit::Normal, initial, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    });
}

std::optional<QString> QtOperator::chooseOpenFile(const FileDialog &dialog)
{
    return onWindowThread([&]() -> std::optional<QString> {
        QFileDialog box(m_owner, dialog.title, dialog.folder);
        box.setNameFilters(FileDialogRules::qtNameFilters(dialog.filters));
        box.setOption(QFileDialog::HideNameFilterDetails); // shows the entries' own texts
        box.setAcceptMode(QFileDialog::AcceptOpen);
        // The name of a file that does not exist is accepted; opening it then fails visibly.
        box.setFileMode(QFileDialog::AnyFile);
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return std::nullopt;
        return FileDialogRules::openedFile(box.selectedFiles().constFirst(), dialog.defaultSuffix);
    });
}

std::optional<QString> QtOperator::chooseSaveFile(const FileDialog &dialog)
{
    return onWindowThread([&]() -> std::optional<QString> {
        QFileDialog box(m_owner, dialog.title, dialog.folder);
        box.setNameFilters(FileDialogRules::qtNameFilters(dialog.filters));
        box.setOption(QFileDialog::HideNameFilterDetails);
        box.setAcceptMode(QFileDialog::AcceptSave);
        box.setFileMode(QFileDialog::AnyFile);
        box.setDefaultSuffix(dialog.defaultSuffix);
        box.setOption(QFileDialog::DontConfirmOverwrite, !dialog.confirmReplace);
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return std::nullopt;
        return box.selectedFiles().constFirst();
    });
}
