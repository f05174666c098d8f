/*
 * Encodes and decodes the Telnet framing that RFC 2217 uses. escape, option and subnegotiation
 * build outgoing bytes, and small helpers convert 32-bit values, parity and stop-size codes, and
 * modem-state bits. Parser is a byte-by-byte state machine that splits an incoming stream into
 * data, option verbs and subnegotiation payloads. Session sits on the parser: start() resets it
 * and, for a client, queues the opening offers in m_out. feed() runs bytes through the parser,
 * handleOption answers negotiation into m_out, and handleSubnegotiation passes COM-PORT-OPTION
 * commands from the right side to onCommand.
 */
#include "serial/Rfc2217.h"

namespace Rfc2217 {

// A data byte equal to kIac goes out twice, so the peer reads it as data rather than as the start
// of a command. The reserve of 8 extra bytes is only a size hint; more IACs just grow the array.
QByteArray escape(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        out.append(c);
        if (static_cast<quint8>(c) == kIac)
            out.append(c);
    }
    return out;
}

QByteArray option(quint8 verb, quint8 opt)
{
    QByteArray out;
    out.append(char(kIac)).append(char(verb)).append(char(opt));
    return out;
}

// The value is escaped so that an IAC inside it cannot end the frame early. The command byte
// itself is sent as given.
QByteArray subnegotiation(quint8 command, const QByteArray &value)
{
    QByteArray out;
    out.append(char(kIac)).append(char(kSb)).append(char(kOptionComPort)).append(char(command));
    out.append(escape(value));
    out.append(char(kIac)).append(char(kSe));
    return out;
}

// Big-endian order: 9600 (0x2580) becomes 00 00 25 80.
QByteArray uint32Value(quint32 value)
{
    QByteArray out;
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8));
    out.append(char(value));
    return out;
}

std::optional<quint32> uint32From(const QByteArray &value)
{
    // Only a value of exactly four bytes is decoded; any other length gives nullopt.
    if (value.size() != 4)
        return std::nullopt;
    return (quint32(quint8(value[0])) << 24) | (quint32(quint8(value[1])) << 16) |
           (quint32(quint8(value[2])) << 8) | quint32(quint8(value[3]));
}

namespace {

// SET-PARITY codes 1 to 5, and SET-STOPSIZE codes 1 to 3, in order.
constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                Parity::Space};
constexpr StopBits kStopSizes[] = {StopBits::One, StopBits::Two, StopBits::OneAndHalf};

} // namespace

// The code is the table index plus one. A value missing from the table falls back to code 1.
quint8 parityCode(Parity parity)
{
    for (quint8 i = 0; i < std::size(kParities); ++i) {
        if (kParities[i] == parity)
            return quint8(i + 1);
    }
    return 1;
}

std::optional<Parity> parityFromCode(quint8 code)
{
    // The range is checked before indexing, so code 0 or 6 gives nullopt rather than a read
    // outside the table.
    if (code < 1 || code > std::size(kParities))
        return std::nullopt;
    return kParities[code - 1];
}

quint8 stopSizeCode(StopBits stopBits)
{
    for (quint8 i = 0; i < std::size(kStopSizes); ++i) {
        if (kStopSizes[i] == stopBits)
            return quint8(i + 1);
    }
    return 1;
}

std::optional<StopBits> stopBitsFromCode(quint8 code)
{
    if (code < 1 || code > std::size(kStopSizes))
        return std::nullopt;
    return kStopSizes[code - 1];
}

quint8 modemStateBits(const ModemStatus &status)
{
    quint8 bits = 0;
    if (status.cts)
        bits |= kModemCts;
    if (status.dsr)
        bits |= kModemDsr;
    if (status.dcd)
        bits |= kModemCd;
    if (status.ri)
        bits |= kModemRi;
    return bits;
}

ModemStatus modemStatusFromBits(quint8 bits)
{
    // Bits of the byte other than the four named ones are ignored.
    ModemStatus s;
    s.cts = bits & kModemCts;
    s.dsr = bits & kModemDsr;
    s.dcd = bits & kModemCd;
    s.ri = bits & kModemRi;
    return s;
}

void Parser::feed(const char *bytes, qsizetype size)
{
    // m_state lasts between calls, so a sequence split across two reads is still read correctly,
    // for example an IAC at the end of one read and its verb at the start of the next.
    for (qsizetype i = 0; i < size; ++i) {
        const quint8 b = static_cast<quint8>(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else if (onData)
                onData(char(b));
            break;
        case State::Iac:
            if (b == kIac) {
                if (onData)
                    onData(char(b));
                m_state = State::Data;
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                m_sb.clear();
                m_sbOverflow = false;
                m_state = State::Sb;
            } else {
                m_state = State::Data; // NOP, GA and the like carry nothing for a serial line
            }
            break;
        case State::Verb:
            m_state = State::Data;
            if (onOption)
                onOption(m_verb, b);
            break;
        case State::Sb:
            if (b == kIac) {
                m_state = State::SbIac;
                break;
            }
            // Bytes beyond kMaxSubnegotiation are not stored, and the overflow flag makes the
            // whole payload be dropped at SE, so a cut-off command never reaches onSubnegotiation.
            if (m_sb.size() < kMaxSubnegotiation)
                m_sb.append(char(b));
            else
                m_sbOverflow = true;
            break;
        case State::SbIac:
            if (b == kIac) {
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.append(char(b));
                else
                    m_sbOverflow = true;
                m_state = State::Sb;
            } else if (b == kSe) {
                m_state = State::Data;
                // m_sb is emptied before the callback runs, so the payload handed out is a copy
                // the parser no longer touches.
                const QByteArray payload = std::exchange(m_sb, QByteArray());
                if (!m_sbOverflow && onSubnegotiation)
                    onSubnegotiation(payload);
            } else {
                // A broken subnegotiation: drop it and read the command that ended it.
                m_sb.clear();
                m_state = State::Iac;
                // With the state set to Iac, feeding this one byte again reads it as the byte
                // after an IAC; for example, IAC WILL inside a subnegotiation becomes an option
                // verb. The nested call cannot recurse further.
                feed(bytes + i, 1);
            }
            break;
        }
    }
}

