#pragma once

#include <QWidget>

class QAction;
class QMenu;

// The context-menu window SysMenus: never shown, it only carries the file list's context menu
// mnuFileBox. Its items carry their system names as object names and have no shortcuts.
// Window thread only.
class SysMenus : public QWidget
{
    Q_OBJECT
public:
    explicit SysMenus(QWidget *parent = nullptr);

    QMenu *mnuFileBox() const { return m_fileBox; }
    // The item of mnuFileBox with that system name ("mnuFileSend", ...); null when none.
    QAction *menuItem(const QString &systemName) const;
    // Sets the caption of an item by system name; false when there is none.
    bool setCaption(const QString &systemName, const QString &text);

private:
    QMenu *m_fileBox = nullptr;
};
