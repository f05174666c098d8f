/*
 * Tests IniFile, which reads and edits INI settings as raw bytes. readFrom and writeTo work on
 * contents held in memory, read and write on a file path, sectionsIn and entriesIn list what the
 * contents hold, and decodeText turns a value into text. The rows pin down how names are looked up
 * and values read, that a write keeps every byte it does not change and follows the file's own
 * line ends, and which texts are refused with a Refusal naming the part and the reason. The last
 * test runs this same binary as a writer child process through main and kills it at random
 * moments.
 */
#include "core/IniFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

// Lets both enums be used as QTest data columns; addColumn<Part> needs the type registered.
Q_DECLARE_METATYPE(IniFile::Refusal::Part)
Q_DECLARE_METATYPE(IniFile::Refusal::Reason)

class TestIniFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readRules_data();
    void readRules();
    void writeRules_data();
    void writeRules();
    void writeThenReadEveryCase();
    void writtenTextReadsBack_data();
    void writtenTextReadsBack();
    void refusedTexts_data();
    void refusedTexts();
    void decodeText_data();
    void decodeText();
    void sectionsAndEntries_data();
    void sectionsAndEntries();
    void missingFileReadsEmpty();
    void writeCreatesFileAndKeepsItOnFailure();
    void killDuringWritesNeverTearsTheFile();
};

void TestIniFile::readRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // CR LF line ends and two sections, so lookups can be checked across sections.
    const QByteArray basic = "[Serial]\r\nPort=3\r\nSettings=9600,8,E,1\r\n[Directory]\r\nFileFilter=*.NUM\r\n";
    QTest::newRow("plain") << basic << QByteArray("Serial") << QByteArray("Port") << QByteArray("3");
    // Section and key names match without regard to case; the value comes back as stored.
    QTest::newRow("names without regard to case")
        << basic << QByteArray("sErIaL") << QByteArray("SETTINGS") << QByteArray("9600,8,E,1");
    // Lookup stays inside the section asked for: FileFilter belongs to Directory.
    QTest::newRow("key of another section") << basic << QByteArray("Serial")
                                            << QByteArray("FileFilter") << QByteArray();
    QTest::newRow("missing section") << basic << QByteArray("Language") << QByteArray("INIfile")
                                     << QByteArray();
    // Empty content, like a missing key, gives an empty QByteArray.
    QTest::newRow("empty file") << QByteArray() << QByteArray("Serial") << QByteArray("Port")
                                << QByteArray();
    // Blanks around the brackets, the names and the value are trimmed.
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ Serial ]  \n  Port  =  7  \n") << QByteArray("Serial")
        << QByteArray("Port") << QByteArray("7");
    // A pair of double quotes around the value is removed.
    QTest::newRow("quotes stripped") << QByteArray("[A]\nk=\"a b\"\n") << QByteArray("A")
                                     << QByteArray("k") << QByteArray("a b");
    // Only the first '=' splits key from value.
    QTest::newRow("value keeps inner equals") << QByteArray("[A]\nk=a=b\n") << QByteArray("A")
                                              << QByteArray("k") << QByteArray("a=b");
    QTest::newRow("LF only") << QByteArray("[A]\nk=1\nj=2\n") << QByteArray("A")
                             << QByteArray("j") << QByteArray("2");
    // A CR alone ends a line just as LF and CR LF do.
    QTest::newRow("CR only") << QByteArray("[A]\rk=1\rj=2\r") << QByteArray("A")
                             << QByteArray("j") << QByteArray("2");
    QTest::newRow("no line end at the end") << QByteArray("[A]\r\nk=last") << QByteArray("A")
                                            << QByteArray("k") << QByteArray("last");
    // A leading byte-order mark does not become part of the first section name.
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[A]\nk=1\n")
                                           << QByteArray("A") << QByteArray("k")
                                           << QByteArray("1");
    // A line without '=' is skipped rather than read as a key with an empty value.
    QTest::newRow("line without equals is no key")
        << QByteArray("[A]\nk\nk=2\n") << QByteArray("A") << QByteArray("k") << QByteArray("2");
    // "[B" has no closing bracket, so k=1 still belongs to section A.
    QTest::newRow("bracket without close is no section")
        << QByteArray("[A]\n[B\nk=1\n") << QByteArray("A") << QByteArray("k") << QByteArray("1");
    // A line opening with ';' is a comment.
    QTest::newRow("comment is no key") << QByteArray("[A]\n;k=1\nk=2\n") << QByteArray("A")
                                       << QByteArray("k") << QByteArray("2");
    QTest::newRow("first duplicate key wins") << QByteArray("[A]\nk=1\nk=2\n") << QByteArray("A")
                                              << QByteArray("k") << QByteArray("1");
    // The second [A] is ignored entirely, so its k is not found even though the first [A] has
    // none.
    QTest::newRow("first duplicate section wins")
        << QByteArray("[A]\nj=0\n[B]\n[A]\nk=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray();
    // The length 12 is given because the literal holds a NUL, where the const char* constructor
    // would stop; the value ends at that NUL.
    QTest::newRow("value ends at a NUL byte") << QByteArray("[A]\nk=ab\0cd\n", 12)
                                              << QByteArray("A") << QByteArray("k")
                                              << QByteArray("ab");
    // Sixteen bytes with two NULs at a line start; that line is skipped and k=1 still reads.
    QTest::newRow("NUL byte in another line")
        << QByteArray("[A]\n\0\0junk\nk=1\n", 16) << QByteArray("A") << QByteArray("k")
        << QByteArray("1");
    // 1 << 20 is 1048576 bytes, to show long lines are neither cut nor lost.
    const QByteArray huge(1 << 20, 'x');
    QTest::newRow("1 MB line before the key") << QByteArray("[A]\n" + huge + "\nk=1\n")
                                              << QByteArray("A") << QByteArray("k")
                                              << QByteArray("1");
    QTest::newRow("1 MB value") << QByteArray("[A]\nk=" + huge + "\n") << QByteArray("A")
                                << QByteArray("k") << huge;
}

