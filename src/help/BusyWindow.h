#pragma once

#include <QString>

// The busy window that a long modal operation (the splitter) shows while it works. Core code
// sees only this interface; the window program implements it with the `Working` window, the
// command line and the tests with SilentBusyWindow. Call from the thread that runs the
// operation (the window thread in the window program).
class BusyWindow
{
public:
    virtual ~BusyWindow() = default;

    // Sets the caption and the label, shows the window and lets it paint once.
    virtual void show(const QString &caption, const QString &label) = 0;
    virtual void hide() = 0;
};

// A busy window that shows nothing and remembers what it was asked to show: for the command
// line (nobody to look at it) and for tests.
class SilentBusyWindow : public BusyWindow
{
public:
    void show(const QString &caption, const QString &label) override
    {
        m_caption = caption;
        m_label = label;
        m_visible = true;
        ++m_shows;
    }
    void hide() override { m_visible = false; }

    bool isVisible() const { return m_visible; }
    int shows() const { return m_shows; }
    QString caption() const { return m_caption; }
    QString label() const { return m_label; }

private:
    QString m_caption;
    QString m_label;
    bool m_visible = false;
    int m_shows = 0;
};