void Parser::reset()
{
    m_state = State::Data;
    m_verb = 0;
    m_sb.clear();
    m_sbOverflow = false;
}

// --- Session ---

Session::Session(Role role) : m_role(role)
{
    // Data bytes gather one at a time in m_data and leave as one run through flushData.
    m_parser.onData = [this](char byte) { m_data.append(byte); };
    m_parser.onOption = [this](quint8 verb, quint8 opt) {
        // Flushing first hands out the data that came before an option or command ahead of it, so
        // the caller sees the stream's order.
        flushData();
        handleOption(verb, opt);
    };
    m_parser.onSubnegotiation = [this](const QByteArray &payload) {
        flushData();
        handleSubnegotiation(payload);
    };
}

void Session::start()
{
    m_parser.reset();
    m_out.clear();
    m_data.clear();
    // Both sides' option states are reset. For a client, the offers it sends are marked Asked, so
    // that the matching WILL or DO is taken as the answer and not as a fresh request needing a
    // reply.
    m_ours.fill(OptionState::No);
    m_theirs.fill(OptionState::No);
    m_comPortRefused = false;
    // A server queues nothing and waits for the client's offers.
    if (m_role != Role::Client)
        return;
    m_ours[kOptionBinary] = m_theirs[kOptionBinary] = OptionState::Asked;
    m_theirs[kOptionSga] = OptionState::Asked;
    m_ours[kOptionComPort] = OptionState::Asked;
    m_out += option(kWill, kOptionBinary);
    m_out += option(kDo, kOptionBinary);
    m_out += option(kDo, kOptionSga);
    m_out += option(kWill, kOptionComPort);
}

void Session::feed(const char *bytes, qsizetype size)
{
    m_parser.feed(bytes, size);
    // The final flush hands out data at the end of a chunk without waiting for a later command.
    flushData();
}

void Session::queueData(const QByteArray &data)
{
    m_out += escape(data);
}

void Session::queueCommand(quint8 command, const QByteArray &value)
{
    // A server's command c goes out as c + kServerOffset, and a client's as it is;
    // handleSubnegotiation removes the offset again on receipt.
    m_out +=
        subnegotiation(m_role == Role::Server ? quint8(command + kServerOffset) : command, value);
}

bool Session::comPortAgreed() const
{
    // A client's offer needs the server's DO; a server also takes a client that asks it to
    // be the one with the option.
    if (m_role == Role::Client)
        return m_ours[kOptionComPort] == OptionState::Yes;
    return m_theirs[kOptionComPort] == OptionState::Yes ||
           m_ours[kOptionComPort] == OptionState::Yes;
}

bool Session::accepts(quint8 opt)
{
    return opt == kOptionBinary || opt == kOptionSga || opt == kOptionComPort;
}

void Session::handleOption(quint8 verb, quint8 opt)
{
    // DO and DONT are about our side, WILL and WONT about the peer's.
    const bool oursAsked = verb == kDo || verb == kDont;
    const bool enable = verb == kDo || verb == kWill;
    OptionState &state = oursAsked ? m_ours[opt] : m_theirs[opt];
    const quint8 yes = oursAsked ? kWill : kDo;
    const quint8 no = oursAsked ? kWont : kDont;
    // Example: after start(), a server's DO COM-PORT-OPTION finds m_ours Asked and sets it to Yes
    // with no reply. An unasked DO for an option not accepted leaves the state at No and queues
    // WONT. An enable for an option already Yes is not answered, so no loop of replies arises.
    if (enable) {
        if (state == OptionState::Asked) {
            state = OptionState::Yes; // the answer to our request
        } else if (state == OptionState::No) {
            if (accepts(opt)) {
                state = OptionState::Yes;
                m_out += option(yes, opt);
            } else {
                m_out += option(no, opt);
            }
        }
        return;
    }
    // A disable for an option already off is not answered either, for the same reason.
    if (state == OptionState::No)
        return;
    // Switched off while on: confirm it. Refused while asked: no answer is due.
    if (state == OptionState::Yes)
        m_out += option(no, opt);
    state = OptionState::No;
    // A refusal of the COM-PORT-OPTION offer is remembered, whether it comes as the answer or
    // later.
    if (oursAsked && opt == kOptionComPort)
        m_comPortRefused = true;
}

void Session::handleSubnegotiation(const QByteArray &payload)
{
    // The payload must hold the option byte and a command byte. A shorter payload, another option,
    // or a missing handler means the subnegotiation is dropped.
    if (payload.size() < 2 || quint8(payload[0]) != kOptionComPort || !onCommand)
        return;
    const quint8 command = quint8(payload[1]);
    const bool fromServer = command >= kServerOffset;
    // A client takes only server commands (kServerOffset and up), and a server takes only client
    // commands; anything from the wrong side is ignored.
    if (fromServer != (m_role == Role::Client))
        return;
    onCommand(fromServer ? quint8(command - kServerOffset) : command, payload.mid(2));
}

void Session::flushData()
{
    if (m_data.isEmpty())
        return;
    const QByteArray run = std::exchange(m_data, QByteArray());
    if (onData)
        onData(run.constData(), run.size());
}

} // namespace Rfc2217
