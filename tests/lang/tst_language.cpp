/*
 * Tests Language, which reads the language file named by the Language/INIfile setting. It turns
 * that file into captions keyed by form, control and index, plus numbered message slots. Keys that
 * are missing or empty fall back to built-in English, and slots with no text read "System Message
 * n". Captions are cut to 126 characters, counted after decoding, and each line may be in
 * Windows-1252 or UTF-8. The tests also cover the language menu's items and check marks, the file
 * list drawn from the home and shipped folders, choose(), which stores a file name from a language
 * name, and nameOf().
 */
#include "core/IniFile.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "lang/Language.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The search is linear and returns the first caption matching all three keys. When nothing matches
// it returns a marker text, so a failed comparison shows it instead of an empty string.
QString captionOf(const Language::Applied &applied, Language::Form form, const QString &control,
                  int index)
{
    for (const Language::Caption &c : applied.captions) {
        if (c.form == form && c.control == control && c.index == index)
            return c.text;
    }
    return QStringLiteral("<no caption>");
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void apply_data();
    void apply();
    void noLanguageChosenAppliesNothing();
    void everyControlGetsItsCaptionOnce();
    void fillMenu_data();
    void fillMenu();
    void shippedFoldersAddLanguagesWithoutRepeats();
    void choosingWithoutFilesGivesTheDefaults();
    void shippedEnglishHasEveryShownMessage();
    void nameOf_data();
    void nameOf();
};

