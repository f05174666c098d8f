#include "serial/Rfc2217.h"

namespace Rfc2217 {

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

QByteArray subnegotiation(quint8 command, const QByteArray &value)
{
    QByteArray out;
    out.append(char(kIac)).append(char(kSb)).append(char(kOptionComPort)).append(char(command));
    out.append(escape(value));
    out.append(char(kIac)).append(char(kSe));
    return out;
}

QByteArray uint32Value(quint32 value)
{
    QByteArray out;
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8));
    out.append(char(value));
    return out;
}

void Parser::feed(const char *bytes, qsizetype size)
{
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
            if (onOption)
                onOption(m_verb, b);
            m_state = State::Data;
            break;
        case State::Sb:
            if (b == kIac) {
                m_state = State::SbIac;
                break;
            }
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
                if (!m_sbOverflow && onSubnegotiation)
                    onSubnegotiation(m_sb);
                m_sb.clear();
                m_state = State::Data;
            } else {
                // A broken subnegotiation: drop it and read the command that ended it.
                m_sb.clear();
                m_state = State::Iac;
                feed(bytes + i, 1);
            }
            break;
        }
    }
}

} // namespace Rfc2217
