#pragma once

#include <QString>

#include <array>

// The 21 message texts, slots 0 to 20, that other parts of the program show by number. Until a
// language is applied every slot holds its built-in English text (the texts of the shipped
// lngEnglish.ini), so that no message is ever shown empty. Filled on the window thread; read
// anywhere after that.
class MessageTable
{
public:
    static constexpr int kSlots = 21;

    MessageTable();

    // The built-in English text of slot n: the shipped language file's text for the slots the
    // program shows, "System Message n" for the others; empty outside 0 to 20.
    static QString builtIn(int n);

    // The text of slot n; empty for a slot outside 0 to 20.
    QString slot(int n) const
    {
        return n >= 0 && n < kSlots ? m_texts[static_cast<std::size_t>(n)] : QString();
    }
    void setSlot(int n, const QString &text)
    {
        if (n >= 0 && n < kSlots)
            m_texts[static_cast<std::size_t>(n)] = text;
    }

private:
    std::array<QString, kSlots> m_texts;
};
