#pragma once

#include "core/AtomicFile.h"

#include <QFile>
#include <QString>

// "Temp.bin" of the program's folder, held by one reception at a time: from before it is
// emptied until its data has been copied to the target. A second reception into the same
// folder (another window, another `dorvane receive`) is refused and changes nothing, neither
// the first one's data nor its own target. Its writes go straight to the file, with no buffer of
// its own: the reception decides when what arrived is written. A write counts whole or not at
// all: what a failed write put into the file is taken back, so that the same bytes can be
// written again once the file takes them, and the reason is the system's own.
//
// Used by one reception on its thread; released when destroyed.
class ReceptionTempFile
{
public:
    // What a claim does with a file that holds data.
    enum class Leftover
    {
        Empty,  // empties it: the data of a reception that is over
        Refuse, // leaves it as it is and fails: the data may not be stored yet
        Keep,   // takes it as it is, to look after what is in it
    };

    // system makes the writes (a test makes them fail on purpose).
    explicit ReceptionTempFile(const QString &path,
                               AtomicFile::System &system = AtomicFile::System::real());
    ReceptionTempFile(const ReceptionTempFile &) = delete;
    ReceptionTempFile &operator=(const ReceptionTempFile &) = delete;

    // Opens the file (created when missing, never emptied before it is held), takes it for
    // this reception alone, then empties it (with Leftover::Refuse: fails when it holds data;
    // with Leftover::Keep: leaves the data). Empty when done; else what to tell the operator, and
    // the file has not been changed.
    QString claim(Leftover leftover = Leftover::Empty);

    // Writes all of bytes at the end of what was written; bytes.size(), or -1 when the file
    // did not take them, nothing of them then being in it.
    qint64 write(const QByteArray &bytes);
    // Nothing is held back, as writes go straight to the file; true when the file is fine.
    bool flush();
    QString errorString() const;
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
    AtomicFile::System *m_system;
    qint64 m_size = 0; // the bytes written whole since the claim
    int m_error = 0;   // of the last write; 0 when it went through
};
