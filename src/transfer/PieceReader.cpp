/*
 * Reads the file in 64 KB chunks into a buffer and hands out pieces from a read position in it;
 * each refill first drops the bytes already handed out, so the buffer holds only what is still to
 * come. After end of file or a read error, no further reads are made.
 */
#include "transfer/PieceReader.h"

#include "core/FileName.h"
#include "core/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qint64 kChunk = 64 * 1024;
}

PieceReader::PieceReader(Mode mode, qsizetype binaryBlock)
    : m_mode(mode), m_block(binaryBlock > 0 ? binaryBlock : 1)
{
}

bool PieceReader::open(const QString &path)
{
    // By the name's bytes: a name the file list shows that is not UTF-8 must find its file.
    m_openError.clear();
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_openError = systemErrorText(errno);
        return false;
    }
    // With AutoCloseHandle QFile closes fd once it takes it; when it refuses, fd is closed here.
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_openError = m_file.errorString();
        return false;
    }
    return true;
}

// Reads more of the file after the bytes not yet handed out; false when nothing more came.
bool PieceReader::fill()
{
    if (m_eof || m_failed)
        return false;
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    const QByteArray more = m_file.read(kChunk);
    if (more.isEmpty()) {
        // An empty read with an error marks the reader failed.
        if (m_file.error() != QFileDevice::NoError)
            m_failed = true;
        m_eof = true;
        return false;
    }
    m_buffer.append(more);
    return true;
}

bool PieceReader::atEnd()
{
    if (m_pos < m_buffer.size())
        return false;
    return !fill();
}

std::optional<QByteArray> PieceReader::next()
{
    if (atEnd())
        return std::nullopt;
    if (m_mode == Mode::Binary) {
        const QByteArray piece = m_buffer.mid(m_pos, m_block);
        m_pos += piece.size();
        return piece;
    }
    qsizetype cr = lineEnd();
    // A line longer than the buffer reads on until its end comes or the file ends.
    while (cr < 0 && fill())
        cr = lineEnd();
    if (cr < 0) {
        // The last line, without a line end.
        const QByteArray line = m_buffer.mid(m_pos);
        m_pos = m_buffer.size();
        return line;
    }
    const QByteArray line = m_buffer.mid(m_pos, cr - m_pos);
    m_pos = cr + 1;
    if (m_buffer.at(cr) == '\n')
        return line;
    // A CR at the buffer's end reads the next chunk, so a CR LF split across reads still loses its
    // LF: "AB\r" then "\nC" gives "AB".
    if (m_pos >= m_buffer.size())
        fill();
    if (m_pos < m_buffer.size() && m_buffer.at(m_pos) == '\n')
        ++m_pos;
    return line;
}

qsizetype PieceReader::lineEnd() const
{
    const qsizetype cr = m_buffer.indexOf('\r', m_pos);
    if (!m_lineFeedEnds)
        return cr;
    const qsizetype lf = m_buffer.indexOf('\n', m_pos);
    // The earlier end wins: "a\nb\r" gives "a" first.
    if (lf >= 0 && (cr < 0 || lf < cr))
        return lf;
    return cr;
}
