#pragma once

#include "core/Operator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QWidget;

// The window program's Operator: Qt message boxes, input boxes and file dialogs, owned by the
// main window. Callable from any thread: a call from a worker thread runs the dialog on the
// window thread and blocks the worker until the operator has answered.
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

private:
    template <typename F> auto onWindowThread(F &&f);

    QPointer<QWidget> m_owner;
};
