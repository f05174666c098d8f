#pragma once

#include "core/SettingsStore.h"
#include "core/MessageTable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Language files ("lng" + language name + ".ini") and what applying one means: the captions of
// the main window's and the context menu's items and labels, and the 21 message texts. Pure
// logic over the settings store; the windows apply the captions by control name.
// Window thread, or one thread at a time.
namespace Language {

// The window a caption belongs to.
enum class Form
{
    First,
    SysMenus,
    LineOptions, // the File menu's "Line options" dialog
};

// One row of the key table: the language file's section and key, the text used when the file
// lacks the key or leaves it empty, and the control whose caption it sets (index >= 0 names an
// item of a control array).
struct Key
{
    Form form;
    const char *control;
    int index;
    const char *section;
    const char *key;
    const char *def;
};

// The key table, in the order in which it is applied. "PPRmode" serves two items, each with
// its own default.
inline constexpr Key kKeys[] = {
    {Form::First, "Mnu_File", -1, "Menu", "File", "&File"},
    {Form::First, "mnuFileNuevo", -1, "Menu", "New", "&New"},
    {Form::First, "mnuFileAbrir", -1, "Menu", "Open", "&Open"},
    {Form::First, "mnuFileCortar", -1, "Menu", "Cut", "Cu&t"},
    {Form::First, "mnuFileCopiar", -1, "Menu", "Copy", "&Copy"},
    {Form::First, "mnuFilePegar", -1, "Menu", "Paste", "&Paste"},
    {Form::First, "mnuFileDelete", -1, "Menu", "Delete", "&Delete"},
    {Form::First, "MnuFile_Manda", -1, "Menu", "Send", "&Send"},
    {Form::First, "MnuFile_Ricevi", -1, "Menu", "Receive", "&Receive"},
    {Form::First, "MnuFile_LineOptions", -1, "Menu", "LineOptions", "Line options"},
    {Form::First, "MnuFile_Exit", -1, "Menu", "Exit", "&Exit"},
    {Form::First, "MnuFile_SepareNUM", -1, "Menu", "SepareNUM", "Sep&are NUM %%"},
    {Form::First, "mnuFileProperties", -1, "Menu", "Properties", "Propert&ies"},
    {Form::First, "Mnu_Help", -1, "Menu", "Help", "&?"},
    {Form::First, "MnuHelp_About", -1, "Menu", "About", "&About"},
    {Form::First, "MnuHelp_Readme", -1, "Menu", "Intro", "&Introduction"},
    {Form::First, "mnuPPR", -1, "Menu", "PPRmode", "&PPR Mode"},
    {Form::First, "mnuPPRactivo", -1, "Menu", "PPRmode", "&PPR &Mode"},
    {Form::First, "mnuPPRcabezero", -1, "Menu", "PPRheader", "PPR &Header"},
    {Form::First, "mnuPPRprincipal", -1, "Menu", "PPRmain", "PPR &Main"},
    {Form::First, "mnuPPRcadena", -1, "Menu", "PPRchain", "PPR &Chain"},
    {Form::First, "mnuPPRautovalue", -1, "Menu", "PPRautovalue", "PPR &Keep Values"},
    {Form::SysMenus, "mnuFileNew", -1, "Menu", "New", "&New"},
    {Form::SysMenus, "mnuFileOpen", -1, "Menu", "Open", "&Open"},
    {Form::SysMenus, "mnuFileCortar", -1, "Menu", "Cut", "Cu&t"},
    {Form::SysMenus, "mnuFileCopiar", -1, "Menu", "Copy", "&Copy"},
    {Form::SysMenus, "mnuFilePegar", -1, "Menu", "Paste", "&Paste"},
    {Form::SysMenus, "mnuFileDelete", -1, "Menu", "Delete", "&Delete"},
    {Form::SysMenus, "mnuFileSend", -1, "Menu", "Send", "&Send"},
    {Form::SysMenus, "mnuFileReceive", -1, "Menu", "Receive", "&Receive"},
    {Form::SysMenus, "mnuFileNUMsepare", -1, "Menu", "SepareNUM", "Sep&are NUM %%"},
    {Form::SysMenus, "mnuFileProperties", -1, "Menu", "Properties", "Propert&ies"},
    {Form::SysMenus, "mnuFileRename", -1, "Menu", "Rename", "Rena&me"},
    {Form::First, "PortLbl", -1, "Items", "Port", "Port"},
    {Form::First, "L_settingsLbl", -1, "Items", "LineSettings", "Line Settings"},
    {Form::First, "FileFilter_Lbl", -1, "Items", "FileFilter", "File Filter"},
    {Form::First, "CharDelayLbl", -1, "Items", "CharacterDelay", "Character Delay"},
    {Form::First, "LineDelayLbl", -1, "Items", "LineDelay", "Line Delay"},
    {Form::First, "HeaderLbl", -1, "Items", "Header", "Header"},
    {Form::First, "FooterLbl", -1, "Items", "Footer", "Footer"},
    {Form::First, "ASCII", 0, "Items", "Ascii", "ASCII"},
    {Form::First, "ASCII", 1, "Items", "Binary", "Binary"},
    {Form::First, "mnuBoxIdioma", -1, "Items", "Language", "Language"},
    {Form::LineOptions, "LineOptions", -1, "LineOptions", "Title", "Line options"},
    {Form::LineOptions, "LeaderLbl", -1, "LineOptions", "Leader", "&Leader (NULs)"},
    {Form::LineOptions, "TrailerLbl", -1, "LineOptions", "Trailer", "&Trailer (NULs)"},
    {Form::LineOptions, "StartOnXonLbl", -1, "LineOptions", "StartOnXon", "&Start on XON"},
    {Form::LineOptions, "XonLbl", -1, "LineOptions", "Xon", "&XON"},
    {Form::LineOptions, "XoffLbl", -1, "LineOptions", "Xoff", "X&OFF"},
    {Form::LineOptions, "LineEndLbl", -1, "LineOptions", "LineEnd", "Line &end"},
    {Form::LineOptions, "EndAtPercentLbl", -1, "LineOptions", "EndAtPercent", "End at &%"},
    {Form::LineOptions, "LineEnd", 0, "LineOptions", "LineEndAsRead", "as read, CR LF"},
    {Form::LineOptions, "LineEnd", 1, "LineOptions", "LineEndCrLf", "CR LF"},
    {Form::LineOptions, "LineEnd", 2, "LineOptions", "LineEndLf", "LF"},
    {Form::LineOptions, "LineEnd", 3, "LineOptions", "LineEndCr", "CR"},
};

// A caption to set: control (and item index) of a form, and its new text.
struct Caption
{
    Form form;
    QString control;
    int index;
    QString text;
};

// The result of applying a language: every caption of the key table, in its order, and the 21
// message texts.
struct Applied
{
    QList<Caption> captions;
    MessageTable messages;
};

// The current language file: "INIfile" of section "Language" of the settings file; empty when
// none has been chosen.
QString currentFile(const SettingsStore &settings);

// ApplyLanguage's reading: nothing when no language is chosen (captions and messages then stay
// as they are); else every key read from the named file, each with its default where the file
// (or the key, or its value) is missing.
std::optional<Applied> apply(const SettingsStore &settings);

// A language file's name: "lng" + language name + ".ini".
QString fileNameOf(const QString &languageName);
// A language name: the file name without its first three and its last four characters; empty
// when the name is too short to cut.
QString nameOf(const QString &fileName);

// The language files of the program's folder and of the shipped folders, matching "lng*.ini"
// without regard to case: each folder's files by name, the program's folder first; a file name
// that an earlier folder already gave is left out.
QStringList languageFiles(const ProgramFolder &folder);

// The language menu after FillLanguageMenu: the item captions (the existing ones, the first of
// them replaced, further ones added, one per language file) and which items are checked.
struct Menu
{
    QStringList captions;
    QList<bool> checked;
};

// FillLanguageMenu: existing holds the captions of the items already in the menu (item 0,
// "English", at start-up). An item is checked when its caption equals the current language's
// name exactly, letter case included.
Menu fillMenu(const SettingsStore &settings, const QStringList &existing);

// The language menu's Click on an item with that caption: stores "lng" + caption + ".ini" as
// the current language. The caller then applies the language and checks that item alone.
void choose(const SettingsStore &settings, const QString &caption);

} // namespace Language