void TestLanguage::apply_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("message");

    // The forms go into the data as ints and are cast back to Language::Form in apply().
    const int first = int(Language::Form::First);
    const int sys = int(Language::Form::SysMenus);
    // Msg05 is zero-padded, and the "context menu item" row expects slot 5 to keep its default. A
    // padded key therefore does not fill a slot.
    const QByteArray italian = "[Menu]\nFile=&Archivio\nRename=Rino&mina\n[Items]\nBinary=Binario\n"
                               "[Messages]\nMsg0=Scegli il file\nMsg05=not a slot key\n";

    // The setting names a file that does not exist, yet apply() still returns a result, made of
    // the English defaults and numbered messages.
    QTest::newRow("missing file: English captions, numbered messages")
        << "" << QByteArray() << "lngNone.ini" << first << "Mnu_File" << -1 << "&File" << 0
        << "System Message 0";
    // The PPR menu and its active item have different defaults: "&PPR Mode" for the menu and "&PPR
    // &Mode" for the item.
    QTest::newRow("PPR mode default of the menu")
        << "" << QByteArray() << "lngNone.ini" << first << "mnuPPR" << -1 << "&PPR Mode" << 20
        << "System Message 20";
    QTest::newRow("PPR mode default of the active item")
        << "" << QByteArray() << "lngNone.ini" << first << "mnuPPRactivo" << -1 << "&PPR &Mode" << 7
        << "System Message 7";
    // One PPRmode key sets both mnuPPR and mnuPPRactivo, while mnuPPRcadena keeps "PPR &Chain" in
    // the third row.
    QTest::newRow("PPRmode given: the menu")
        << "lngX.ini" << QByteArray("[Menu]\nPPRmode=Modo &PPR\n") << "lngX.ini" << first
        << "mnuPPR" << -1 << "Modo &PPR" << 1 << "System Message 1";
    QTest::newRow("PPRmode given: the active item")
        << "lngX.ini" << QByteArray("[Menu]\nPPRmode=Modo &PPR\n") << "lngX.ini" << first
        << "mnuPPRactivo" << -1 << "Modo &PPR" << 1 << "System Message 1";
    QTest::newRow("PPRmode given: others keep defaults")
        << "lngX.ini" << QByteArray("[Menu]\nPPRmode=Modo &PPR\n") << "lngX.ini" << first
        << "mnuPPRcadena" << -1 << "PPR &Chain" << 1 << "System Message 1";
    // A key that is present but empty counts as missing.
    QTest::newRow("empty value gives the default")
        << "lngX.ini" << QByteArray("[Menu]\nExit=\n") << "lngX.ini" << first << "MnuFile_Exit"
        << -1 << "&Exit" << 0 << "System Message 0";
    // A value of 200 characters comes back as its first 126.
    QTest::newRow("long caption cut to 126")
        << "lngX.ini" << QByteArray("[Menu]\nSend=" + QByteArray(200, 'S') + "\n") << "lngX.ini"
        << first << "MnuFile_Manda" << -1 << QString(126, QLatin1Char('S')) << 0
        << "System Message 0";
    QTest::newRow("given caption and message")
        << "lngItaliano.ini" << italian << "lngItaliano.ini" << first << "Mnu_File" << -1
        << "&Archivio" << 0 << "Scegli il file";
    QTest::newRow("context menu item")
        << "lngItaliano.ini" << italian << "lngItaliano.ini" << sys << "mnuFileRename" << -1
        << "Rino&mina" << 5 << "System Message 5";
    // The option group's control ASCII takes its caption for index 1 from the Binary key in
    // [Items].
    QTest::newRow("item of the option group")
        << "lngItaliano.ini" << italian << "lngItaliano.ini" << first << "ASCII" << 1 << "Binario"
        << 0 << "Scegli il file";
    // This default carries no "&", unlike the other menu captions.
    QTest::newRow("language menu's caption has no access key by default")
        << "lngItaliano.ini" << italian << "lngItaliano.ini" << first << "mnuBoxIdioma" << -1
        << "Language" << 0 << "Scegli il file";
    // Language files carried over from Windows are in its code page; a file saved again in
    // UTF-8 may keep some of those lines as they were.
    const QByteArray french = "[Menu]\nProperties=Propri\xE9t\xE9s\nCut=Cou&per\n"
                              "Rename=Renommer \x93\xE0 la main\x94\n"
                              "Delete=&Supprimer \xC5\x93uvre\n"
                              "[Messages]\nMsg0=Fichier \xE0 d\xE9"
                              "couper\n";
    // Each of these rows reads one line of the same file and expects the decoded text shown in
    // that row.
    QTest::newRow("Windows-1252 file keeps its accents")
        << "lngFrancais.ini" << french << "lngFrancais.ini" << first << "mnuFileProperties" << -1
        << u"Propriétés"_qs << 0 << u"Fichier à découper"_qs;
    QTest::newRow("Windows-1252 quotes")
        << "lngFrancais.ini" << french << "lngFrancais.ini" << sys << "mnuFileRename" << -1
        << u"Renommer “à la main”"_qs << 0 << u"Fichier à découper"_qs;
    QTest::newRow("UTF-8 line among Windows-1252 lines")
        << "lngFrancais.ini" << french << "lngFrancais.ini" << first << "mnuFileDelete" << -1
        << u"&Supprimer œuvre"_qs << 0 << u"Fichier à découper"_qs;
    QTest::newRow("Windows-1252 caption cut to 126 characters")
        << "lngX.ini" << QByteArray("[Menu]\nSend=" + QByteArray(200, '\xE8') + "\n") << "lngX.ini"
        << first << "MnuFile_Manda" << -1 << u"è"_qs.repeated(126) << 0 << "System Message 0";
    // Two hundred two-byte sequences make 400 bytes, cut to 126 decoded characters. Cutting by
    // bytes would instead give 63.
    QTest::newRow("UTF-8 caption cut to 126 characters, not bytes")
        << "lngX.ini" << QByteArray("[Menu]\nSend=" + QByteArray("\xC3\xA8").repeated(200) + "\n")
        << "lngX.ini" << first << "MnuFile_Manda" << -1 << u"è"_qs.repeated(126) << 0
        << "System Message 0";
    // The setting differs from the file's name only in letter case and still finds it.
    QTest::newRow("file name matched without regard to case")
        << "lngItaliano.ini" << italian << "LNGitaliano.INI" << first << "Mnu_File" << -1
        << "&Archivio" << 0 << "Scegli il file";
}

void TestLanguage::apply()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, setting);
    QFETCH(int, form);
    QFETCH(QString, control);
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(int, slot);
    QFETCH(QString, message);
    QTemporaryDir home;
    // The settings file lives in the home folder given to ProgramFolder.
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane"));
    if (!fileName.isEmpty())
        put(home.filePath(fileName), content);
    // The setting is written even when no file is put, so the missing-file rows name a file that
    // is absent.
    settings.WriteSetting("Language", "INIfile", setting);

    const std::optional<Language::Applied> applied = Language::apply(settings);
    QVERIFY(applied);
    QCOMPARE(captionOf(*applied, Language::Form(form), control, index), caption);
    QCOMPARE(applied->messages.slot(slot), message);
}

