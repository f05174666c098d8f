// The splitter on any file: however its reads cut the file it makes the same program files,
// every one of them inside the output folder, and nothing anywhere else; no name derived from a
// program start line leads out of the output folder.

#include "FuzzSupport.h"

#include "core/BusyIndicator.h"
#include "core/FileName.h"
#include "core/MessageTable.h"
#include "core/Operator.h"
#include "split/SplitFile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cerrno>

#include <unistd.h>

namespace {

// Messages are told and forgotten; the split's file comes as a path, never from a dialog.
class QuietOperator : public Operator
{
public:
    void tell(const QString &, const QString &, Icon) override {}
    Answer ask(const QString &, const QString &, Icon, Answer) override { return Answer::Cancel; }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> chooseOpenFile(const FileDialog &) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const FileDialog &) override { return std::nullopt; }
};

class QuietBusy : public BusyIndicator
{
public:
    void show(const QString &, const QString &) override {}
    void hide() override {}
};

// The run's folder: the input in in/, the programs in out/, nothing else.
QTemporaryDir g_root(QDir::tempPath() + QStringLiteral("/dorvane-fuzz-split-XXXXXX"));

using Files = QMap<QString, QByteArray>;

// Everything below dir, by path relative to it; folders end with "/".
Files everything(const QString &dir)
{
    Files files;
    const QDir base(dir);
    const QFileInfoList entries =
        base.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            const Files inner = everything(entry.filePath());
            files.insert(entry.fileName() + QLatin1Char('/'), QByteArray());
            for (auto it = inner.cbegin(); it != inner.cend(); ++it)
                files.insert(entry.fileName() + QLatin1Char('/') + it.key(), it.value());
            continue;
        }
        QFile file(entry.filePath());
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        files.insert(entry.fileName(), file.readAll());
    }
    return files;
}

void emptyFolder(const QString &dir)
{
    QDir folder(dir);
    FUZZ_CHECK(folder.removeRecursively());
    FUZZ_CHECK(QDir().mkpath(dir));
}

struct Run
{
    SplitResult result;
    Files files; // the whole root after the split
};

Run split(const QString &input, const QString &out, qsizetype blockSize)
{
    emptyFolder(out);
    QuietOperator op;
    MessageTable messages;
    QuietBusy busy;
    SplitEnvironment env{op, messages, busy, out, out, nullptr, blockSize, nullptr};
    // A file a program replaces is removed, not put into the desktop's trash: the runs compare
    // everything under the root, and nothing may be written outside it.
    env.trash = [](const QString &path, QString &inTrash) {
        inTrash.clear();
        return ::unlink(FileName::encode(path).constData()) == 0
                   ? Trash::Result{}
                   : Trash::Result{errno, QStringLiteral("cannot be removed")};
    };
    Run run;
    run.result = SplitFile(input, env);
    run.files = everything(g_root.path());
    return run;
}

// A name derived from a line names a file right inside the output folder.
void checkName(const QByteArray &programName, const QString &out)
{
    const QByteArray name = Split::outputFileName(programName);
    if (!Split::isSafeFileName(name))
        return;
    const QString path = QDir::cleanPath(out + QLatin1Char('/') + QFile::decodeName(name));
    FUZZ_CHECK(path.startsWith(out + QLatin1Char('/')));
    FUZZ_CHECK(!path.mid(out.size() + 1).contains(QLatin1Char('/')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(g_root.isValid());
    fuzz::Input input(data, size);
    const qsizetype blockSize = 1 + input.upTo(31);
    const QByteArray content = input.rest();

    const QString root = QDir::cleanPath(g_root.path());
    const QString in = root + QStringLiteral("/in");
    const QString out = root + QStringLiteral("/out");
    emptyFolder(in);
    const QString inputPath = in + QStringLiteral("/program.txt");
    {
        QFile file(inputPath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(content) == content.size());
        FUZZ_CHECK(file.flush());
    }

    // Each line of the input as a program name.
    for (const QByteArray &line : content.split('\r'))
        checkName(line, out);

    const Run whole = split(inputPath, out, 0);
    const Run cut = split(inputPath, out, blockSize);
    FUZZ_CHECK(cut.result.outcome == whole.result.outcome);
    FUZZ_CHECK(cut.result.count == whole.result.count);
    FUZZ_CHECK(cut.result.file == whole.result.file);
    FUZZ_CHECK(cut.result.reason == whole.result.reason);
    FUZZ_CHECK(cut.files == whole.files);

    // The input untouched, the programs right inside out/, no temporary file left behind.
    FUZZ_CHECK(whole.files.value(QStringLiteral("in/program.txt")) == content);
    for (auto it = whole.files.cbegin(); it != whole.files.cend(); ++it) {
        const QString &path = it.key();
        if (path == QLatin1String("in/") || path == QLatin1String("in/program.txt") ||
            path == QLatin1String("out/"))
            continue;
        FUZZ_CHECK(path.startsWith(QLatin1String("out/")));
        const QString name = path.mid(4);
        FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('/')));
        FUZZ_CHECK(!(name.startsWith(QLatin1String(".dorvane-split-")) &&
                     name.endsWith(QLatin1String(".tmp"))));
    }
    if (whole.result.outcome == SplitResult::Outcome::Done)
        FUZZ_CHECK(whole.files.size() - 3 <= whole.result.count);
    return 0;
}
