/*
 * Fills each of the 21 message slots at construction with its built-in English text. The text is
 * looked up by slot number in a small table, and slots without an entry get a numbered text, so no
 * slot starts empty before a language is applied.
 */
#include "core/MessageTable.h"

namespace {

struct BuiltIn
{
    int slot;
    const char *text;
};

// Kept equal to the [Messages] of share/lngEnglish.ini (a test compares them).
constexpr BuiltIn kBuiltIn[] = {
    {0, "Choose the multi-program file to split"},
    {1, "programs written, one .num file each."},
    {2, "splitting the programs"},
    {3, "All files"},
    {4, "A program has the name of the file being split. The split stopped so the file is not "
        "overwritten."},
    {5, "Split stopped: name clash"},
    {6, "Splitting"},
    {11, "Rename"},
    {12, "New name of the file:"},
    {13, "The split stopped: the file could not be read or a program file could not be "
         "written."},
    {14, "Split failed"},
};

} // namespace

MessageTable::MessageTable()
{
    for (int n = 0; n < kSlots; ++n)
        setSlot(n, builtIn(n));
}

QString MessageTable::builtIn(int n)
{
    if (n < 0 || n >= kSlots)
        return {};
    for (const BuiltIn &b : kBuiltIn) {
        if (b.slot == n)
            return QString::fromUtf8(b.text);
    }
    // Slots 7 to 10 and 15 to 20 have no table entry, so slot 8, for example, gives "System
    // Message 8".
    return QStringLiteral("System Message ") + QString::number(n);
}
