#pragma once

#include <QByteArray>

#include <functional>

// The text side of an ASCII reception: drops zero bytes, finds the header (start marker) and
// the footer (end marker), cuts the data into lines and hands each line on, to be stored (with
// CR LF) and logged. Header and footer are asked for each time they are needed, since the
// operator may change them while a reception runs. What is stored and logged does not depend
// on how the reads cut the data. Used by the receive on its thread.
class ReceiveText
{
public:
    struct Hooks
    {
        std::function<QByteArray()> header;
        std::function<QByteArray()> footer;
        // A line that goes into the file, without its end.
        std::function<void(const QByteArray &)> store;
        // Every line handled, stored or not, cut at the footer or not.
        std::function<void(const QByteArray &)> log;
        // Optional: the footer has just ended storing, after the line it cut was stored (a
        // program ends there).
        std::function<void()> footerSeen = {};
    };

    // Storing starts at once when the header is empty.
    explicit ReceiveText(Hooks hooks);

    // What one read brought.
    void feed(const QByteArray &data);
    // The end of the reception: text after the last line feed is handled as a line.
    void finish();

    bool storing() const { return m_storing; }

private:
    void handleLines(bool final);
    void searchHeader();
    bool headerMayCrossLineFeed(qsizetype lineFeed) const;
    QByteArray takeLine(qsizetype lineFeed);
    void handleLine(QByteArray line);

    Hooks m_hooks;
    QByteArray m_buffer;
    // Where in m_buffer the next search for a line feed starts: a long text without a line
    // feed is not scanned again from its start on every read.
    qsizetype m_noLineFeedUpTo = 0;
    // The same for the header (the one last searched for): where in m_buffer it could still
    // begin.
    QByteArray m_searchedHeader;
    qsizetype m_noHeaderUpTo = 0;
    bool m_storing;
};
