#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <cstdio>

// The DNC server's transfer log: one tab-separated line per transfer, appended to the log file
// and echoed on a stream (stdout). Thread-safe: every machine logs from its own thread, and
// lines never mix. Each line carries the time it is written, so the file is in time order.
// The echo is for whoever watches and never holds a machine up: a stream that would block (a
// terminal paused, a pipe nobody reads) or that is closed loses the line, and the next line
// that gets through says how many were not shown.

enum class ServeDirection
{
    Received,
    Sent,
    Request,
    Error
};

struct ServeEvent
{
    QDateTime time;
    QString machine;
    ServeDirection direction = ServeDirection::Error;
    QString file;
    qint64 bytes = 0;
    double seconds = 0;
    QString result;
};

// The first line of a new log file.
inline constexpr char kServeLogHeader[] = "time\tmachine\tdirection\tfile\tbytes\tseconds\tresult";

// The line of an event, without its line end: the local time as "YYYY-MM-DD HH:MM:SS", the
// machine, "received", "sent", "request" or "error", the file, the bytes, the seconds with one
// decimal, the result; tabs and line ends inside a field become spaces.
QString serveLogLine(const ServeEvent &event);

class ServeLog
{
public:
    // echo: where each line is repeated (stdout); nullptr for nowhere.
    explicit ServeLog(FILE *echo = stdout);
    ~ServeLog();
    ServeLog(const ServeLog &) = delete;
    ServeLog &operator=(const ServeLog &) = delete;

    // Opens path for appending (made when missing) and writes the header row when the file is
    // new or empty. False with *error set when it cannot be opened or the header not written.
    bool open(const QString &path, QString *error);
    // Closes the file; false with *error set when closing it failed.
    bool close(QString *error);

    // Appends the event's line, with the time of writing in place of event.time, to the file in
    // one write, and echoes it. False when
    // the line could not be written whole to the file; the first such failure (and the first
    // after the log worked again) is told on stderr, with the line that was lost. A failed echo
    // is not the log's failure and is not reported.
    bool write(const ServeEvent &event);
    // A line for whoever watches the server, not a transfer: echoed only ("MACHINE: text").
    void note(const QString &machine, const QString &text);

    // Lines the echo could not show so far.
    qint64 echoLost() const;

private:
    bool writeWhole(const QByteArray &bytes); // under m_mutex
    // Shows line on the echo stream if it takes it at once; not under m_mutex.
    void echo(const QByteArray &line);

    QMutex m_mutex;
    mutable QMutex m_echoMutex;
    FILE *m_echo;
    qint64 m_echoLost = 0; // under m_echoMutex
    int m_fd = -1;
    bool m_failing = false; // the last write to the file failed, and that has been told
};
