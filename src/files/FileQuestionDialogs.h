#pragma once

#include "files/FileOps.h"

#include <QPointer>
#include <QWidget>

// The file operations' questions as the window program asks them: a message box before a file
// is replaced (Replace, Skip, Cancel, and "for all" answers when more files follow) and before
// files are deleted, naming them. Window thread only (FileProgressWindow brings a worker's
// questions here).
class FileQuestionDialogs : public FileQuestions
{
public:
    explicit FileQuestionDialogs(QWidget *owner = nullptr) : m_owner(owner) {}

    Replace confirmReplace(const QString &source, const QString &target, bool several) override;
    bool confirmDelete(const QStringList &paths, bool toTrash) override;

private:
    QPointer<QWidget> m_owner;
};
