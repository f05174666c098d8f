#pragma once

#include <QFile>
#include <QString>

// "Temp.bin" of the program's folder, held by one reception at a time: from before it is
// emptied until its data has been copied to the target. A second reception into the same
// folder (another window, another `dorvane receive`) is refused and changes nothing, neither
// the first one's data nor its own target. Its writes go straight to the file, with no buffer of
// its own: the reception decides when what arrived is written.
//
// Used by one reception on its thread; released when destroyed.
class ReceptionTempFile
{
public:
    explicit ReceptionTempFile(const QString &path);
    ReceptionTempFile(const ReceptionTempFile &) = delete;
    ReceptionTempFile &operator=(const ReceptionTempFile &) = delete;

    // Opens the file (created when missing, never emptied before it is held), takes it for
    // this reception alone, then empties it. Empty when done; else what to tell the operator,
    // and the file has not been changed.
    QString claim();

    // As QIODevice::write: the count written, -1 on error.
    qint64 write(const QByteArray &bytes);
    // Nothing is held back, as writes go straight to the file; true when the file is fine.
    bool flush();
    QString errorString() const { return m_file.errorString(); }
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
};