void TestIniFile::readRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(IniFile::readFrom(content, section, key), expected);
}

void TestIniFile::writeRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    // Into empty content the section and key are appended, with LF line ends.
    QTest::newRow("new file") << QByteArray() << QByteArray("Serial") << QByteArray("Port")
                              << QByteArray("2") << QByteArray("[Serial]\nPort=2\n");
    // The key is rewritten in the case asked for ("port") and the value replaced; the comment, the
    // odd line and the other section stay byte for byte.
    QTest::newRow("replace keeps every other byte")
        << QByteArray("; mine\r\n[Serial]\r\nPort=1\r\n odd line\r\n[X]\r\ny=1\r\n")
        << QByteArray("serial") << QByteArray("port") << QByteArray("5")
        << QByteArray("; mine\r\n[Serial]\r\nport=5\r\n odd line\r\n[X]\r\ny=1\r\n");
    // The new key goes straight after k=1, ahead of the blank line, so the blank line still
    // separates the sections.
    QTest::newRow("new key after the section's last line, before blank lines")
        << QByteArray("[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n") << QByteArray("A")
        << QByteArray("n") << QByteArray("v")
        << QByteArray("[A]\r\nk=1\r\nn=v\r\n\r\n[B]\r\nj=2\r\n");
    // A line end is added after the unterminated last line before the new section, in the LF style
    // the file uses.
    QTest::newRow("new section at the end of a file without a last line end")
        << QByteArray("[A]\nk=1") << QByteArray("B") << QByteArray("j") << QByteArray("2")
        << QByteArray("[A]\nk=1\n[B]\nj=2\n");
    // A section header on the last line is still found; the missing CR LF is added before the new
    // key.
    QTest::newRow("section as the last line without a line end")
        << QByteArray("[A]\r\nk=1\r\n[B]") << QByteArray("B") << QByteArray("j")
        << QByteArray("2") << QByteArray("[A]\r\nk=1\r\n[B]\r\nj=2\r\n");
    // Only the first of the duplicate keys is replaced, the one readFrom returns.
    QTest::newRow("first duplicate key replaced")
        << QByteArray("[A]\nk=1\nk=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("3") << QByteArray("[A]\nk=3\nk=2\n");
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[A]\nk=1\n")
                                          << QByteArray("A") << QByteArray("k")
                                          << QByteArray("2")
                                          << QByteArray("\xEF\xBB\xBF[A]\nk=2\n");
    // A file that ends its lines with CR alone gets a CR after the new line too.
    QTest::newRow("CR-only file keeps CR") << QByteArray("[A]\rk=1\r") << QByteArray("A")
                                           << QByteArray("j") << QByteArray("2")
                                           << QByteArray("[A]\rk=1\rj=2\r");
    // An empty value is written as "k=" with nothing after the '='.
    QTest::newRow("empty value") << QByteArray("[A]\nk=1\n") << QByteArray("A")
                                 << QByteArray("k") << QByteArray()
                                 << QByteArray("[A]\nk=\n");
    // Eighteen bytes, NUL included; "junk", "[A" and the NUL line are copied unchanged.
    QTest::newRow("odd lines and NUL bytes untouched")
        << QByteArray("junk\n[A\n\0x\n[A]\nk=1\n", 18) << QByteArray("A") << QByteArray("k")
        << QByteArray("9") << QByteArray("junk\n[A\n\0x\n[A]\nk=9\n", 18);
}

