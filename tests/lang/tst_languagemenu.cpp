#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "lang/Language.h"
#include "lang/LanguageMenu.h"
#include "shell/AppContext.h"
#include "support/FakeShell.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>

// The language menu's commands over a fake shell: the menu is filled from the language files,
// and choosing an item stores it, puts its captions on the main window's and the context
// menu's items, fills the messages and leaves that item alone checked.
class TestLanguageMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choosingALanguageAppliesIt();
};

void TestLanguageMenu::choosingALanguageAppliesIt()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    put(home.filePath("lngDeutsch.ini"), "[Menu]\r\nFile=&Datei\r\n");
    put(home.filePath("lngItaliano.ini"),
        "[Menu]\r\nFile=&Archivio\r\nNew=&Nuovo\r\n[Messages]\r\nMsg1=scritto\r\n");
    FakeShell shell;
    AppContext ctx;
    ctx.folder = ProgramFolder(home.path(), QStringLiteral("dorvane"), {});
    ctx.settings = SettingsStore(ctx.folder);
    ctx.shell = &shell;

    FillLanguageMenu(ctx);
    installLanguageCommands(ctx);
    const QList<QAction *> items = shell.languageItems();
    // One item per language file, by name; the first replaces the menu's own item 0.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QStringLiteral("Deutsch"));
    QCOMPARE(items[1]->text(), QStringLiteral("Italiano"));
    QVERIFY(!items[1]->isChecked());

    items[1]->trigger();

    QCOMPARE(Language::currentFile(ctx.settings), QStringLiteral("lngItaliano.ini"));
    QCOMPARE(shell.captions.value("Mnu_File"), QStringLiteral("&Archivio"));
    QCOMPARE(shell.captions.value("mnuFileNuevo"), QStringLiteral("&Nuovo"));
    QCOMPARE(shell.contextCaptions.value("mnuFileNew"), QStringLiteral("&Nuovo"));
    // A key the file leaves out keeps its built-in text.
    QCOMPARE(shell.captions.value("MnuFile_Exit"), QStringLiteral("&Exit"));
    QCOMPARE(ctx.messages.slot(1), QStringLiteral("scritto"));
    QVERIFY(items[1]->isChecked());
    QVERIFY(!items[0]->isChecked());
}

QTEST_MAIN(TestLanguageMenu)
#include "tst_languagemenu.moc"
