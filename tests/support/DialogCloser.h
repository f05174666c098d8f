#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Closes every modal dialog that is shown (a message, a file dialog), as an operator who
// cancels it, and keeps what they said. Window thread; needs a QApplication.
class DialogCloser
{
public:
    DialogCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            const auto *box = qobject_cast<QMessageBox *>(dialog);
            m_seen << (box ? box->text() : dialog->windowTitle());
            dialog->reject();
        });
        m_timer.start();
    }
    QStringList seen() const { return m_seen; }

private:
    QTimer m_timer;
    QStringList m_seen;
};