// Apply returns nothing both when the setting is absent and when it is empty, even though a
// language file exists.
void TestLanguage::noLanguageChosenAppliesNothing()
{
    QTemporaryDir home;
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane"));
    put(home.filePath("lngEnglish.ini"), "[Menu]\nFile=&File\n");
    QVERIFY(!Language::apply(settings));
    settings.WriteSetting("Language", "INIfile", "");
    QVERIFY(!Language::apply(settings));
}

void TestLanguage::everyControlGetsItsCaptionOnce()
{
    QTemporaryDir home;
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane"));
    settings.WriteSetting("Language", "INIfile", "lngNone.ini");
    const std::optional<Language::Applied> applied = Language::apply(settings);
    QVERIFY(applied);
    QSet<QString> seen;
    for (const Language::Caption &c : applied->captions) {
        // Each caption's form, control and index form its id. A repeated id fails and prints that
        // id.
        const QString id = QStringLiteral("%1/%2/%3").arg(int(c.form)).arg(c.control).arg(c.index);
        QVERIFY2(!seen.contains(id), qPrintable(id));
        seen.insert(id);
    }
    // The separators, the context menu's parent item and the language items are not touched.
    for (const char *name : {"mnuFileBox", "mnuFileSep0", "mnuLanguage"})
        QVERIFY(!seen.contains(QStringLiteral("1/%1/-1").arg(name)));
    QVERIFY(!seen.contains(QStringLiteral("0/mnuLanguage/0")));
}

void TestLanguage::fillMenu_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<bool>>("checked");

    // In this row and the "matched without regard to case" row, the captions come out sorted by
    // name, not in the order the files were written.
    QTest::newRow("two files, the second chosen")
        << QStringList{"lngItaliano.ini", "lngEnglish.ini"} << "lngItaliano.ini"
        << QStringList{"English", "Italiano"} << QList<bool>{false, true};
    // With no files, only the given default item 0 remains, and an empty setting leaves it
    // unchecked.
    QTest::newRow("no file keeps item 0")
        << QStringList{} << "" << QStringList{"English"} << QList<bool>{false};
    // A setting of lngEnglish.ini checks the default item even though no file of that name exists.
    QTest::newRow("no file, English chosen")
        << QStringList{} << "lngEnglish.ini" << QStringList{"English"} << QList<bool>{true};
    // The check compares the setting's letter case exactly, unlike the file lookup done by
    // apply().
    QTest::newRow("check compares letter case") << QStringList{"lngEnglish.ini"} << "lngenglish.ini"
                                                << QStringList{"English"} << QList<bool>{false};
    // The first file found takes the place of the default item, so "English" is not listed.
    QTest::newRow("the first file replaces item 0")
        << QStringList{"lngDeutsch.ini"} << "" << QStringList{"Deutsch"} << QList<bool>{false};
    QTest::newRow("file names matched without regard to case")
        << QStringList{"LNGFrancais.INI", "lngEspanol.ini"} << "lngFrancais.ini"
        << QStringList{"Espanol", "Francais"} << QList<bool>{false, true};
    // Only names starting with lng and ending in .ini count. English.ini, lngX.txt and dorvane.INI
    // are skipped.
    QTest::newRow("other files are not languages")
        << QStringList{"English.ini", "lngX.txt", "dorvane.INI", "lngNorsk.ini"} << ""
        << QStringList{"Norsk"} << QList<bool>{false};
    // x.ini is shorter than the lng prefix plus .ini, so no language name can be cut from it and
    // nothing is checked.
    QTest::newRow("a setting too short to cut checks nothing")
        << QStringList{"lngEnglish.ini"} << "x.ini" << QStringList{"English"} << QList<bool>{false};
}

void TestLanguage::fillMenu()
{
    QFETCH(QStringList, files);
    QFETCH(QString, setting);
    QFETCH(QStringList, captions);
    QFETCH(QList<bool>, checked);
    QTemporaryDir home;
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane"));
    for (const QString &name : files)
        put(home.filePath(name), "[Menu]\n");
    if (!setting.isEmpty())
        settings.WriteSetting("Language", "INIfile", setting);

    // This list supplies item 0 when no language file replaces it.
    const Language::Menu menu = Language::fillMenu(settings, {QStringLiteral("English")});
    QCOMPARE(menu.captions, captions);
    QCOMPARE(menu.checked, checked);
}

