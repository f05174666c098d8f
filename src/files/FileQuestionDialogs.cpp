/*
 * Asks the file operations' two questions with modal message boxes parented to the owner window.
 * confirmReplace turns the button clicked into a Replace answer, and confirmDelete turns it into
 * yes or no. Each box runs its own event loop through exec() and is gone when the method returns.
 */
#include "files/FileQuestionDialogs.h"

#include <QMessageBox>
#include <QPushButton>

FileQuestions::Replace FileQuestionDialogs::confirmReplace(const QString &source,
                                                           const QString &target, bool several)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Replace file"),
                    replaceText(source, target), QMessageBox::NoButton, m_owner);
    QPushButton *replace = box.addButton(QStringLiteral("&Replace"), QMessageBox::YesRole);
    QPushButton *replaceAll = nullptr;
    QPushButton *skipAll = nullptr;
    // The "for all" buttons exist only when more files follow; otherwise their pointers stay null.
    if (several)
        replaceAll = box.addButton(QStringLiteral("Replace &all"), QMessageBox::YesRole);
    QPushButton *skip = box.addButton(QStringLiteral("&Skip"), QMessageBox::NoRole);
    if (several)
        skipAll = box.addButton(QStringLiteral("S&kip all"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    // Enter keeps the file that is there.
    box.setDefaultButton(skip);
    box.setEscapeButton(cancel);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    if (clicked == replace)
        return Replace::Replace;
    // Checking the pointer first keeps a null clicked button from matching an absent "Replace all"
    // button.
    if (replaceAll && clicked == replaceAll)
        return Replace::ReplaceAll;
    if (clicked == skip)
        return Replace::Skip;
    if (skipAll && clicked == skipAll)
        return Replace::SkipAll;
    // The Cancel button, which Escape also clicks, and anything that matched no button above end
    // up here.
    return Replace::Cancel;
}

bool FileQuestionDialogs::confirmDelete(const QStringList &paths, bool toTrash)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete files"),
                    deleteText(paths, toTrash), QMessageBox::Yes | QMessageBox::No, m_owner);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
