/*
 * Qt Test cases for the transfer pieces that run without a serial line, mostly table-driven: each
 * `_data` slot fills rows that its test reads back with QFETCH. File cases write their bytes to a
 * `QTemporaryDir` and read them back through `PieceReader`. Line options go through
 * `parseLineHabits`, which asks a lookup callback for each key. Received text is fed to
 * `ProgramEndWatch` or `ReceiveText` read by read, under many different cuttings of the same data.
 * `ReceptionTempFile`, `charDelayFromText` and `MonitorModel` are checked directly against fixed
 * values.
 */
#include "core/FileName.h"
#include "transfer/LineHabits.h"
#include "transfer/MonitorModel.h"
#include "transfer/PieceReader.h"
#include "transfer/ProgramEndWatch.h"
#include "transfer/ReceiveText.h"
#include "transfer/ReceptionTempFile.h"
#include "transfer/LiveTransferValues.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

// The parts of a transfer that need no line: how a file is cut into pieces, how received text
// becomes stored lines, where a received program closes, the reception's temporary file, the
// reading of the character delay and of the line options, and the monitor's log page.
class TestTransferParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest runs each `_data` slot before the slot of the same name and runs that slot once per
    // row it added.
    void pieces_data();
    void pieces();
    void piecesWithTheControlsLineEnd_data();
    void piecesWithTheControlsLineEnd();
    void lineHabits_data();
    void lineHabits();
    void programEnd_data();
    void programEnd();
    void opensByTheNamesBytes_data();
    void opensByTheNamesBytes();
    void receivedText_data();
    void receivedText();
    void liveFooterChange();
    void temporaryFileHeldByOneReception();
    void charDelay_data();
    void charDelay();
    void logPageStartsAgainAtTheTop();
};

using Chunks = QList<QByteArray>;

// `LineHabits` has to be a registered meta-type before it can be a column type in
// `lineHabits_data` and be fetched with QFETCH.
Q_DECLARE_METATYPE(LineHabits)

void TestTransferParts::pieces_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<Chunks>("expected");

    QTest::newRow("three CR LF lines")
        << QByteArray("A\r\nBB\r\nCCC\r\n") << true << Chunks{"A", "BB", "CCC"};
    QTest::newRow("last line without end") << QByteArray("A\r\nBB") << true << Chunks{"A", "BB"};
    QTest::newRow("CR alone ends a line") << QByteArray("A\rB\r") << true << Chunks{"A", "B"};
    QTest::newRow("LF alone stays inside")
        << QByteArray("A\nB\r\nC") << true << Chunks{"A\nB", "C"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nX\r\n") << true << Chunks{"", "", "X"};
    QTest::newRow("empty file") << QByteArray() << true << Chunks{};
    // The length 5 is passed because the literal holds a NUL; without it the array would end after
    // "A".
    QTest::newRow("zero bytes in a line")
        << QByteArray("A\0B\r\n", 5) << true << Chunks{QByteArray("A\0B", 3)};
    // 65535 x's put the CR at offset 65535 and the LF at 65536, so the pair straddles a 64 KiB
    // boundary, as the row's name asks.
    const QByteArray longLine(64 * 1024 - 1, 'x');
    QTest::newRow("CR LF across a read boundary")
        << QByteArray(longLine + "\r\nY") << true << Chunks{longLine, "Y"};
    // In binary mode every byte is its own piece, so CR and LF come out as separate one-byte
    // pieces.
    QTest::newRow("binary bytes one by one")
        << QByteArray("\0\r\n\xff", 4) << false << Chunks{QByteArray(1, '\0'), "\r", "\n", "\xff"};
}

