#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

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

// "received", "sent", "request" or "error", as the log writes it.
QString serveDirectionText(ServeDirection direction);

// The first line of a new log file.
inline constexpr char kServeLogHeader[] = "time\tmachine\tdirection\tfile\tbytes\tseconds\tresult";

// The line of an event, without its line end: the local time as "YYYY-MM-DD HH:MM:SS", the
// machine, "received", "sent", "request" or "error", the file, the bytes, the seconds with one
// decimal, the result; tabs and line ends inside a field become spaces.
QString serveLogLine(const ServeEvent &event);

// The newest lines of the log file at path, newest first, each split into its seven columns:
// at most limit lines, only those of machine when it is not empty (compared without regard to
// case), the header row and torn lines left out; *older (when given) says whether older lines
// of the kind exist. Reads the file from its end only as far as it needs: without a machine at
// most kServeLogScan bytes of it, so that a log of years costs no more than one of a day; for a
// machine as far back as its lines go, its name looked at before a line is decoded. Any thread;
// takes no lock (each line is appended in one write). Empty with *error set when the file
// cannot be read.
inline constexpr qint64 kServeLogScan = 8 * 1024 * 1024;
QList<QStringList> newestServeLogLines(const QString &path, const QString &machine, int limit,
                                       QString *error, bool *older = nullptr);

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

    // Told every event written (or not: the file may have failed), on the writer's thread,
    // after the line is out; for the machines' status. Set before any thread writes.
    void setObserver(std::function<void(const ServeEvent &)> observer)
    {
        m_observer = std::move(observer);
    }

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
    std::function<void(const ServeEvent &)> m_observer;
};
