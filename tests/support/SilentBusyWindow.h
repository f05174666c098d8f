#pragma once

#include "core/BusyIndicator.h"

// A busy indicator that shows nothing and remembers what it was asked to show.
class SilentBusyWindow : public BusyIndicator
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