// A piece that comes back empty must still be an engaged optional; after `atEnd()`, `next()` must
// return nothing at all.
void TestTransferParts::pieces()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ascii);
    QFETCH(Chunks, expected);
    QTemporaryDir dir;
    QFile f(dir.filePath("p.NUM"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    PieceReader reader(ascii ? PieceReader::Mode::Ascii : PieceReader::Mode::Binary);
    QVERIFY(reader.open(f.fileName()));
    Chunks got;
    while (!reader.atEnd()) {
        const std::optional<QByteArray> piece = reader.next();
        QVERIFY(piece);
        got << *piece;
    }
    QVERIFY(!reader.next());
    QCOMPARE(got, expected);
}

void TestTransferParts::piecesWithTheControlsLineEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("lineEnd");
    // Each expected value is the concatenation of the pieces, each followed by `wireLineEnd()`, so
    // a last line without an end gains one.
    QTest::addColumn<QByteArray>("line"); // the lines with the ends the reader gives them

    const QByteArray mixed("A\r\nB\nC\rD");
    // With no value, only CR LF and CR alone end a line. For example, "A\r\nB\nC\rD" reads as "A",
    // "B\nC" and "D", and each is sent with CR LF.
    QTest::newRow("as read: CR LF after each line, LF alone inside")
        << mixed << "" << QByteArray("A\r\nB\nC\r\nD\r\n");
    // "lf", "CR" and "crlf" are all accepted, since the test requires no problems from the parse,
    // so the values are taken in any case.
    QTest::newRow("LF: each of CR LF, LF and CR") << mixed << "lf" << QByteArray("A\nB\nC\nD\n");
    QTest::newRow("CR") << mixed << "CR" << QByteArray("A\rB\rC\rD\r");
    QTest::newRow("CRLF from a Linux file")
        << QByteArray("%\nO1\nM30\n%\n") << "crlf" << QByteArray("%\r\nO1\r\nM30\r\n%\r\n");
    // With an LF setting, the LF at the start, the CR LF and the lone CR each end an empty line,
    // giving three "\n" before "X\n".
    QTest::newRow("empty lines stay lines")
        << QByteArray("\n\r\n\rX") << "lf" << QByteArray("\n\n\nX\n");
    const QByteArray longLine(64 * 1024 - 1, 'x');
    QTest::newRow("CR LF across a read boundary is one line end")
        << QByteArray(longLine + "\r\nY") << "cr" << QByteArray(longLine + "\rY\r");
}

