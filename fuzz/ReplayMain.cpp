// Replays saved inputs through a fuzz target without libFuzzer: every file of the folders (or
// the files) named on the command line, in name order. A broken rule aborts; an empty set of
// inputs fails too, so that a replay that ran nothing never passes.

#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

QStringList inputsOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {}; // a target without saved crash inputs has no folder for them
    if (!info.isDir())
        return {path};
    QStringList files;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries)
        files << entry.filePath();
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    int replayed = 0;
    for (int a = 1; a < argc; ++a) {
        for (const QString &path : inputsOf(QFile::decodeName(argv[a]))) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            std::printf("%s\n", qPrintable(path));
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                   static_cast<size_t>(bytes.size()));
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