void TestIniFile::writeRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(IniFile::writeTo(content, section, key, value), expected);
}

// Whatever the file looked like, what was written reads back and nothing else changed.
void TestIniFile::writeThenReadEveryCase()
{
    const QByteArray content = "[Serial]\r\nPort=1\r\n[Directory]\r\nLastDirectory=/tmp\r\n";
    // SERIAL matches [Serial], so the key is added there instead of in a new section.
    const QByteArray written = IniFile::writeTo(content, "SERIAL", "Settings", "4800,7,O,2");
    QCOMPARE(IniFile::readFrom(written, "serial", "settings"), QByteArray("4800,7,O,2"));
    QCOMPARE(IniFile::readFrom(written, "Serial", "Port"), QByteArray("1"));
    QCOMPARE(IniFile::readFrom(written, "Directory", "LastDirectory"), QByteArray("/tmp"));
}

// A value that the reader would shorten (blanks at an end, a pair of quotes around it) is
// stored between quotes, and names asked for with blanks around them find the names written:
// what was written reads back as it was, in a file that already holds the entry or not.
void TestIniFile::writtenTextReadsBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray file = "[Directory]\r\nLastDirectory=/tmp\r\n";
    // The reader would trim the trailing blank, so the value is stored between quotes.
    QTest::newRow("folder name ending in a blank")
        << file << QByteArray("Directory") << QByteArray("LastDirectory")
        << QByteArray("/home/cnc/old ")
        << QByteArray("[Directory]\r\nLastDirectory=\"/home/cnc/old \"\r\n");
    QTest::newRow("header beginning with a tab")
        << QByteArray() << QByteArray("Serial") << QByteArray("Header") << QByteArray("\t%")
        << QByteArray("[Serial]\nHeader=\"\t%\"\n");
    // A value that carries its own quotes gets one more pair, so reading strips only the outer
    // pair.
    QTest::newRow("value in double quotes")
        << file << QByteArray("Directory") << QByteArray("FileFilter")
        << QByteArray("\"*.NUM\"")
        << QByteArray("[Directory]\r\nLastDirectory=/tmp\r\nFileFilter=\"\"*.NUM\"\"\r\n");
    QTest::newRow("value in single quotes")
        << file << QByteArray("Directory") << QByteArray("LastDirectory") << QByteArray("'a'")
        << QByteArray("[Directory]\r\nLastDirectory=\"'a'\"\r\n");
    // One quote is no pair, so it is stored raw and reads back unchanged.
    QTest::newRow("one quote stays as it is")
        << file << QByteArray("Directory") << QByteArray("LastDirectory") << QByteArray("\"a")
        << QByteArray("[Directory]\r\nLastDirectory=\"a\r\n");
    // The names are trimmed before the lookup, so they match the existing entry, and the line is
    // written with the trimmed names.
    QTest::newRow("names with blanks around them")
        << file << QByteArray(" Directory ") << QByteArray("\tLastDirectory ")
        << QByteArray("/srv") << QByteArray("[Directory]\r\nLastDirectory=/srv\r\n");
    // A new section and key are also written with their names trimmed.
    QTest::newRow("new section and key with blanks around them")
        << file << QByteArray(" Ports") << QByteArray("COM1 ") << QByteArray("/dev/ttyUSB0")
        << QByteArray(
               "[Directory]\r\nLastDirectory=/tmp\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
}

void TestIniFile::writtenTextReadsBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);
    const QByteArray written = IniFile::writeTo(content, section, key, value);
    QCOMPARE(written, stored);
    // Reading with the same untrimmed names returns exactly the value written.
    QCOMPARE(IniFile::readFrom(written, section, key), value);
    // Written again: found and replaced, not added a second time.
    QCOMPARE(IniFile::writeTo(written, section, key, value), written);
}