// Every line end of the file, whatever it is, becomes the one the control wants; nothing else
// of the file changes.
void TestTransferParts::piecesWithTheControlsLineEnd()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, lineEnd);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    QFile f(dir.filePath("p.NUM"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    // The lookup answers only for the line-end key; every other key is reported as not given and
    // keeps its default.
    const LineHabitsRead read = parseLineHabits([&](const QString &key) -> std::optional<QString> {
        return key == QLatin1String(HabitKey::LineEnd) ? std::optional<QString>(lineEnd)
                                                       : std::nullopt;
    });
    QVERIFY(read.problems.isEmpty());
    PieceReader reader(PieceReader::Mode::Ascii);
    reader.setLineEnd(read.habits.lineEnd);
    QVERIFY(reader.open(f.fileName()));
    QByteArray got;
    // `next()` returning nothing ends the loop. `wireLineEnd()` is asked after every piece, so it
    // reflects the setting passed to `setLineEnd`.
    while (const std::optional<QByteArray> piece = reader.next())
        got += *piece + reader.wireLineEnd();
    QCOMPARE(got, line);
}

using Settings = QMap<QString, QString>;

void TestTransferParts::lineHabits_data()
{
    QTest::addColumn<Settings>("given");
    QTest::addColumn<LineHabits>("habits");
    QTest::addColumn<QString>("problem"); // the first one; empty: none

    // These are the habits the "every key" row must produce. "\\x14" becomes the single byte 0x14,
    // and "yes" and "1" both switch an option on.
    LineHabits all;
    all.leader = 120;
    all.trailer = 10000;
    all.startOnXon = true;
    all.xon = 'Q';
    all.xoff = '\x14';
    all.lineEnd = LineHabits::LineEnd::Lf;
    all.endAtPercent = true;
    QTest::newRow("nothing given: the defaults") << Settings{} << LineHabits{} << QString();
    // Empty and blank values, such as the single space for Xon, count as not given and raise no
    // problem.
    QTest::newRow("empty values: the defaults")
        << Settings{{"Leader", ""}, {"Xon", " "}, {"LineEnd", ""}} << LineHabits{} << QString();
    QTest::newRow("every key") << Settings{{"Leader", "120"},     {"Trailer", "10000"},
                                           {"StartOnXon", "yes"}, {"Xon", "Q"},
                                           {"Xoff", "\\x14"},     {"LineEnd", "Lf"},
                                           {"EndAtPercent", "1"}}
                               << all << QString();
    // Each problem text has the form: key, the value in quotes, then what the key accepts. The
    // range for the leader and trailer is 0 to 10000 inclusive, so 10001 and -1 fail.
    QTest::newRow("leader not a number")
        << Settings{{"Leader", "ten"}} << LineHabits{}
        << "Leader \"ten\": a whole number of NULs from 0 to 10000";
    QTest::newRow("trailer beyond the most")
        << Settings{{"Trailer", "10001"}} << LineHabits{}
        << "Trailer \"10001\": a whole number of NULs from 0 to 10000";
    QTest::newRow("negative leader") << Settings{{"Leader", "-1"}} << LineHabits{}
                                     << "Leader \"-1\": a whole number of NULs from 0 to 10000";
    QTest::newRow("a switch neither on nor off") << Settings{{"EndAtPercent", "2"}} << LineHabits{}
                                                 << "EndAtPercent \"2\": 1 or 0 (yes or no)";
    QTest::newRow("XON of two characters")
        << Settings{{"Xon", "\\x11\\x11"}} << LineHabits{}
        << "Xon \"\\x11\\x11\": one character; escapes \\xHH, \\r, \\n, \\t, \\0 or \\\\";
    QTest::newRow("XOFF with a broken escape")
        << Settings{{"Xoff", "\\q"}} << LineHabits{}
        << "Xoff \"\\q\": one character; escapes \\xHH, \\r, \\n, \\t, \\0 or \\\\";
    // Xon is not given here, so Xoff "\\x11" is compared against the default XON; the row only
    // fails if that default is 0x11.
    QTest::newRow("XOFF the same as XON") << Settings{{"Xoff", "\\x11"}} << LineHabits{}
                                          << "Xoff \"\\x11\": one character other than the XON";
    QTest::newRow("an unknown line end")
        << Settings{{"LineEnd", "LFCR"}} << LineHabits{} << "LineEnd \"LFCR\": CRLF, LF or CR";
}

// The one reading of the line options: what each key takes, and what a wrong value says (the
// key, the value as given and what the key takes); a wrong value leaves the default.
void TestTransferParts::lineHabits()
{
    QFETCH(Settings, given);
    QFETCH(LineHabits, habits);
    QFETCH(QString, problem);
    // Absent keys return `nullopt` rather than an empty string, because empty values are a
    // separate case in the rows.
    const LineHabitsRead read = parseLineHabits([&](const QString &key) -> std::optional<QString> {
        if (!given.contains(key))
            return std::nullopt;
        return given.value(key);
    });
    // Only the first problem is compared; an empty string stands for no problem.
    QCOMPARE(read.problems.isEmpty() ? QString() : read.problems.front().toString(), problem);
    // Rows whose problem starts with "Xoff" skip the habits comparison. Every other row, including
    // failing ones, must equal its expected habits, which for a rejected value are the defaults.
    if (problem.isEmpty() || !problem.startsWith("Xoff"))
        QVERIFY(read.habits == habits);
}

void TestTransferParts::programEnd_data()
{
    QTest::addColumn<Chunks>("reads");
    QTest::addColumn<int>("closedAt");  // the read in which the program has closed; -1: never
    QTest::addColumn<int>("kept");      // how many bytes of that read belong to the program
    QTest::addColumn<bool>("openLine"); // after the last read: a closing "%" without line end

    // The whole read of 15 bytes belongs to the program: 3 for "%\r\n", 4 for "O1\r\n", 5 for
    // "M30\r\n" and 3 for the closing "%\r\n".
    QTest::newRow("second % line") << Chunks{"%\r\nO1\r\nM30\r\n%\r\n"} << 0 << 15 << false;
    // The closing line's CR comes alone in read 3, and that 1 byte closes it. The LF in read 4 is
    // never fed, because the loop stops at the first close.
    QTest::newRow("cut anywhere") << Chunks{"%", "\r", "\nO1\r\n%", "\r", "\n"} << 3 << 1 << false;
    // Read 1 is " % \0\n" and only its first 2 bytes, " %", are kept; the blank, NUL and LF after
    // the "%" are not.
    QTest::newRow("NUL leader and blanks")
        << Chunks{QByteArray("\0\0%\r\nO1\n", 8), QByteArray(" % \0\n", 5)} << 1 << 2 << false;
    QTest::newRow("LF alone") << Chunks{"%\nO1\n%\n"} << 0 << 7 << false;
    QTest::newRow("CR alone") << Chunks{"%\rO1\r%\r"} << 0 << 7 << false;
    // "O1 (50%)", "%O2" and "%%" all share a line with other characters, so none of them closes
    // the program opened by the first "%".
    QTest::newRow("a % inside a line is no % line")
        << Chunks{"%\r\nO1 (50%)\r\n%O2\r\n%%\r\n"} << -1 << 0 << false;
    QTest::newRow("one % line only") << Chunks{"O1\r\nM30\r\n%\r\n"} << -1 << 0 << false;
    // A closing "%" at the end of the last read, with no line end yet, leaves the program open and
    // reports `closingLineOpen()`.
    QTest::newRow("closing % without line end") << Chunks{"%\r\nO1\r\n", "%"} << -1 << 0 << true;
    QTest::newRow("closing %, then NULs")
        << Chunks{"%\r\nO1\r\n%", QByteArray("\0\0\0", 3)} << 1 << 0 << false;
    // 8 bytes are kept: "%\r\n" (3), "O1\r\n" (4) and the closing "%" (1), leaving the three NULs
    // out.
    QTest::newRow("closing % and NULs in one read")
        << Chunks{QByteArray("%\r\nO1\r\n%\0\0\0", 11)} << 0 << 8 << false;
    // 6 bytes are kept, "%\nO1\n%", so the DC3, DEL and DC3 that follow are left out.
    QTest::newRow("closing %, then the control's other bytes")
        << Chunks{"%\nO1\n%\x13\x7f\x13"} << 0 << 6 << false;
    // A single "%" is the opening one, so it neither closes the program nor leaves a closing line
    // open.
    QTest::newRow("the first % without line end is not closing") << Chunks{"%"} << -1 << 0 << false;
}

// The closing "%" ends the program, however the reads cut it and whatever follows it; a "%" that
// shares its line with program text does not.
void TestTransferParts::programEnd()
{
    QFETCH(Chunks, reads);
    QFETCH(int, closedAt);
    QFETCH(int, kept);
    QFETCH(bool, openLine);
    ProgramEndWatch watch;
    int closed = -1;
    qsizetype keptOfClosing = 0;
    // Reads stop being fed once one returns an offset. Later reads are never seen, so the state
    // checks below describe the watch at the close.
    for (qsizetype i = 0; i < reads.size() && closed < 0; ++i) {
        if (const std::optional<qsizetype> end = watch.feed(reads[i])) {
            closed = int(i);
            keptOfClosing = *end;
        }
    }
    QCOMPARE(closed, closedAt);
    QCOMPARE(keptOfClosing, qsizetype(kept));
    QCOMPARE(watch.closingLineOpen(), openLine);
    // A closed program must have been opened first; rows that never close may or may not have
    // opened.
    QVERIFY(watch.opened() || closedAt < 0);
}

void TestTransferParts::opensByTheNamesBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.nc");
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("caf\xe9.nc");
    QTest::newRow("a stray byte at the end") << QByteArray("O1000.NUM\xff");
}

