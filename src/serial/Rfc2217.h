#pragma once

#include <QByteArray>

#include <functional>

// The Telnet framing and the COM-PORT-OPTION commands of RFC 2217, shared by the network device
// (client side) and the simulated control's server (`dorvane sim`).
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
// A 32-bit value in network order, as SET-BAUDRATE carries it.
QByteArray uint32Value(quint32 value);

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

} // namespace Rfc2217
