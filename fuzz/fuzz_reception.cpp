// The text side of a reception on any bytes, with any header and footer: what is stored and
// logged is the same however the reads cut the data.

#include "FuzzSupport.h"

#include "transfer/ReceiveText.h"

namespace {

struct Outcome
{
    QList<QByteArray> stored;
    QList<QByteArray> logged;
    bool storing = false;

    bool operator==(const Outcome &) const = default;
};

Outcome receive(const QList<QByteArray> &reads, const QByteArray &header, const QByteArray &footer)
{
    Outcome out;
    ReceiveText text({[&] { return header; }, [&] { return footer; },
                      [&](const QByteArray &line) { out.stored.append(line); },
                      [&](const QByteArray &line) { out.logged.append(line); }});
    for (const QByteArray &read : reads)
        text.feed(read);
    text.finish();
    out.storing = text.storing();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const QByteArray header = input.field();
    const QByteArray footer = input.field();
    const quint32 seedA = input.seed();
    const quint32 seedB = input.seed();
    const QByteArray received = input.rest();

    const Outcome whole = receive({received}, header, footer);
    const Outcome a = receive(fuzz::cut(received, seedA, 16), header, footer);
    FUZZ_CHECK(a == whole);
    const Outcome b = receive(fuzz::cut(received, seedB, 3), header, footer);
    FUZZ_CHECK(b == whole);

    // Stored lines hold no line feed and no zero byte.
    for (const QByteArray &line : whole.stored)
        FUZZ_CHECK(!line.contains('\n') && !line.contains('\0'));
    // Every stored line is logged.
    FUZZ_CHECK(whole.logged.size() >= whole.stored.size());
    return 0;
}