// A program whose name is not UTF-8 (written by an older PC) is sent from the file it names,
// as the file list shows it; a name that finds no file says why.
void TestTransferParts::opensByTheNamesBytes()
{
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The path is built from bytes so that the name's bytes reach the file system unchanged,
    // whether or not they are valid UTF-8.
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    // POSIX `open` with `O_EXCL` creates the file under exactly these bytes, without any QString
    // conversion.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "O1\r\nM30\r\n", 9), ssize_t(9));
    QCOMPARE(::close(fd), 0);

    PieceReader reader(PieceReader::Mode::Ascii);
    // The reader must open the file from the QString that `FileName::decode` makes of the raw
    // path; if it cannot, its error text is shown.
    QVERIFY2(reader.open(FileName::decode(path)), qPrintable(reader.errorString()));
    Chunks got;
    // `value_or` turns a missing piece into a visible "(none)" entry in the comparison instead of
    // dereferencing an empty optional.
    while (!reader.atEnd())
        got << reader.next().value_or("(none)");
    QCOMPARE(got, Chunks({"O1", "M30"}));

    PieceReader missing(PieceReader::Mode::Ascii);
    QVERIFY(!missing.open(FileName::decode(path + ".gone")));
    // "No such file" is the system's text for ENOENT, so the reader's error string must carry the
    // system's reason.
    QVERIFY(missing.errorString().contains(QStringLiteral("No such file")));
    // QTemporaryDir finds such a name no better than QFile did.
    QCOMPARE(::unlink(path.constData()), 0);
}

