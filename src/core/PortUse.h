#pragma once

#include <QObject>

// Who uses the serial port in the window program: a send or receive run, or PPR mode. Only one
// of them may hold the port at a time; the menus read this when they work out which items are
// enabled, and follow changed() for the items that a change must disable at once.
// Window thread only.
class PortUse : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A send or a receive runs (from its start until its items are enabled again).
    bool transferRunning() const { return m_transfer; }
    // PPR mode is on (mnuPPRactivo carries its check mark).
    bool pprActive() const { return m_ppr; }
    // Neither a transfer nor PPR mode holds the port.
    bool idle() const { return !m_transfer && !m_ppr; }

    void setTransferRunning(bool running)
    {
        if (running == m_transfer)
            return;
        m_transfer = running;
        Q_EMIT changed();
    }
    void setPprActive(bool active)
    {
        if (active == m_ppr)
            return;
        m_ppr = active;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool m_transfer = false;
    bool m_ppr = false;
};
