/*
 * Builds the hidden holder window's file-list context menu from a table, naming each action by its
 * system name so that menuItem and setCaption can find it later through findChild. The captions
 * are built-in defaults, and setCaption replaces them one item at a time.
 */
#include "app/SysMenus.h"

#include <QAction>
#include <QMenu>

namespace {

// One table row: the object name an action gets and the caption it starts with.
struct Item
{
    const char *name;
    const char *caption; // null: a separator
};

// The items of mnuFileBox, in menu order, with their built-in captions.
constexpr Item kFileBoxItems[] = {
    {"mnuFileNew", "&Nuevo"},
    {"mnuFileOpen", "&Abrir"},
    {"mnuFileSep0", nullptr},
    {"mnuFileCortar", "Cor&tar"},
    {"mnuFileCopiar", "&Copiar"},
    {"mnuFilePegar", "&Pegar"},
    {"mnuFileDelete", "&Borrar"},
    {"mnuFileSep1", nullptr},
    {"mnuFileSend", "&Mandar"},
    {"mnuFileReceive", "&Recibir"},
    {"mnuFileSep2", nullptr},
    {"mnuFileNUMsepare", "&Separa NUM%%"},
    {"mnuFileProperties", "&Propriedades"},
    {"mnuFileRename", "&Cambiar nombre"},
};

} // namespace

SysMenus::SysMenus(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SysMenus"));
    m_fileBox = new QMenu(QStringLiteral("&FileBox"), this);
    m_fileBox->setObjectName(QStringLiteral("mnuFileBox"));
    m_fileBox->menuAction()->setObjectName(QStringLiteral("mnuFileBox"));
    // Separators are named too, so menuItem finds "mnuFileSep0" and the other separators as well
    // as the real items.
    for (const Item &item : kFileBoxItems) {
        QAction *action = item.caption ? m_fileBox->addAction(QString::fromUtf8(item.caption))
                                       : m_fileBox->addSeparator();
        action->setObjectName(QString::fromUtf8(item.name));
    }
}

QAction *SysMenus::menuItem(const QString &systemName) const
{
    return m_fileBox->findChild<QAction *>(systemName);
}

bool SysMenus::setCaption(const QString &systemName, const QString &text)
{
    QAction *item = menuItem(systemName);
    // An unknown name changes nothing and reports false.
    if (!item)
        return false;
    item->setText(text);
    return true;
}
