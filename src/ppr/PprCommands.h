#pragma once

#include "ppr/PprTemplates.h"
#include "transfer/Transfer.h"

#include <QObject>
#include <QPointer>

#include <memory>

struct AppContext;
class PprState;
class QAction;
class TransferCommands;
class ValueForm;

// The commands of the main window's menu mnuPPR: the template edit commands (mnuPPRcabezero,
// mnuPPRprincipal, mnuPPRcadena), the keep-values mark (mnuPPRautovalue) and PPR mode itself
// (mnuPPRactivo), whose check mark is the mode's state.
//
// Switch-on: the templates are read (PprState::start); the value form is built and its timer
// shows it for each job; the job run (RunJobs) goes to the TransferRunner that sends and
// receives, so one transfer holds the port at a time and one monitor shows it. Switch-off (a
// second click, the monitor's Close, the end of the program): the mark goes off, the form is
// hidden and its timer stopped, and the run is asked to stop through both its queue and the
// runner. A run that ends by itself (wrong line settings, the port not opened, Cancel in the
// restart question) switches PPR mode off the same way.
//
// The port is PPR mode's (PortUse::pprActive) from the switch-on until its run has ended, a
// moment after the mark went off; meanwhile the four send and receive items and mnuPPRactivo
// stay disabled. While a send or receive runs, mnuPPRactivo is disabled.
//
// Window thread only.
class PprCommands : public QObject
{
    Q_OBJECT
public:
    PprCommands(AppContext &ctx, TransferCommands *transfers);
    ~PprCommands() override;

    ValueForm *form() const;
    PprState &state() const { return *m_state; }
    // The run of PPR mode still holds the port.
    bool running() const { return m_running; }

    // mnuPPRcabezero, mnuPPRprincipal, mnuPPRcadena: the template, created empty when missing,
    // opened in the text editor.
    void editTemplate(TemplateKind kind);
    // Click on mnuPPRactivo.
    void toggleActive();

Q_SIGNALS:
    // The run of PPR mode has ended and the port is free.
    void runEnded(TransferResult result);

private:
    void switchOn();
    void switchOff();
    void onRunEnded(TransferResult result);
    // Opening of mnuPPR: mnuPPRautovalue is usable only while PPR mode is on.
    void onMenuAboutToShow();
    // Which of the send/receive items and mnuPPRactivo may be used now.
    void updateItems();
    bool activeMark() const;

    AppContext &m_ctx;
    QPointer<TransferCommands> m_transfers;
    // Shared with the run's worker, which uses its job queue until it has been joined.
    const std::shared_ptr<PprState> m_state;
    QPointer<ValueForm> m_form;
    QAction *m_active = nullptr;
    QAction *m_keepValues = nullptr;
    bool m_running = false;
};

// Makes the commands, wired to the PPR menu and to the transfers' runner; they live as long as
// the main window.
PprCommands *installPprCommands(AppContext &ctx, TransferCommands *transfers);
