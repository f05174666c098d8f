/*
 * Lists, reads, stores and restores the versions of a program kept in a folder and its Backup
 * subfolder. The folder's journal supplies each file's stored time, source, SHA-256 and sends.
 * programHistory replays the journal to learn which entry the bytes now in each file came from,
 * following the backups each store names, then lists the current file and the stamped backups
 * newest first. Stores and restores go through storeProgramVersion, which writes the file and
 * appends a Stored entry. When a machine punches a program back, noteMachineChange finds the last
 * matching send, compares the sent bytes with the punched ones and journals a Changed entry;
 * unseenChanges replays Changed and Seen entries to list the changes not yet opened.
 */
#include "serve/ProgramHistory.h"

#include "core/FileName.h"
#include "serve/ProgramCompare.h"
#include "serve/ServeConfig.h"
#include "serve/StoreQueue.h"
#include "transfer/BlockRestart.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

namespace {

// The subfolder of the program folder that holds earlier versions, each named NAME.STAMP.
const QLatin1String kBackup("Backup");
// How long the comparison of a program punched back may take on the store queue's thread.
constexpr std::chrono::milliseconds kChangeCompareLimit{500};

bool isStamp(const QString &id)
{
    // Eight digits, a dash, six digits, then optionally a dash and a number from 1 to nine digits
    // with no leading zero. "12345678-123456-2" matches, "12345678-123456-0" does not, and the
    // suffix always fits toInt.
    static const QRegularExpression stamp(QStringLiteral("^\\d{8}-\\d{6}(-[1-9]\\d{0,8})?$"));
    return stamp.match(id).hasMatch();
}

// Newer first: by the time in the stamp, then by the number after it ("-2" after none).
bool newerStamp(const QString &a, const QString &b)
{
    // The first 15 characters are the fixed-width time part, so comparing them as text orders them
    // as numbers would.
    const QString timeA = a.left(15);
    const QString timeB = b.left(15);
    if (timeA != timeB)
        return timeA > timeB;
    // mid(16) skips the dash after the time. A stamp with no suffix counts as 1, so "X-2" sorts
    // before "X".
    const int nA = a.size() > 15 ? a.mid(16).toInt() : 1;
    const int nB = b.size() > 15 ? b.mid(16).toInt() : 1;
    return nA > nB;
}

struct FileFacts
{
    qint64 size = 0;
    QDateTime modified;
};

std::optional<FileFacts> regularFile(const QString &path)
{
    struct stat st
    {
    };
    // A missing file, a directory or a failing stat all give nullopt. The modified time keeps
    // whole seconds only.
    if (::stat(FileName::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileFacts{qint64(st.st_size), QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)};
}

QString relativeTo(const QString &folder, const QString &path)
{
    const QString prefix = QDir(folder).path() + QLatin1Char('/');
    // A path inside folder becomes relative to it; any other path comes back unchanged.
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

QString fileNameOf(const QString &path)
{
    // With no slash, lastIndexOf gives -1 and the whole path is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What the journal knows of one file of the program.
struct Known
{
    // The Stored entry that put the bytes now in this file; empty when the journal knows none.
    std::optional<JournalEntry> stored;
    // Sends journaled for this file while it held those bytes; they move with it when a store
    // turns it into a backup.
    QList<JournalEntry> sends;
};

// The name without the machine's extension, for comparing what was asked for ("O1000") with
// what was punched ("O1000.NUM").
QString withoutExtension(const QString &name, const QString &extension)
{
    const QString dotted = QLatin1Char('.') + extension;
    // The extension is stripped only when it is not empty, and without regard to case: with "NUM",
    // "O1000.num" gives "O1000", and "O1000" stays as it is.
    return !extension.isEmpty() && name.endsWith(dotted, Qt::CaseInsensitive)
               ? name.left(name.size() - dotted.size())
               : name;
}

// The bytes that went out in a send from block (the lines a restart passes on), or the whole
// file.
bool sentBytes(const QString &path, const QString &fromBlock, QByteArray *bytes, QString *error)
{
    if (!readVersion(path, bytes, error))
        return false;
    if (fromBlock.isEmpty())
        return true;
    // fromBlock is the journal's "N<block>" text, so mid(1) drops the N before the number is
    // parsed.
    const std::optional<BlockRestart> restart =
        planBlockRestart(path, fromBlock.mid(1).toLongLong(), error);
    if (!restart)
        return false;
    QByteArray kept;
    qsizetype index = 0;
    // Lines are split on LF only and keep their line end; a last line with no LF runs to the end.
    // Each line is kept when restart->keeps accepts its 0-based index.
    for (qsizetype from = 0; from < bytes->size(); ++index) {
        qsizetype end = bytes->indexOf('\n', from);
        end = end < 0 ? bytes->size() : end + 1;
        if (restart->keeps(index))
            kept += bytes->mid(from, end - from);
        from = end;
    }
    *bytes = kept;
    return true;
}

std::optional<MachineChange> changeOf(const JournalEntry &e, const QString &folder)
{
    // extra: the sent version's SHA-256, the lines added, removed, and the name it was sent as.
    const QStringList parts = e.extra.split(QLatin1Char(' '));
    // An extra with fewer than four fields gives no change.
    if (parts.size() < 4)
        return std::nullopt;
    MachineChange c;
    c.machine = e.machine;
    c.name = e.name;
    c.folder = folder;
    c.time = e.time;
    c.storedSha256 = e.sha256;
    c.sentSha256 = parts[0].toLatin1();
    c.added = parts[1].toLongLong();
    c.removed = parts[2].toLongLong();
    // The sent name is everything from the fourth field on, joined back with spaces, so a name
    // that holds spaces comes back whole. An added or removed count of -1 comes back as -1.
    c.sentName = parts.mid(3).join(QLatin1Char(' '));
    return c;
}

// The path of the version of name in folder whose SHA-256 is sha; empty when none is.
QString versionWithSha(const QString &folder, const QString &name, const QByteArray &sha)
{
    // Versions come current first, then backups newest first, so the newest file with that hash
    // wins.
    const QList<ProgramVersion> versions = programHistory(folder, name).versions;
    for (const ProgramVersion &v : versions) {
        if (v.sha256 == sha)
            return v.path;
    }
    // A version the journal has no store of (one older than the journal) is known by its bytes.
    for (const ProgramVersion &v : versions) {
        // Only versions with no journaled hash are hashed here.
        if (v.sha256.isEmpty() && fileSha256(v.path) == sha)
            return v.path;
    }
    return {};
}

} // namespace

ProgramHistoryList programHistory(const QString &folder, const QString &name)
{
    ProgramHistoryList r;
    // When the journal cannot be read, its reason goes into r.error. The files are still listed,
    // just without what the journal would add.
    const QList<JournalEntry> entries = readJournal(folder, &r.error);
    // The journal replayed: which file holds which version now. A store moves the version that
    // was current to the backup it names.
    QHash<QString, Known> at;
    for (const JournalEntry &e : entries) {
        if (e.name != name)
            continue;
        if (e.kind == JournalKind::Stored) {
            // Example: storing O1 with extra "Backup/O1.S" moves O1's earlier Known, with its
            // stored entry and sends, to Backup/O1.S, and O1 starts again with this entry and no
            // sends.
            Known was = at.take(e.file);
            // An empty extra means the store made no backup, so the earlier Known is dropped.
            if (!e.extra.isEmpty())
                at.insert(e.extra, was);
            at.insert(e.file, Known{e, {}});
        } else if (e.kind == JournalKind::Sent) {
            // A send of a file the journal never stored still gets a Known that holds only sends.
            at[e.file].sends << e;
        }
    }
    auto version = [&](const QString &id, const QString &file) -> std::optional<ProgramVersion> {
        const QString path = QDir(folder).filePath(file);
        const std::optional<FileFacts> facts = regularFile(path);
        // Files that are gone or are not regular files are left out, even when the journal names
        // them.
        if (!facts)
            return std::nullopt;
        ProgramVersion v;
        v.id = id;
        v.path = path;
        v.file = file;
        v.time = facts->modified;
        v.size = facts->size;
        const Known known = at.value(file);
        v.sends = known.sends;
        // The current file is checked against the journal: one changed by hand since is a
        // version the journal does not know.
        const bool current = id == QLatin1String(kCurrentVersion);
        // Only the current file is hashed. A backup takes the journal's hash when its size
        // matches.
        const QByteArray sha = current ? fileSha256(path) : QByteArray();
        // Journal facts apply when the size matches and, for the current file, the hash matches
        // too. Otherwise the file's modified time stands, and the hash is the computed one, or
        // empty for a backup.
        if (known.stored && known.stored->size == v.size &&
            (!current || known.stored->sha256 == sha)) {
            v.time = known.stored->time;
            v.sha256 = known.stored->sha256;
            v.source = known.stored->source;
        } else {
            v.sha256 = sha;
        }
        // The sends of the current file are those of its very bytes.
        if (current) {
            // Example: O1 is sent, edited by hand and sent again. Only the second send's hash
            // matches the current bytes, so only that send stays.
            v.sends.removeIf([&](const JournalEntry &send) { return send.sha256 != sha; });
        }
        return v;
    };
    if (std::optional<ProgramVersion> v = version(QLatin1String(kCurrentVersion), name))
        r.versions << *v;
    // Backups of name are files named name.STAMP. Other names, or a missing Backup folder
    // (value_or gives an empty list), are skipped.
    const QString prefix = name + QLatin1Char('.');
    QStringList stamps;
    const QStringList backups =
        FileName::entries(QDir(folder).filePath(kBackup)).value_or(QStringList());
    for (const QString &n : backups) {
        if (n.startsWith(prefix) && isStamp(n.mid(prefix.size())))
            stamps << n.mid(prefix.size());
    }
    std::sort(stamps.begin(), stamps.end(), newerStamp);
    for (const QString &stamp : std::as_const(stamps)) {
        if (std::optional<ProgramVersion> v =
                version(stamp, kBackup + QLatin1Char('/') + prefix + stamp))
            r.versions << *v;
    }
    return r;
}

QString versionPath(const QString &folder, const QString &name, const QString &id, QString *error)
{
    QString path;
    // Only the current-version id or a stamp is joined into a path; any other id, such as "../x",
    // gets the error.
    if (id == QLatin1String(kCurrentVersion))
        path = QDir(folder).filePath(name);
    else if (isStamp(id))
        path = QDir(folder).filePath(kBackup + QLatin1Char('/') + name + QLatin1Char('.') + id);
    if (path.isEmpty() || !regularFile(path)) {
        *error = QStringLiteral("%1 has no version %2").arg(FileName::shown(name), id);
        return {};
    }
    return path;
}

bool readVersion(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file;
    // openToRead answers null on success, empty when the file is not there, and its reason
    // otherwise.
    const QString why = openToRead(file, path);
    if (!why.isNull()) {
        *error = why.isEmpty() ? QStringLiteral("%1 is not there").arg(path) : why;
        return false;
    }
    *bytes = file.readAll();
    // The device error tells a partial readAll from a whole one.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

StoreResult storeProgramVersion(const ReceivedBytes &source, const QString &folder,
                                const QString &name, const QDateTime &now,
                                const QString &sourceText, const QString &machine,
                                QString *journalError)
{
    // A failed store returns at once, with no journal entry.
    const StoreResult stored = storeReceived(source, folder, name, now);
    if (!stored.error.isEmpty())
        return stored;
    JournalEntry e;
    // The entry's time is the clock at journaling; now is only passed to storeReceived.
    e.time = QDateTime::currentDateTime();
    e.kind = JournalKind::Stored;
    e.name = name;
    e.file = relativeTo(folder, stored.target);
    const std::optional<FileFacts> facts = regularFile(stored.target);
    // A size of -1 records a target that stat could not see.
    e.size = facts ? facts->size : -1;
    QString why;
    e.sha256 = fileSha256(stored.target, &why);
    e.source = sourceText;
    e.machine = machine;
    // extra names the backup this store made, relative to folder. programHistory uses it to move
    // the earlier version's journal facts there.
    e.extra = stored.backup.isEmpty() ? QString() : relativeTo(folder, stored.backup);
    // When hashing fails, no entry is appended and the hashing reason is reported instead; the
    // stored file stays either way.
    if (why.isEmpty())
        why = appendJournal(folder, e);
    // journalError may be null.
    if (journalError)
        *journalError = why;
    return stored;
}

StoreResult restoreVersion(StoreQueue &store, const QString &folder, const QString &name,
                           const QString &id, QString *journalError)
{
    StoreResult r;
    if (id == QLatin1String(kCurrentVersion)) {
        // Restoring the current version onto itself is refused.
        r.error = QStringLiteral("%1 is the current version already").arg(FileName::shown(name));
        return r;
    }
    const QString path = versionPath(folder, name, id, &r.error);
    if (path.isEmpty())
        return r;
    // The store runs through store.runAndWait, and the lambda writes r by reference. The machine
    // is left empty, so the entry names no machine.
    store.runAndWait([&] {
        r = storeProgramVersion(ReceivedBytes(path), folder, name, QDateTime::currentDateTime(),
                                QStringLiteral("restored from %1").arg(id), QString(),
                                journalError);
    });
    return r;
}

std::optional<JournalEntry> sendEntry(const QString &folder, const QString &path,
                                      const QString &machine, std::optional<qint64> fromBlock,
                                      QString *error)
{
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.kind = JournalKind::Sent;
    e.name = fileNameOf(path);
    e.file = relativeTo(folder, path);
    const std::optional<FileFacts> facts = regularFile(path);
    e.size = facts ? facts->size : -1;
    // A file that cannot be hashed gives no entry; error holds fileSha256's reason.
    e.sha256 = fileSha256(path, error);
    if (e.sha256.isEmpty())
        return std::nullopt;
    e.source = QStringLiteral("sent to %1").arg(machine);
    if (fromBlock) {
        // The block is kept as "N<block>", which sentBytes reads back by dropping the N.
        e.extra = QStringLiteral("N%1").arg(*fromBlock);
        e.source += QStringLiteral(" from block ") + e.extra;
    }
    e.machine = machine;
    return e;
}

QString journalSend(const QString &folder, const QString &path, const QString &machine,
                    std::optional<qint64> fromBlock)
{
    QString why;
    const std::optional<JournalEntry> e = sendEntry(folder, path, machine, fromBlock, &why);
    // Empty when journaled; otherwise the append's reason, or the hashing reason when no entry
    // could be made.
    return e ? appendJournal(folder, *e) : why;
}

std::optional<MachineChange> noteMachineChange(const QString &sentFolder,
                                               const QString &storedFolder,
                                               const QString &storedPath, const QString &machine,
                                               const QString &extension, QString *journalError)
{
    const QString storedName = fileNameOf(storedPath);
    // The punched file and the sends are compared by name without the extension, ignoring case, so
    // punched "O1000.NUM" matches a send of "O1000".
    const QString asked = withoutExtension(storedName, extension);
    const QList<JournalEntry> entries = readJournal(sentFolder, journalError);
    // Searching from the journal's end finds the latest send of that program to this machine.
    auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const JournalEntry &e) {
        return e.kind == JournalKind::Sent &&
               e.machine.compare(machine, Qt::CaseInsensitive) == 0 &&
               withoutExtension(e.name, extension).compare(asked, Qt::CaseInsensitive) == 0;
    });
    if (last == entries.rend())
        return std::nullopt;
    // The send's hash picks whichever file now holds those bytes, the current one or a backup.
    const QString sentPath = versionWithSha(sentFolder, last->name, last->sha256);
    if (sentPath.isEmpty())
        return std::nullopt; // the version sent is no longer there to compare with
    QByteArray sent;
    QByteArray punched;
    QString why;
    // A send from a block is compared only with the lines that actually went out.
    if (!sentBytes(sentPath, last->extra, &sent, &why) ||
        !readVersion(storedPath, &punched, &why)) {
        if (journalError)
            *journalError = why;
        return std::nullopt;
    }
    // On the store queue's thread: a shorter bound than a comparison someone waits for.
    CompareOptions options;
    options.timeLimit = kChangeCompareLimit;
    // sent is the old side and punched the new one, so added counts lines the machine added.
    const Comparison c = compareVersions(sent, punched, options);
    if (c.outcome == CompareOutcome::Same)
        return std::nullopt;
    MachineChange change;
    change.machine = machine;
    change.name = storedName;
    change.folder = storedFolder;
    change.time = QDateTime::currentDateTime();
    // -1 marks a change too large to count; changeOf and machineChangeText carry it through.
    change.added = c.outcome == CompareOutcome::TooDifferent ? -1 : c.added;
    change.removed = c.outcome == CompareOutcome::TooDifferent ? -1 : c.removed;
    change.storedSha256 = fileSha256(storedPath);
    change.sentSha256 = last->sha256;
    change.sentName = last->name;
    JournalEntry e;
    e.time = change.time;
    e.kind = JournalKind::Changed;
    e.name = storedName;
    e.file = relativeTo(storedFolder, storedPath);
    e.size = punched.size();
    e.sha256 = change.storedSha256;
    e.source = machineChangeText(change);
    e.machine = machine;
    // Fields in order: sent hash, added, removed, sent name, which changeOf reads back. The name
    // goes last because it may hold spaces.
    e.extra = QStringLiteral("%1 %2 %3 %4")
                  .arg(QString::fromLatin1(change.sentSha256))
                  .arg(change.added)
                  .arg(change.removed)
                  .arg(change.sentName);
    // A failed append is reported, but the change is still returned. journalError keeps
    // readJournal's reason unless the append fails.
    const QString appended = appendJournal(storedFolder, e);
    if (journalError && !appended.isEmpty())
        *journalError = appended;
    return change;
}

QList<MachineChange> unseenChanges(const QString &folder, const QString &machine)
{
    QList<MachineChange> changes;
    // Entries are replayed in journal order, and only those of this machine count, compared
    // without regard to case.
    for (const JournalEntry &e : readJournal(folder)) {
        if (e.machine.compare(machine, Qt::CaseInsensitive) != 0)
            continue;
        if (e.kind == JournalKind::Changed) {
            if (std::optional<MachineChange> c = changeOf(e, folder)) {
                // A later change of a name replaces the earlier one and goes last, which keeps the
                // list oldest first with one change per name.
                changes.removeIf([&](const MachineChange &o) { return o.name == c->name; });
                changes << *c;
            }
        } else if (e.kind == JournalKind::Seen) {
            // A Seen entry clears a change only when it names the same stored hash, so a change
            // punched after the look stays.
            changes.removeIf([&](const MachineChange &o) {
                return o.name == e.name && o.storedSha256 == e.extra.toLatin1();
            });
        }
    }
    return changes;
}

QString markChangeSeen(const MachineChange &change)
{
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.kind = JournalKind::Seen;
    e.name = change.name;
    e.file = change.name;
    e.size = 0;
    e.source = QStringLiteral("comparison opened");
    e.machine = change.machine;
    // The stored hash goes in extra, so unseenChanges clears only this very change.
    e.extra = QString::fromLatin1(change.storedSha256);
    return appendJournal(change.folder, e);
}

ChangeVersions changeVersions(const MachineChange &change, const QString &sentFolder)
{
    // The sent side is looked up by its sent name in the send folder, and the punched side in the
    // change's own folder. Either path is empty when its bytes are gone.
    return {versionWithSha(sentFolder, change.sentName, change.sentSha256),
            versionWithSha(change.folder, change.name, change.storedSha256)};
}

QString machineChangeText(const MachineChange &change)
{
    // A negative added count is the too-different mark set by noteMachineChange.
    if (change.added < 0)
        return QStringLiteral("changed at the machine: ") + QLatin1String(kTooDifferent);
    return QStringLiteral("changed at the machine: +%1 \u2212%2 lines")
        .arg(change.added)
        .arg(change.removed);
}

PunchedStore storePunchedProgram(const ReceivedBytes &source, const MachineConfig &machine,
                                 const QString &name, const QDateTime &now)
{
    PunchedStore r;
    QString why;
    // Stored in the receive folder and journaled under the machine's name.
    r.stored =
        storeProgramVersion(source, machine.receiveFolder, name, now,
                            QStringLiteral("punched by %1").arg(machine.name), machine.name, &why);
    if (!why.isEmpty())
        r.problems << why;
    // A failed store skips the comparison; a journal problem alone does not.
    if (!r.stored.error.isEmpty())
        return r;
    why.clear();
    // Sends are looked up in machine.folder, while the punched file is in machine.receiveFolder.
    r.change = noteMachineChange(machine.folder, machine.receiveFolder, r.stored.target,
                                 machine.name, machine.extension, &why);
    if (!why.isEmpty())
        r.problems << why;
    return r;
}