// Every name and value goes into one line of the file: what would end that line, or change
// what it is, is refused and the file stays as it was to the byte. Look-alikes that fit in one
// line are stored and read back.
void TestIniFile::refusedTexts_data()
{
    using Part = IniFile::Refusal::Part;
    using Reason = IniFile::Refusal::Reason;
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Part>("part");
    QTest::addColumn<Reason>("reason");

    // The length is given so the array holds one NUL byte instead of nothing.
    const QByteArray nul("\0", 1);
    auto refused = [](const char *name, const QByteArray &section, const QByteArray &key,
                      const QByteArray &value, Part part, Reason reason) {
        QTest::newRow(name) << section << key << value << true << part << reason;
    };
    auto legal = [](const char *name, const QByteArray &section, const QByteArray &key,
                    const QByteArray &value) {
        // Every row needs every column, so legal rows fill part and reason; refusedTexts fetches
        // them only when refused is true.
        QTest::newRow(name) << section << key << value << false << Part::Value << Reason::LineBreak;
    };

    // A line feed would end the value's line and add a section line and a key line of its own.
    refused("folder name with a line feed", "Directory", "LastDirectory",
            "/home/op/x\n[Ports]\nCOM1=rfc2217://10.9.9.9:23", Part::Value, Reason::LineBreak);
    refused("value with CR", "Serial", "Settings", "9600\r,8,E,1", Part::Value, Reason::LineBreak);
    refused("value ending in CR LF", "Serial", "Port", "1\r\n", Part::Value, Reason::LineBreak);
    refused("value with NUL", "Serial", "Port", "1" + nul + "2", Part::Value, Reason::Nul);
    refused("key with LF", "Serial", "Po\nrt", "1", Part::Key, Reason::LineBreak);
    refused("key with CR", "Serial", "Port\r", "1", Part::Key, Reason::LineBreak);
    refused("key with NUL", "Serial", "Po" + nul, "1", Part::Key, Reason::Nul);
    // An '=' inside a key would move the split between key and value.
    refused("key with equals", "Ports", "COM1=/dev/ttyS9", "x", Part::Key, Reason::Equals);
    refused("key that is a section line", "Serial", "[Ports]", "1", Part::Key, Reason::OpensLine);
    // Blanks are trimmed before the check, so " ;Port" would start a comment line and is refused
    // as opening a line.
    refused("key that is a comment", "Serial", " ;Port", "1", Part::Key, Reason::OpensLine);
    refused("section with LF", "Serial\n[Ports]", "COM1", "x", Part::Section, Reason::LineBreak);
    refused("section with CR", "Ser\rial", "Port", "1", Part::Section, Reason::LineBreak);
    refused("section with NUL", "Serial" + nul, "Port", "1", Part::Section, Reason::Nul);
    // A ']' would close the section header early.
    refused("section with closing bracket", "Serial]x", "Port", "1", Part::Section,
            Reason::Bracket);
    // All three parts are bad, and the section is the one reported.
    refused("section refused before a bad key", "A]", "k=", "v\n", Part::Section, Reason::Bracket);

    // Brackets, '=' and a leading ';' do no harm in a value, which starts after the first '='.
    legal("value with brackets", "Directory", "Folder", "/home/op/[Ports]");
    legal("value with equals", "Serial", "Settings", "a=b=c");
    legal("value with semicolon first", "Directory", "FileFilter", ";*.NUM");
    // Only CR and LF count as line breaks; other control characters are stored.
    legal("value with tab, form feed and vertical tab", "A", "k", "a\tb\fc\vd");
    // A Unicode line separator and byte 0x85 are not line ends in this format.
    legal("value with a UTF-8 line separator", "A", "k",
          "a\xE2\x80\xA8"
          "b");
    legal("value with byte 0x85", "A", "k",
          "a\x85"
          "b");
    // Brackets and semicolons after the first character do not make a key open a line.
    legal("key with brackets and semicolon inside", "A", "k[1];x]", "v");
    // '=' and '[' are allowed in a section name; ']' is the only bracket refused there.
    legal("section with equals and opening bracket", "A=[B", "k", "v");
    legal("section with semicolon", ";A", "k", "v");
}

