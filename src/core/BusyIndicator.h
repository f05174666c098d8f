#pragma once

#include <QString>

// What a long modal operation (the splitter) shows while it works. Core code sees only this
// interface; the window program implements it with the `Working` window, the command line
// with a line on stderr. Call from the thread that runs the operation (the window thread in the
// window program).
class BusyIndicator
{
public:
    virtual ~BusyIndicator() = default;

    // Sets the caption and the label, shows the indicator and lets it paint once.
    virtual void show(const QString &caption, const QString &label) = 0;
    virtual void hide() = 0;
};
