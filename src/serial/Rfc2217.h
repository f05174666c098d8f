#pragma once

#include "serial/ModeText.h"
#include "serial/SerialDevice.h"

#include <QByteArray>

#include <array>
#include <functional>
#include <optional>

// The Telnet framing, the option negotiation and the COM-PORT-OPTION commands of RFC 2217: one
// implementation for both ends, the network device (client) and the simulated control's server
// (`dorvane sim`).
namespace Rfc2217 {

constexpr quint8 kIac = 255;
constexpr quint8 kDont = 254;
constexpr quint8 kDo = 253;
constexpr quint8 kWont = 252;
constexpr quint8 kWill = 251;
constexpr quint8 kSb = 250;
constexpr quint8 kSe = 240;

constexpr quint8 kOptionBinary = 0;
constexpr quint8 kOptionEcho = 1;
constexpr quint8 kOptionSga = 3;
constexpr quint8 kOptionComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the same plus 100.
enum Command : quint8
{
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
constexpr quint8 kServerOffset = 100;

// SET-CONTROL values.
enum Control : quint8
{
    RequestFlow = 0,
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    RequestDtr = 7,
    DtrOn = 8,
    DtrOff = 9,
    RequestRts = 10,
    RtsOn = 11,
    RtsOff = 12,
};

// PURGE-DATA values: which of the device server's buffers it empties.
enum Purge : quint8
{
    PurgeReceived = 1, // data from the line not yet sent to the client
    PurgeToLine = 2,   // data from the client not yet sent out on the line
    PurgeBoth = 3,
};

// NOTIFY-MODEMSTATE bits.
constexpr quint8 kModemCd = 0x80;
constexpr quint8 kModemRi = 0x40;
constexpr quint8 kModemDsr = 0x20;
constexpr quint8 kModemCts = 0x10;
constexpr quint8 kModemDeltaCd = 0x08;
constexpr quint8 kModemDeltaDsr = 0x02;
constexpr quint8 kModemDeltaCts = 0x01;

// Data with every 0xFF doubled.
QByteArray escape(const QByteArray &data);
// IAC verb option.
QByteArray option(quint8 verb, quint8 opt);
// IAC SB COM-PORT-OPTION command value... IAC SE, with 0xFF doubled inside the value.
QByteArray subnegotiation(quint8 command, const QByteArray &value);
// A 32-bit value in network order, as SET-BAUDRATE carries it, and back (nothing unless the
// value has four bytes).
QByteArray uint32Value(quint32 value);
std::optional<quint32> uint32From(const QByteArray &value);

// The codes of SET-PARITY (1 none, 2 odd, 3 even, 4 mark, 5 space) and SET-STOPSIZE (1 one,
// 2 two, 3 one and a half); nothing for a code without a meaning (0 asks for the current one).
quint8 parityCode(Parity parity);
std::optional<Parity> parityFromCode(quint8 code);
quint8 stopSizeCode(StopBits stopBits);
std::optional<StopBits> stopBitsFromCode(quint8 code);

// The line bits of NOTIFY-MODEMSTATE (the delta bits are left to the sender).
quint8 modemStateBits(const ModemStatus &status);
ModemStatus modemStatusFromBits(quint8 bits);

// Splits a Telnet byte stream into data, option verbs and subnegotiations. Fed any number of
// bytes at a time (one byte at a time works), it keeps its state between calls. A
// subnegotiation longer than kMaxSubnegotiation bytes is dropped whole, so a hostile peer
// cannot make it grow.
class Parser
{
public:
    static constexpr int kMaxSubnegotiation = 64;

    std::function<void(char byte)> onData;
    std::function<void(quint8 verb, quint8 opt)> onOption;
    // Payload after IAC SB: option first, then its bytes, 0xFF undoubled.
    std::function<void(const QByteArray &payload)> onSubnegotiation;

    void feed(const char *bytes, qsizetype size);
    // Forgets a command or subnegotiation begun: the next byte starts afresh.
    void reset();

private:
    enum class State
    {
        Data,
        Iac,
        Verb,
        Sb,
        SbIac
    };
    State m_state = State::Data;
    quint8 m_verb = 0;
    QByteArray m_sb;
    bool m_sbOverflow = false;
};

// One end of an RFC 2217 connection. It parses what the peer sends, answers the option
// negotiation itself and hands data and COM-PORT-OPTION commands to its owner, in the order
// they came; what it has to send (its answers, and the commands and data the owner queues)
// collects in output(), which the owner writes to the socket. It does no input or output of
// its own, so one thread at a time (its owner's) uses it.
//
// Negotiation: BINARY and SUPPRESS-GO-AHEAD are accepted both ways and COM-PORT-OPTION the way
// its role takes it, every other option is refused. An option keeps the state of the last
// answer (no, asked, yes); a request that would not change it is not answered, so two ends can
// never answer each other in a loop (the "Q method" of RFC 1143, without the queue bit).
class Session
{
public:
    enum class Role
    {
        Client, // a serial port user: offers COM-PORT-OPTION (WILL) and sends the commands
        Server  // a device server: accepts COM-PORT-OPTION (DO) and answers the commands
    };

    explicit Session(Role role);

    // Data bytes from the peer, 0xFF undoubled, in runs.
    std::function<void(const char *bytes, qsizetype size)> onData;
    // A COM-PORT-OPTION command from the peer: for a server the client's command, for a
    // client the server's answer or notification with kServerOffset taken off. Commands meant
    // for the other role are dropped.
    std::function<void(quint8 command, const QByteArray &value)> onCommand;

    // Starts a connection afresh: every option off, the output empty. A client then queues its
    // offers (BINARY both ways, SUPPRESS-GO-AHEAD from the server, WILL COM-PORT-OPTION); a
    // server waits to be asked.
    void start();
    void feed(const char *bytes, qsizetype size);

    // Queues data (0xFF doubled) or a command of this end's role (a server's gets
    // kServerOffset added).
    void queueData(const QByteArray &data);
    void queueCommand(quint8 command, const QByteArray &value);

    const QByteArray &output() const { return m_out; }
    // Drops the first count bytes of output(), once they are sent.
    void consume(qsizetype count) { m_out.remove(0, count); }
    QByteArray takeOutput() { return std::exchange(m_out, QByteArray()); }

    // True once both ends have agreed on COM-PORT-OPTION.
    bool comPortAgreed() const;
    // True once the peer has refused it (a client's offer answered with DONT).
    bool comPortRefused() const { return m_comPortRefused; }

private:
    enum class OptionState : quint8
    {
        No,
        Asked,
        Yes
    };
    static bool accepts(quint8 opt);
    void handleOption(quint8 verb, quint8 opt);
    void handleSubnegotiation(const QByteArray &payload);
    void flushData();

    Role m_role;
    Parser m_parser;
    QByteArray m_out;
    QByteArray m_data; // data bytes of the current run, handed on before anything else
    // The options on our side (we WILL) and on the peer's (they WILL).
    std::array<OptionState, 256> m_ours{};
    std::array<OptionState, 256> m_theirs{};
    bool m_comPortRefused = false;
};

} // namespace Rfc2217
