#pragma once

#include "shell/Shell.h"

#include <QAction>
#include <QDir>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include <memory>

// A shell without the main window, for command tests that need only its items, folder,
// selection and line panel: menu items and context items are made on first asking by system
// name, captions are recorded, the selection and the line panel are set by the test. The
// dialog parent is a plain hidden widget. Window thread only.
class FakeShell : public Shell
{
public:
    // The language menu starts with item 0, "English", as the main window's does.
    FakeShell() { FakeShell::addLanguageItem(QStringLiteral("English")); }

    ShellEvents &events() override { return m_events; }
    QWidget *dialogParent() override { return &m_window; }

    QAction *menuItem(const QString &systemName) const override
    {
        return item(m_menuItems, systemName);
    }
    QMenu *contextMenu() const override { return &m_contextMenu; }
    QAction *contextItem(const QString &systemName) const override
    {
        return item(m_contextItems, systemName);
    }

    bool setCaption(const QString &control, int index, const QString &text) override
    {
        captions[index < 0 ? control : QStringLiteral("%1(%2)").arg(control).arg(index)] = text;
        return true;
    }
    bool setContextCaption(const QString &systemName, const QString &text) override
    {
        contextCaptions[systemName] = text;
        return true;
    }
    QList<QAction *> languageItems() const override { return m_languageItems; }
    QAction *addLanguageItem(const QString &caption) override
    {
        QAction *item = newItem(caption);
        const int index = static_cast<int>(m_languageItems.size());
        QObject::connect(item, &QAction::triggered, &m_events,
                         [this, index] { Q_EMIT m_events.languageChosen(index); });
        m_languageItems << item;
        return item;
    }

    QString currentFolder() const override { return folder; }
    QStringList selectedPaths() const override
    {
        QStringList paths;
        for (const QString &name : selected)
            paths << QDir(folder).filePath(name);
        return paths;
    }
    QString cursorPath() const override
    {
        return cursor.isEmpty() ? QString() : QDir(folder).filePath(cursor);
    }
    void clearSelection() override { selected.clear(); }
    void refreshFileList() override { ++refreshes; }

    LinePanel linePanel() const override { return panel; }
    void setTransferEnd(const QString &text) override { transferEnd = text; }
    QList<QLineEdit *> textBoxes() const override { return {}; }

    // What the test sets and reads.
    QString folder;
    QStringList selected; // names in the folder
    QString cursor;       // name in the folder
    LinePanel panel;
    int refreshes = 0;
    QString transferEnd;
    QHash<QString, QString> captions;        // "control" or "control(index)" -> text
    QHash<QString, QString> contextCaptions; // system name -> text

private:
    QAction *newItem(const QString &text) const
    {
        auto *action = new QAction(text, &m_window);
        action->setCheckable(true);
        return action;
    }
    QAction *item(QHash<QString, QAction *> &items, const QString &systemName) const
    {
        QAction *&found = items[systemName];
        if (!found) {
            found = new QAction(systemName, &m_window);
            found->setObjectName(systemName);
        }
        return found;
    }

    mutable QWidget m_window;
    mutable QMenu m_contextMenu;
    mutable QHash<QString, QAction *> m_menuItems;
    mutable QHash<QString, QAction *> m_contextItems;
    ShellEvents m_events;
    QList<QAction *> m_languageItems;
};
