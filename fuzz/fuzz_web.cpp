// What a browser (or anyone on the network) sends the web view, on any bytes: a path routes to
// one place, a program's name that passes the request rules never leads out of the machine's
// folder, and the strict reading of a request's head gives the same verdict however the bytes
// are cut into reads.

#include "FuzzSupport.h"

#include "core/FileName.h"
#include "web/WebHead.h"
#include "web/WebRoute.h"

#include <QDir>

namespace {

void checkRoute(const QByteArray &path)
{
    const WebRoute route = routeWebRequest(path);
    FUZZ_CHECK(route.methods.isEmpty() == (route.kind == WebRouteKind::NotFound));
    const bool ofAProgram = route.kind == WebRouteKind::Program ||
                            route.kind == WebRouteKind::History ||
                            route.kind == WebRouteKind::Version ||
                            route.kind == WebRouteKind::Restore ||
                            route.kind == WebRouteKind::Compare;
    const bool ofAMachine = ofAProgram || route.kind == WebRouteKind::Programs ||
                            route.kind == WebRouteKind::Send;
    FUZZ_CHECK(ofAMachine != route.machine.isEmpty());
    const bool ofAVersion =
        route.kind == WebRouteKind::Version || route.kind == WebRouteKind::Restore;
    FUZZ_CHECK(ofAVersion != route.version.isEmpty());
    if (!ofAProgram) {
        FUZZ_CHECK(route.file.isEmpty() && route.badName.isEmpty());
        return;
    }
    // The name's bytes come back as they were sent: /api/machines/NAME/programs/FILE/...
    const QByteArray bytes = FileName::encode(route.file);
    const QList<QByteArray> segments = path.split('/');
    FUZZ_CHECK(segments.size() > 5);
    FUZZ_CHECK(bytes == QByteArray::fromPercentEncoding(segments[5]));
    if (!route.badName.isEmpty())
        return;
    FUZZ_CHECK(!bytes.isEmpty() && !bytes.contains('/') && !bytes.startsWith('.'));
    for (const char c : bytes)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    const QString folder = QStringLiteral("/srv/cnc/mill");
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + route.file);
    FUZZ_CHECK(joined.startsWith(folder + QLatin1Char('/')));
    FUZZ_CHECK(!joined.mid(folder.size() + 1).contains(QLatin1Char('/')));
}

void checkHead(fuzz::Input &input, const QByteArray &stream)
{
    // A small limit, so that the fuzzer reaches it.
    constexpr qint64 kLimit = 100;
    const WebHeadVerdict whole = WebHead::check(stream, kLimit);
    if (whole.kind == WebHeadVerdict::Kind::Fine) {
        FUZZ_CHECK(whole.size >= 4 && whole.size <= stream.size());
        FUZZ_CHECK(stream.mid(whole.size - 4, 4) == "\r\n\r\n");
        FUZZ_CHECK(whole.contentLength.value_or(0) >= 0 &&
                   whole.contentLength.value_or(0) <= kLimit);
    }
    // The verdict does not depend on how the bytes came in: the first prefix that is not
    // incomplete says what the whole says.
    qsizetype at = 0;
    while (at < stream.size()) {
        at += 1 + input.upTo(std::min<qsizetype>(64, stream.size() - at - 1));
        const WebHeadVerdict part = WebHead::check(stream.left(at), kLimit);
        if (part.kind == WebHeadVerdict::Kind::Incomplete)
            continue;
        FUZZ_CHECK(part.kind == whole.kind && part.status == whole.status &&
                   part.size == whole.size && part.contentLength == whole.contentLength);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const QByteArray path = input.field();
    checkRoute(path);
    checkRoute("/api/machines/Mill/programs/" + path);
    const QByteArray stream = input.field();
    checkHead(input, stream);
    return 0;
}
