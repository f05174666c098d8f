#pragma once

#include "transfer/LineHabits.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Reads a file to be sent as the pieces that go on the line, one at a time and only when asked:
// in ASCII mode a line (ending at a carriage return or at a carriage return and line feed; a
// line feed alone stays inside the line; the last line may have no end) followed by CR LF, or,
// where the control wants its own line end, a line ending at CR LF, CR or LF alone followed
// by that line end; in
// binary mode the bytes unchanged, one byte at a time or, where the line needs no gating per
// character, in blocks. Used by the send on its thread.
class PieceReader
{
public:
    enum class Mode
    {
        Ascii,
        Binary
    };

    explicit PieceReader(Mode mode, qsizetype binaryBlock = 1);
    // Bytes per piece in binary mode from now on.
    void setBinaryBlock(qsizetype bytes) { m_block = bytes > 0 ? bytes : 1; }
    // In ASCII mode, a line feed alone ends a line too (files saved by Linux editors): a restart
    // from a block must find the blocks of such a file, and sends them as lines of their own.
    void setLineFeedEndsLine(bool on) { m_lineFeedEnds = on; }
    // In ASCII mode, the line end the control wants: other than AsRead, every line end of the
    // file (CR LF, CR or LF alone) becomes this one.
    void setLineEnd(LineHabits::LineEnd end)
    {
        m_wireLineEnd = lineEndBytes(end);
        if (end != LineHabits::LineEnd::AsRead)
            m_lineFeedEnds = true;
    }
    // The bytes that follow each line of an ASCII send.
    const QByteArray &wireLineEnd() const { return m_wireLineEnd; }

    // path as the file list gives it (FileName: bytes that are not UTF-8 escaped).
    bool open(const QString &path);
    QString errorString() const
    {
        return m_openError.isEmpty() ? m_file.errorString() : m_openError;
    }

    // True when every byte of the file has been handed out (an empty file is at its end at
    // once), or after a read error.
    bool atEnd();
    // The next piece: a line without its end (ASCII; the caller logs it and adds wireLineEnd()), or
    // bytes (binary). Nothing at the end of the file or after a read error.
    std::optional<QByteArray> next();
    bool failed() const { return m_failed; }

private:
    bool fill();
    // Where the line at m_pos ends in m_buffer (its CR, or its lone LF where that ends a line);
    // -1 when the buffer holds no line end.
    qsizetype lineEnd() const;

    Mode m_mode;
    qsizetype m_block;
    QFile m_file;
    QString m_openError;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_failed = false;
    bool m_lineFeedEnds = false;
    QByteArray m_wireLineEnd = lineEndBytes(LineHabits::LineEnd::AsRead);
};
