#pragma once

#include <QDialog>
#include <QStringList>

#include <chrono>
#include <functional>

// Our own small properties window of one file: name, folder, size, modified time, permissions,
// owner. Shown where no desktop file manager answers the properties call. Window thread only.
class PropertiesWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PropertiesWindow(const QString &path, QWidget *parent = nullptr);

    // The texts shown, by the name of their row ("Name", "Folder", "Size", ...).
    QString shown(const QString &row) const;
};

// Asks the desktop file manager to show its properties window for the addresses given; true
// when one took the call.
using ShowItemPropertiesCall = std::function<bool(const QStringList &uris)>;

// The desktop file manager's org.freedesktop.FileManager1.ShowItemProperties over the session
// bus, waiting at most timeout for its answer. False at once without a session bus.
bool showItemPropertiesOverDBus(
    const QStringList &uris, std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

// The properties command: the properties of the first of paths, in the desktop file manager's
// window where call succeeds, else in our own (non-modal, deleted when closed), which is
// returned. Nothing happens, and null is returned, for no paths.
PropertiesWindow *ShowProperties(const QStringList &paths, QWidget *owner,
                                 const ShowItemPropertiesCall &call);