void TestIniFile::refusedTexts()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.INI");
    // Starts with a comment and holds two sections, so a refused write can be checked byte for
    // byte.
    const QByteArray before =
        "; kept\r\n[Serial]\r\nPort=1\r\n[Directory]\r\nLastDirectory=/tmp\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }

    // why is filled only when the write is refused.
    std::optional<IniFile::Refusal> why;
    const bool written = IniFile::write(path, section, key, value, &why);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();

    if (refused) {
        QFETCH(IniFile::Refusal::Part, part);
        QFETCH(IniFile::Refusal::Reason, reason);
        QVERIFY(!written);
        QCOMPARE(after, before);
        QVERIFY(why);
        QCOMPARE(why->part, part);
        QCOMPARE(why->reason, reason);
        QVERIFY(!why->reasonText().isEmpty());
        // writeTo refuses the same texts and returns the content unchanged.
        QCOMPARE(IniFile::writeTo(before, section, key, value), before);
        // No temporary file is left in the folder after a refusal.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.INI"});
    } else {
        QVERIFY(written);
        QVERIFY(!why);
        QCOMPARE(IniFile::readFrom(after, section, key), value);
        // One line more when the section exists, two with a new section line.
        const qsizetype added = after.count('\n') - before.count('\n');
        QVERIFY2(added == 1 || added == 2, after.constData());
    }
    // In every row Port stays 1, and no Ports section with a COM1 key can appear from text slipped
    // in.
    QCOMPARE(IniFile::readFrom(after, "Serial", "Port"), QByteArray("1"));
    QCOMPARE(IniFile::readFrom(after, "Ports", "COM1"), QByteArray());
}

void TestIniFile::sectionsAndEntries_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QList<QByteArray>>("sections");
    QTest::addColumn<QList<QByteArray>>("entries"); // "key=raw value"
    // Holds a byte-order mark, a comment, a padded section name, a value followed by "; here", a
    // commented-out key, a quoted value, a line without '=', a repeated key and a section that
    // differs only in case.
    const QByteArray file = "\xEF\xBB\xBF; head\r\n[ Machine A ]\r\n  Port = sim ; here \r\n"
                            "; Port=1\r\nHeader=\"%\"\r\nnot a key\r\nPort=2\r\n"
                            "[Serve]\r\nLog=x\r\n[machine a]\r\nFolder=y\r\n";
    // entriesIn uses the first section matching without regard to case and lists keys in file
    // order, repeats included. Values are trimmed but keep quotes and the "; here" text.
    // sectionsIn lists trimmed names in order, case twins included.
    QTest::newRow("first section, raw values, repeats kept")
        << file << QByteArray("MACHINE A")
        << QList<QByteArray>{"Machine A", "Serve", "machine a"}
        << QList<QByteArray>{"Port=sim ; here", "Header=\"%\"", "Port=2"};
    // Ten bytes; the value stops at the NUL.
    QTest::newRow("value cut at NUL")
        << QByteArray("[S]\nk=a\0b\n", 10) << QByteArray("S") << QList<QByteArray>{"S"}
        << QList<QByteArray>{"k=a"};
    QTest::newRow("missing section") << file << QByteArray("Ports")
                                     << QList<QByteArray>{"Machine A", "Serve", "machine a"}
                                     << QList<QByteArray>{};
    QTest::newRow("empty file") << QByteArray() << QByteArray("S") << QList<QByteArray>{}
                                << QList<QByteArray>{};
}

void TestIniFile::sectionsAndEntries()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QList<QByteArray>, sections);
    QFETCH(QList<QByteArray>, entries);
    QCOMPARE(IniFile::sectionsIn(content), sections);
    QList<QByteArray> got;
    for (const IniFile::Entry &e : IniFile::entriesIn(content, section))
        got << e.key + '=' + e.rawValue;
    QCOMPARE(got, entries);
}

