#pragma once

#include "core/BusyIndicator.h"

#include <QWidget>

class QLabel;

// The busy window `Working`: a small tool window with one label, shown while the splitter
// works. The operator cannot close, minimise or resize it, and it has no task-bar button; only
// its user hides it. A window of its own, not owned by the main window. Window thread only.
class Working : public QWidget, public BusyIndicator
{
    Q_OBJECT
public:
    explicit Working(QWidget *parent = nullptr);

    // Sets caption and label, shows the window and lets it paint once.
    void show(const QString &caption, const QString &label) override;
    void hide() override;

    QLabel *label() const { return m_label; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_label;
};