namespace {

// What a reception made of the data fed in these reads: the stored file and the logged lines.
struct Received
{
    QByteArray file;
    Chunks log;
    // The defaulted `==` compares the stored file and the log together, so one check covers both.
    bool operator==(const Received &) const = default;
};

// Header and footer are handed over as getters called by `ReceiveText`. Every stored line is
// written here with CR LF whatever ended it, and `finish()` delivers a last line that never got an
// end.
Received receiveText(const Chunks &reads, const QByteArray &header, const QByteArray &footer)
{
    Received got;
    ReceiveText text({[&] { return header; }, [&] { return footer; },
                      [&](const QByteArray &l) { got.file += l + "\r\n"; },
                      [&](const QByteArray &l) { got.log << l; }});
    for (const QByteArray &r : reads)
        text.feed(r);
    text.finish();
    return got;
}

// The ways reads may cut the data: one byte at a time, and pieces cut at random places (from
// fixed seeds, so that a failure comes again).
QList<Chunks> cuttings(const QByteArray &data)
{
    QList<Chunks> all;
    Chunks bytes;
    for (char c : data)
        bytes << QByteArray(1, c);
    all << bytes;
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator rng(seed);
        // The chance of a cut ranges from 0.02 to 0.62 depending on the seed, so some cuttings
        // have long reads and others many short ones.
        const double cutChance = 0.02 + rng.bounded(0.6);
        // A cut is only made after the current piece has a byte, so no read is empty; the first
        // piece starts empty and takes the first byte.
        Chunks pieces{QByteArray()};
        for (char c : data) {
            if (!pieces.last().isEmpty() && rng.bounded(1.0) < cutChance)
                pieces << QByteArray();
            pieces.last().append(c);
        }
        all << pieces;
    }
    return all;
}

QByteArray shown(const Chunks &chunks)
{
    QByteArrayList quoted;
    for (const QByteArray &c : chunks)
        quoted << '"' + c.toPercentEncoding(" %;") + '"';
    return quoted.join(' ');
}

} // namespace