void TestIniFile::decodeText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Valid UTF-8 is decoded as UTF-8; anything else is decoded as Windows-1252.
    QTest::newRow("ASCII") << QByteArray("9600,8,E,1") << u"9600,8,E,1"_qs;
    QTest::newRow("UTF-8 accents") << QByteArray("Montr\xC3\xA9"
                                                 "al \xE2\x82\xAC")
                                   << u"Montréal €"_qs;
    QTest::newRow("UTF-8 outside the BMP") << QByteArray("\xF0\x9F\x94\xA7") << u"🔧"_qs;
    QTest::newRow("Windows-1252 accents") << QByteArray("Propri\xE9t\xE9s \xE0 d\xE9"
                                                        "couper")
                                          << u"Propriétés à découper"_qs;
    QTest::newRow("Windows-1252 0x80 to 0x9F")
        << QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
                      "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F")
        << u"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"_qs;
    // The five codes that Windows-1252 leaves undefined map to the same code points.
    QTest::newRow("Windows-1252 undefined codes stay C1 controls")
        << QByteArray("x\x81\x8D\x8F\x90\x9D") << u"x\u0081\u008D\u008F\u0090\u009D"_qs;
    QTest::newRow("Windows-1252 upper half is Latin-1")
        << QByteArray("\xA0\xA9\xC0\xD7\xDF\xF7\xFF") << u"\u00A0©À×ß÷ÿ"_qs;
    // One byte that is not UTF-8 turns the whole value to 1252, even the valid UTF-8 pair before
    // it.
    QTest::newRow("one bad byte makes the whole value 1252")
        << QByteArray("\xC3\xA9 \xE9") << u"Ã© é"_qs;
    // Strict validation: overlong forms, surrogates, code points past U+10FFFF, cut sequences and
    // lone continuation bytes all fall back to 1252.
    QTest::newRow("overlong form is not UTF-8") << QByteArray("\xC0\xAF") << u"À¯"_qs;
    QTest::newRow("surrogate is not UTF-8") << QByteArray("\xED\xA0\x80") << u"í\u00A0€"_qs;
    QTest::newRow("beyond U+10FFFF is not UTF-8")
        << QByteArray("\xF4\x90\x80\x80") << u"ô\u0090€€"_qs;
    QTest::newRow("sequence cut short is not UTF-8") << QByteArray("caf\xC3") << u"cafÃ"_qs;
    QTest::newRow("continuation byte alone is not UTF-8") << QByteArray("\xA9") << u"©"_qs;
}

void TestIniFile::decodeText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(IniFile::decodeText(bytes), text);
}

void TestIniFile::missingFileReadsEmpty()
{
    QTemporaryDir dir;
    // A missing file reads as an empty value, with no error.
    QVERIFY(IniFile::read(dir.filePath("none.ini"), "A", "k").isEmpty());
}

void TestIniFile::writeCreatesFileAndKeepsItOnFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.INI");
    // write creates the file when it does not exist.
    QVERIFY(IniFile::write(path, "Serial", "Port", "4"));
    QCOMPARE(IniFile::read(path, "Serial", "Port"), QByteArray("4"));
    // A folder that does not exist cannot take the file: the write fails, nothing is created.
    QVERIFY(!IniFile::write(dir.filePath("missing/s.INI"), "Serial", "Port", "4"));
    QVERIFY(!QFile::exists(dir.filePath("missing/s.INI")));
    // A write that fails leaves the old file as it was and no temporary file behind.
    QVERIFY(QDir(dir.path()).mkdir("asfile"));
    QVERIFY(!IniFile::write(dir.filePath("asfile"), "Serial", "Port", "5"));
    // QDir::Files leaves out the folder asfile, so only s.INI means nothing else was created.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.INI"});
}

// A writer process rewrites a large settings file again and again; killed at random moments it
// must leave either a complete old or a complete new file.
void TestIniFile::killDuringWritesNeverTearsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.INI");
    // 200000 bytes, so that each rewrite takes long enough to be killed partway through.
    const QByteArray big(200000, 'v');
    QVERIFY(IniFile::write(path, "A", "big", big));
    // n starts at 0, so every later read must give a whole number.
    QVERIFY(IniFile::write(path, "A", "n", "0"));

    // Eight rounds with waits of 20, 27 and so on up to 69 ms, to hit different moments of a
    // write.
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        // Runs this same test binary, which main sends into writer mode.
        writer.start(QCoreApplication::applicationFilePath(), {"--writer", path});
        QVERIFY(writer.waitForStarted());
        QTest::qWait(20 + round * 7);
        // kill ends the process at once, without letting it clean up.
        writer.kill();
        writer.waitForFinished();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // Reading big back in full shows the file was not cut short.
        QCOMPARE(IniFile::readFrom(content, "A", "big"), big);
        const QByteArray n = IniFile::readFrom(content, "A", "n");
        bool ok = false;
        n.toInt(&ok);
        // n must parse as an integer; part of a line would not.
        QVERIFY2(ok, n.constData());
        QVERIFY(content.endsWith('\n'));
    }
}

int main(int argc, char *argv[])
{
    // Writer mode runs before any QCoreApplication and loops forever writing a rising n until
    // killed, ignoring each result.
    if (argc == 3 && std::strcmp(argv[1], "--writer") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        for (int i = 1;; ++i)
            IniFile::write(path, "A", "n", QByteArray::number(i));
    }
    // Otherwise the tests run as usual; main is written out by hand so it can offer the writer
    // mode.
    QCoreApplication app(argc, argv);
    TestIniFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inifile.moc"
