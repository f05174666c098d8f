#pragma once

#include "transfer/MonitorModel.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;

// The transfer monitor, window `Trasmissione`: the log area `Picture1`, the received and
// transmitted counts, the CTS label and the Close button. It has no logic of its own: it shows
// its MonitorModel, which the running transfer updates from its own thread, refreshing at a
// human rate; its Close button hides it and so asks the transfer to stop.
//
// Lives on the window thread; the transfers reach it only through model().
class MonitorWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MonitorWindow(QWidget *parent = nullptr);

    MonitorModel &model() { return *m_model; }
    // The model, for a transfer's worker to hold: it may outlive the window.
    std::shared_ptr<MonitorModel> sharedModel() const { return m_model; }

    // Brings the widgets up to the model now (the timer does it about 30 times a second).
    void refresh();

    // The controls, for tests.
    QLabel *txBytes() const { return m_txBytes; }
    QLabel *rxBytes() const { return m_rxBytes; }
    QLabel *cts() const { return m_cts; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *logArea() const { return m_log; }

protected:
    // Closed by the window system (a key, the window manager): the same as the Close button.
    void closeEvent(QCloseEvent *event) override;

private:
    void onClose();

    const std::shared_ptr<MonitorModel> m_model;
    quint64 m_shownGeneration = ~quint64(0);
    QWidget *m_log = nullptr;
    QLabel *m_rxBytes = nullptr;
    QLabel *m_txBytes = nullptr;
    QLabel *m_cts = nullptr;
    QPushButton *m_close = nullptr;
    QTimer *m_timer = nullptr;
};