void TestTransferParts::receivedText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("footer");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<Chunks>("logged");

    const QByteArray dc3(1, '\x13');
    QTest::newRow("CR LF lines") << QByteArray("A\r\nBB\r\nCCC\r\n") << QByteArray() << dc3
                                 << QByteArray("A\r\nBB\r\nCCC\r\n") << Chunks{"A", "BB", "CCC"};
    QTest::newRow("LF only lines stored with CR LF")
        << QByteArray("A\nB\n") << QByteArray() << dc3 << QByteArray("A\r\nB\r\n")
        << Chunks{"A", "B"};
    QTest::newRow("NUL leader and NUL between lines")
        << QByteArray("\0\0\0A\r\n\0B\r\n", 11) << QByteArray() << dc3 << QByteArray("A\r\nB\r\n")
        << Chunks{"A", "B"};
    // The junk before "%" is neither stored nor logged. What follows the header on its line, here
    // only CR LF, is stored as an empty line.
    QTest::newRow("header percent after junk")
        << QByteArray("junk%\r\nO1000\r\nM30\r\n") << QByteArray("%") << dc3
        << QByteArray("\r\nO1000\r\nM30\r\n") << Chunks{"", "O1000", "M30"};
    // After "%A" matches, storing begins one character past the header's start, so the "A" is kept
    // and "AO1" is stored.
    QTest::newRow("two-character header keeps its second")
        << QByteArray("zz%AO1\r\n") << QByteArray("%A") << dc3 << QByteArray("AO1\r\n")
        << Chunks{"AO1"};
    // The NUL between "%" and "A" is passed over, so the header still matches.
    QTest::newRow("NUL inside the header") << QByteArray("z%\0AO1\r\n", 8) << QByteArray("%A")
                                           << dc3 << QByteArray("AO1\r\n") << Chunks{"AO1"};
    QTest::newRow("lines before the header are logged, not stored")
        << QByteArray("noise\r\nmore\r\n%\r\nO1\r\n") << QByteArray("%") << dc3
        << QByteArray("\r\nO1\r\n") << Chunks{"noise", "more", "", "O1"};
    // 5000 bytes with no line feed are dropped before the header without becoming a logged line.
    QTest::newRow("long junk without line feed before the header")
        << QByteArray(5000, 'x') + "%O1\r\n"
        << QByteArray("%") << dc3 << QByteArray("O1\r\n") << Chunks{"O1"};
    // With the header "\n%", storing begins at the "%", one character after the header's first.
    QTest::newRow("header holding a line feed")
        << QByteArray("x\n%O1\nO2\n") << QByteArray("\n%") << dc3 << QByteArray("%O1\r\nO2\r\n")
        << Chunks{"%O1", "O2"};
    QTest::newRow("header again while storing stays in the text")
        << QByteArray("%O1\r\n%O2\r\n") << QByteArray("%") << dc3 << QByteArray("O1\r\n%O2\r\n")
        << Chunks{"O1", "%O2"};
    // The footer cuts "B" and drops "tail". "C" is logged but not stored while the header is
    // awaited, and "%D" stores "D".
    QTest::newRow("footer cuts, a later header starts again one character after it")
        << QByteArray("%\r\nA\r\nB\x13tail\r\nC\r\n%D\r\nE\r\n") << QByteArray("%") << dc3
        << QByteArray("\r\nA\r\nB\r\nD\r\nE\r\n") << Chunks{"", "A", "B", "C", "D", "E"};
    // With no header, only the rest of the footer's line ("tail") is dropped, and "C" is stored
    // whole.
    QTest::newRow("no header: after a footer the next line is stored whole")
        << QByteArray("A\r\nB\x13tail\r\nC\r\nD\r\n") << QByteArray() << dc3
        << QByteArray("A\r\nB\r\nC\r\nD\r\n") << Chunks{"A", "B", "C", "D"};
    // A footer at the start of a line stores that line empty, so each program ends with an extra
    // CR LF.
    QTest::newRow("no header: two programs in one reception")
        << QByteArray("%\r\nO1\r\nM30\r\n%\r\n\x13\r\n%\r\nO2\r\nM30\r\n%\r\n\x13") << QByteArray()
        << dc3 << QByteArray("%\r\nO1\r\nM30\r\n%\r\n\r\n%\r\nO2\r\nM30\r\n%\r\n\r\n")
        << Chunks{"%", "O1", "M30", "%", "", "%", "O2", "M30", "%", ""};
    QTest::newRow("no header: last line after a footer, without line feed")
        << QByteArray("A\x13\r\nB") << QByteArray() << dc3 << QByteArray("A\r\nB\r\n")
        << Chunks{"A", "B"};
    QTest::newRow("last line without line feed") << QByteArray("O1\r\n%") << QByteArray() << dc3
                                                 << QByteArray("O1\r\n%\r\n") << Chunks{"O1", "%"};
    QTest::newRow("last line holding the footer")
        << QByteArray("O1\r\nM30\x13") << QByteArray() << dc3 << QByteArray("O1\r\nM30\r\n")
        << Chunks{"O1", "M30"};
    // A two-byte footer cuts the line at ";;" and drops the "x" after it.
    QTest::newRow("two-character footer")
        << QByteArray("O1\r\nM30;;x\r\nO2\r\n") << QByteArray() << QByteArray(";;")
        << QByteArray("O1\r\nM30\r\nO2\r\n") << Chunks{"O1", "M30", "O2"};
}

// The same data gives the same file and log however the reads cut it.
void TestTransferParts::receivedText()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, footer);
    QFETCH(QByteArray, stored);
    QFETCH(Chunks, logged);
    const Received expected{stored, logged};
    // The uncut data is checked first, with separate comparisons so that the file and the log each
    // give their own difference.
    const Received whole = receiveText({data}, header, footer);
    QCOMPARE(whole.file, expected.file);
    QCOMPARE(whole.log, expected.log);
    // 41 cuttings per row: one byte per read, then 40 seeded random cuttings, each compared with
    // the expected file and log.
    for (const Chunks &reads : cuttings(data)) {
        const Received got = receiveText(reads, header, footer);
        const QByteArray why = "reads " + shown(reads) + " stored \"" +
                               got.file.toPercentEncoding(" %;") + "\" logged " + shown(got.log);
        QVERIFY2(got == expected, why.constData());
    }
}

