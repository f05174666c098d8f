#pragma once

#include <QString>
#include <QStringList>

// How the file dialogs read what the system gives them, kept apart from the dialogs so that it
// is tested without a window. Any thread.
namespace FileDialogRules {

// The patterns of a filter entry, the text between its last pair of brackets ("NUM Files
// (*.NUM)" has "*.NUM"), separated by ";" or blanks, as the dialog matches them: "*.*" means
// every file, also one without a dot, so it becomes "*". An entry without brackets is a pattern
// list of its own.
QStringList patterns(const QString &entry);

// The name filters a Qt file dialog is given for the system's filter entries: each entry as it
// stands, followed by its patterns in brackets ("All Files  (*.*) (*)"). The dialog matches the
// last brackets; with its filter details hidden it shows the entry's own text.
QStringList qtNameFilters(const QStringList &entries);

// The file an open dialog returns for the path the operator typed or picked. A file that exists
// as typed is taken as typed, with or without a dot in its name. A name without a dot that
// names no file gets the default suffix; where a file of that name exists with the suffix in
// other letter case ("1234.num" for "NUM"), that file is taken.
QString openedFile(const QString &chosen, const QString &defaultSuffix);

} // namespace FileDialogRules
