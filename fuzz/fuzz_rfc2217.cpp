// The RFC 2217 decoder on any byte stream, at both ends of a connection: the data, options and
// commands it hands on and the answers it queues are the same however the stream is cut.

#include "FuzzSupport.h"

#include "serial/Rfc2217.h"

namespace {

using namespace Rfc2217;

// What one end made of a stream: data runs joined, since their cutting follows the reads.
struct Outcome
{
    QList<QByteArray> events; // "D" + data, "C" + command + value
    QByteArray output;
    bool agreed = false;
    bool refused = false;

    bool operator==(const Outcome &) const = default;
};

Outcome session(Session::Role role, const QList<QByteArray> &reads)
{
    Outcome out;
    Session s(role);
    s.onData = [&](const char *bytes, qsizetype size) {
        FUZZ_CHECK(size > 0);
        if (!out.events.isEmpty() && out.events.last().startsWith('D'))
            out.events.last().append(bytes, size);
        else
            out.events.append('D' + QByteArray(bytes, size));
    };
    s.onCommand = [&](quint8 command, const QByteArray &value) {
        FUZZ_CHECK(value.size() <= Parser::kMaxSubnegotiation);
        out.events.append('C' + QByteArray(1, char(command)) + value);
    };
    s.start();
    for (const QByteArray &read : reads)
        s.feed(read.constData(), read.size());
    out.output = s.output();
    out.agreed = s.comPortAgreed();
    out.refused = s.comPortRefused();
    return out;
}

// The parser alone: every call in order, data bytes one by one as it hands them on.
QList<QByteArray> parse(const QList<QByteArray> &reads)
{
    QList<QByteArray> calls;
    Parser p;
    p.onData = [&](char byte) { calls.append('D' + QByteArray(1, byte)); };
    p.onOption = [&](quint8 verb, quint8 opt) {
        FUZZ_CHECK(verb >= kWill && verb <= kDont);
        calls.append('O' + QByteArray(1, char(verb)) + char(opt));
    };
    p.onSubnegotiation = [&](const QByteArray &payload) {
        FUZZ_CHECK(payload.size() <= Parser::kMaxSubnegotiation);
        calls.append('S' + payload);
    };
    for (const QByteArray &read : reads)
        p.feed(read.constData(), read.size());
    return calls;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const quint32 seed = input.seed();
    const QByteArray stream = input.rest();
    const QList<QByteArray> whole{stream};
    const QList<QByteArray> pieces = fuzz::cut(stream, seed, 8);

    FUZZ_CHECK(parse(pieces) == parse(whole));
    for (const Session::Role role : {Session::Role::Client, Session::Role::Server})
        FUZZ_CHECK(session(role, pieces) == session(role, whole));

    // Data escaped and framed comes back as it was, after any stream.
    const QByteArray payload = stream.left(32);
    Parser p;
    QByteArray received;
    bool subnegotiated = false;
    p.onData = [&](char byte) { received.append(byte); };
    p.onSubnegotiation = [&](const QByteArray &sb) {
        subnegotiated = sb == QByteArray(1, char(kOptionComPort)) + char(SetBaudRate) + payload;
    };
    p.feed(stream.constData(), stream.size());
    p.reset();
    received.clear();
    subnegotiated = false;
    const QByteArray framed = escape(payload) + subnegotiation(SetBaudRate, payload);
    for (const QByteArray &piece : fuzz::cut(framed, seed, 5))
        p.feed(piece.constData(), piece.size());
    FUZZ_CHECK(received == payload);
    FUZZ_CHECK(subnegotiated == (2 + payload.size() <= Parser::kMaxSubnegotiation));
    return 0;
}
