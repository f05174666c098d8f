#pragma once

#include <QByteArray>
#include <QString>

// The desktop's trash, to the freedesktop.org rules: a file goes into the "files" folder of a
// trash with a note in its "info" folder that says where it came from and when, so that the
// desktop's file manager can put it back. The note is made first, its name claiming the name in
// the trash; then the file is renamed in. A name so long that its note's name would not fit is
// shortened inside the trash (with a number that keeps it unique); the note keeps the full path,
// so that a restore gives the file its own name back. Used by the file manager's delete and by
// everything that replaces a file the operator may want back (a reception, a split). Stateless:
// any thread.
namespace Trash {

// How a call went: error 0 is success; otherwise the errno value (or -1 where the system gives
// none) and the reason as a sentence fragment ("Permission denied").
struct Result
{
    int error = 0;
    QString reason;

    bool ok() const { return error == 0; }
};

// The user's own trash folder, for files on the file system of the user's data folder.
QString homeTrash();

// Moves path (a file, a folder or a link, not followed) into the trash that serves it: the
// user's own for the file system of the user's data folder, else the one at the top of the
// file's file system. inTrash is where it went. Fails where the trash or its note cannot be
// made: the file stays in its place.
Result moveToTrash(const QString &path, QString &inTrash);

// Takes a file that moveToTrash moved back to path, never replacing a file there, and removes
// its note.
Result putBack(const QString &inTrash, const QString &path);

// The note of a file in the trash: info/NAME.trashinfo beside its files folder.
QString noteOf(const QString &inTrash);

// The longest name a note may have on the file systems this runs on.
constexpr qsizetype kMaxNameBytes = 255;

// The name a file of that name gets inside the trash at try number attempt (1 for the first):
// the name itself, then name.2, name.3, ...; where the note's name (name + ".trashinfo") would
// be longer than maxName bytes, the name cut at a character's edge and ended by "~" and the
// number. Bytes of the file system's name.
QByteArray nameInTrash(const QByteArray &name, int attempt, qsizetype maxName = kMaxNameBytes);

} // namespace Trash
