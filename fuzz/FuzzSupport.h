#pragma once

// What the fuzz targets share: a reader that takes the choices of one run (lengths, cut
// points, texts) from the fuzzer's input, and the check that stops the run when a rule breaks.
// The same targets are built with libFuzzer (clang) and, for replaying saved inputs, with a
// plain main() (ReplayMain.cpp).

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

// Stops the run: libFuzzer records the input as a crash, the replay test fails.
[[noreturn]] inline void fail(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// The fuzzer's bytes, read from the front: choices first, the rest is the text under test.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))
    {
    }

    bool empty() const { return m_pos >= m_bytes.size(); }
    qsizetype remaining() const { return m_bytes.size() - m_pos; }

    // One byte, 0 once the input is used up.
    quint8 byte() { return empty() ? 0 : static_cast<quint8>(m_bytes.at(m_pos++)); }

    // A number from 0 to max.
    qsizetype upTo(qsizetype max)
    {
        if (max <= 0)
            return 0;
        const quint32 v = (quint32(byte()) << 8) | byte();
        return static_cast<qsizetype>(v % quint32(max + 1));
    }

    quint32 seed()
    {
        return (quint32(byte()) << 24) | (quint32(byte()) << 16) | (quint32(byte()) << 8) | byte();
    }

    // A text of at most maxLength bytes: a length byte, then the bytes.
    QByteArray text(qsizetype maxLength)
    {
        const qsizetype n = std::min(upTo(maxLength), remaining());
        const QByteArray out = m_bytes.mid(m_pos, n);
        m_pos += n;
        return out;
    }

    // A text up to the next byte 0xFE (not included) or the end: a way to take several texts
    // of any length, as a seed file shows them.
    QByteArray field()
    {
        qsizetype end = m_bytes.indexOf('\xFE', m_pos);
        if (end < 0)
            end = m_bytes.size();
        const QByteArray out = m_bytes.mid(m_pos, end - m_pos);
        m_pos = std::min(end + 1, m_bytes.size());
        return out;
    }

    QByteArray rest()
    {
        const QByteArray out = m_bytes.mid(m_pos);
        m_pos = m_bytes.size();
        return out;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// Cuts text into pieces of 1 to maxPiece bytes, their lengths drawn from seed: the same seed
// gives the same cutting.
inline QList<QByteArray> cut(const QByteArray &text, quint32 seed, qsizetype maxPiece)
{
    QList<QByteArray> pieces;
    quint32 state = seed | 1u;
    qsizetype at = 0;
    while (at < text.size()) {
        // xorshift32: a cheap stream of cut lengths.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype n =
            std::min<qsizetype>(1 + qsizetype(state % quint32(maxPiece)), text.size() - at);
        pieces.append(text.mid(at, n));
        at += n;
    }
    return pieces;
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::fail(__FILE__, __LINE__, #condition);                                          \
    } while (false)