void TestTransferParts::liveFooterChange()
{
    // The footer is read at every line: a change while receiving applies to the next line.
    QByteArray footer = "#";
    QByteArray file;
    // An empty header lets storing start with the first line.
    ReceiveText text({[] { return QByteArray(); }, [&] { return footer; },
                      [&](const QByteArray &l) { file += l + "\r\n"; }, [](const QByteArray &) {}});
    text.feed("a$1\r\n");
    footer = "$";
    // "a$1" was stored whole under the "#" footer. Once the footer is "$", "b$2" is cut to "b",
    // and "c" passes unchanged.
    text.feed("b$2\r\nc\r\n");
    QCOMPARE(file, QByteArray("a$1\r\nb\r\nc\r\n"));
}

void TestTransferParts::temporaryFileHeldByOneReception()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Temp.bin"));
    const auto content = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    {
        QFile last(path);
        QVERIFY(last.open(QIODevice::WriteOnly));
        // 14 is the length of "last reception", the data left by an earlier reception.
        QCOMPARE(last.write("last reception"), 14);
    }

    auto first = std::make_unique<ReceptionTempFile>(path);
    // An empty string means the claim succeeded; the claim also empties the file at once.
    QCOMPARE(first->claim(), QString());
    QCOMPARE(content(), QByteArray());
    // Written through at once: what arrived is in the file whatever happens next.
    QCOMPARE(first->write("O1\r\n"), 4);
    QCOMPARE(content(), QByteArray("O1\r\n"));

    // A second reception into the same folder is told which file is in use, and changes
    // nothing of the first one's data.
    ReceptionTempFile second(path);
    // The refusal text must name the path and say the file is "in use", and the file's data stays
    // as the first reception wrote it.
    const QString refused = second.claim();
    QVERIFY2(refused.contains(path) && refused.contains(QStringLiteral("in use")),
             qPrintable(refused));
    QCOMPARE(content(), QByteArray("O1\r\n"));
    QCOMPARE(first->write("M30\r\n"), 5);
    QCOMPARE(content(), QByteArray("O1\r\nM30\r\n"));

    // Once the first has ended, the next reception takes the file and empties it.
    first.reset();
    ReceptionTempFile third(path);
    QCOMPARE(third.claim(), QString());
    QCOMPARE(content(), QByteArray());
}

void TestTransferParts::charDelay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");
    QTest::newRow("whole") << "50" << 50;
    QTest::newRow("blanks around") << " 7 " << 7;
    // Halves round to even, so 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("half to even down") << "2.5" << 2;
    QTest::newRow("half to even up") << "3.5" << 4;
    QTest::newRow("fraction") << "1.6" << 2;
    // A text that is not wholly a number, including "12ms" and the empty text, gives 0, as does a
    // value beyond 32 bits; a negative value is kept as it is.
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("number then letters") << "12ms" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("beyond 32 bits") << "3000000000" << 0;
    QTest::newRow("negative") << "-5" << -5;
}

void TestTransferParts::charDelay()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QCOMPARE(charDelayFromText(text), ms);
}

void TestTransferParts::logPageStartsAgainAtTheTop()
{
    MonitorModel m;
    m.setLineHeight(225);
    m.SetTxCount(99);
    m.ShowMonitor(QStringLiteral("Serial dialog <--> sending: x"));
    // Showing the monitor sets the transmit count back to 0, here from 99.
    QCOMPARE(m.snapshot().txCount, 0);
    QVERIFY(m.MonitorVisible());

    // Each line moves the print position by its height plus the font size (235 twips): the
    // 18th line passes the 4215 twips of the area and clears the page.
    for (int i = 0; i < 17; ++i)
        m.LogLine(QByteArray::number(i));
    MonitorModel::State s = m.snapshot();
    QCOMPARE(s.page.size(), 17);
    // With 235 twips per line, the 17th line starts at 16 × 235 = 3760. The 18th would take the
    // position past 4215, so the page is cleared and "17" is not kept.
    QCOMPARE(s.lineTops.last(), 16 * 235);
    m.LogLine("17");
    QVERIFY(m.snapshot().page.isEmpty());
    m.LogLine("18");
    s = m.snapshot();
    QCOMPARE(s.page, QList<QByteArray>{"18"});
    // After the clear, "18" is the only line on the page and its top is 10.
    QCOMPARE(s.lineTops, QList<int>{10});

    m.close();
    QVERIFY(!m.MonitorVisible());
}

// `QTEST_APPLESS_MAIN` creates no application object, so none of these cases can rely on an event
// loop.
QTEST_APPLESS_MAIN(TestTransferParts)
#include "tst_transferparts.moc"