void TestLanguage::shippedFoldersAddLanguagesWithoutRepeats()
{
    QTemporaryDir home;
    QTemporaryDir shipped;
    put(home.filePath("lngItaliano.ini"), "[Menu]\nFile=&Archivio\n");
    put(shipped.filePath("lngEnglish.ini"), "[Menu]\nFile=&File\n");
    put(shipped.filePath("LNGITALIANO.INI"), "[Menu]\nFile=shipped\n");
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane", {shipped.path()}));

    // The home folder's files come first, then the shipped ones. A shipped name that equals a home
    // name, ignoring case, is left out.
    QCOMPARE(Language::languageFiles(settings.folder()),
             QStringList({"lngItaliano.ini", "lngEnglish.ini"}));
    // The program's folder wins over a shipped file of the same name.
    settings.WriteSetting("Language", "INIfile", "lngItaliano.ini");
    const std::optional<Language::Applied> applied = Language::apply(settings);
    QVERIFY(applied);
    QCOMPARE(captionOf(*applied, Language::Form::First, "Mnu_File", -1),
             QStringLiteral("&Archivio"));
}

void TestLanguage::choosingWithoutFilesGivesTheDefaults()
{
    QTemporaryDir home;
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane"));
    // The language name becomes the stored file name: "English" is stored as lngEnglish.ini.
    Language::choose(settings, "English");
    // The raw INI value is read directly, to see exactly what choose() stored.
    QCOMPARE(IniFile::read(settings.folder().settingsFile(), "Language", "INIfile"),
             QByteArray("lngEnglish.ini"));
    const std::optional<Language::Applied> applied = Language::apply(settings);
    QVERIFY(applied);
    QCOMPARE(captionOf(*applied, Language::Form::First, "Mnu_File", -1), QStringLiteral("&File"));
    QCOMPARE(applied->messages.slot(0), QStringLiteral("System Message 0"));
}

void TestLanguage::shippedEnglishHasEveryShownMessage()
{
    QTemporaryDir home;
    const QString share = QStringLiteral(DORVANE_SOURCE_SHARE_DIR);
    // The shipped folder is the source tree's share folder, which the build names.
    const SettingsStore settings(ProgramFolder(home.path(), "dorvane", {share}));
    QVERIFY(Language::languageFiles(settings.folder()).contains("lngEnglish.ini"));
    Language::choose(settings, "English");
    const std::optional<Language::Applied> applied = Language::apply(settings);
    QVERIFY(applied);
    // The slots that the program shows: the splitter's texts and the rename box.
    for (int n : {0, 1, 2, 3, 4, 5, 6, 11, 12, 13, 14}) {
        const QString text = applied->messages.slot(n);
        QVERIFY2(!text.startsWith("System Message"), qPrintable(QString::number(n)));
        // Before a language is chosen the program shows the same texts.
        QCOMPARE(MessageTable().slot(n), text);
        const QByteArray raw =
            IniFile::read(share + "/lngEnglish.ini", "Messages", "Msg" + QByteArray::number(n));
        // Message values may reach kMaxValueLength, while captions below must stay strictly
        // shorter than it.
        QVERIFY2(raw.size() <= SettingsStore::kMaxValueLength, qPrintable(QString::number(n)));
    }
    for (const Language::Caption &c : applied->captions)
        QVERIFY2(c.text.size() < SettingsStore::kMaxValueLength, qPrintable(c.control));
}

void TestLanguage::nameOf_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("usual") << "lngItaliano.ini"
                           << "Italiano";
    QTest::newRow("case as listed") << "LNGfrench.INI"
                                    << "french";
    // nameOf keeps the letter case of the middle part. It gives an empty name when nothing lies
    // between the prefix and .ini, and also for a name too short to hold them.
    QTest::newRow("nothing between") << "lng.ini"
                                     << "";
    QTest::newRow("too short") << "ab"
                               << "";
}

void TestLanguage::nameOf()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QCOMPARE(Language::nameOf(file), name);
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
