/*
 * Checks the pure functions behind the file browser panel with table-driven rows. Drives decides
 * from file system type, mount point and read-only flag whether a volume is listed, and how its
 * entry reads. RowEstimate turns a pointer's y and a fractional row height into a row index.
 * FileDrop turns drag data into a path list, builds drag data from paths and picks copy, move or
 * ignore for a drop. Only sameFolderThroughALink touches the disk, to make a real link.
 */
#include "files/Drives.h"
#include "files/FileDrop.h"
#include "files/RowEstimate.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The file browser panel's rules that need no window: which mounted volumes the drive list
// shows, the row under the pointer, and the answers to files dragged onto a list.
class TestPanelRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void volumesThatHoldUserFiles_data();
    void volumesThatHoldUserFiles();
    void driveText_data();
    void driveText();
    void rowUnderPointer_data();
    void rowUnderPointer();
    void rowsAtTheFittedHeightAreFoundExactly_data();
    void rowsAtTheFittedHeightAreFoundExactly();
    void fileListOfADrag_data();
    void fileListOfADrag();
    void dragOutCarriesTheFilesAsUrls();
    void dropAnswer_data();
    void dropAnswer();
    void sameFolderThroughALink();
};

// The rows show the type alone never decides: tmpfs is listed at /tmp but hidden under /dev and
// /run, overlay is listed at / but hidden under /var, vfat is listed on removable media but hidden
// at /boot/efi. Read-only alone does not hide a volume either, as the write-protected card and the
// CD show, yet a read-only ext4 at / or /usr is hidden.
void TestPanelRules::volumesThatHoldUserFiles_data()
{
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("listed");
    QTest::newRow("system disk") << "ext4"
                                 << "/" << false << true;
    QTest::newRow("home partition") << "btrfs"
                                    << "/home" << false << true;
    QTest::newRow("container root") << "overlay"
                                    << "/" << false << true;
    QTest::newRow("USB stick by udisks") << "vfat"
                                         << "/run/media/ana/STICK" << false << true;
    QTest::newRow("USB stick under /media") << "exfat"
                                            << "/media/ana/CARD" << false << true;
    QTest::newRow("write-protected card") << "vfat"
                                          << "/media/ana/CARD" << true << true;
    QTest::newRow("CD") << "iso9660"
                        << "/mnt/cdrom" << true << true;
    QTest::newRow("network share") << "cifs"
                                   << "/mnt/shop" << false << true;
    QTest::newRow("NFS") << "nfs4"
                         << "/srv/programs" << false << true;
    QTest::newRow("sshfs") << "fuse.sshfs"
                           << "/home/ana/cnc" << false << true;
    QTest::newRow("tmp in memory") << "tmpfs"
                                   << "/tmp" << false << true;
    QTest::newRow("proc") << "proc"
                          << "/proc" << false << false;
    QTest::newRow("sysfs") << "sysfs"
                           << "/sys" << false << false;
    QTest::newRow("cgroup") << "cgroup2"
                            << "/sys/fs/cgroup" << false << false;
    QTest::newRow("devpts") << "devpts"
                            << "/dev/pts" << false << false;
    QTest::newRow("devices") << "devtmpfs"
                             << "/dev" << false << false;
    QTest::newRow("shared memory") << "tmpfs"
                                   << "/dev/shm" << false << false;
    QTest::newRow("runtime folder") << "tmpfs"
                                    << "/run/user/1000" << false << false;
    QTest::newRow("run") << "tmpfs"
                         << "/run" << false << false;
    QTest::newRow("read-only tmpfs") << "tmpfs"
                                     << "/mnt/tools" << true << false;
    QTest::newRow("snap image") << "squashfs"
                                << "/snap/core22/1122" << true << false;
    QTest::newRow("snap overlay") << "overlay"
                                  << "/var/snap/lxd/common/x" << false << false;
    QTest::newRow("docker layer") << "overlay"
                                  << "/var/lib/docker/overlay2/abc/merged" << false << false;
    QTest::newRow("desktop portal") << "fuse.portal"
                                    << "/run/user/1000/doc" << false << false;
    QTest::newRow("gvfs") << "fuse.gvfsd-fuse"
                          << "/run/user/1000/gvfs" << false << false;
    QTest::newRow("EFI partition") << "vfat"
                                   << "/boot/efi" << false << false;
    QTest::newRow("automount trigger") << "autofs"
                                       << "/mnt/net" << false << false;
    QTest::newRow("read-only system disk") << "ext4"
                                           << "/" << true << false;
    QTest::newRow("read-only /usr") << "ext4"
                                    << "/usr" << true << false;
    // Listed although its path begins with /run: a hidden prefix must end at a path separator, so
    // /running is no child of /run.
    QTest::newRow("a folder named like run") << "ext4"
                                             << "/running" << false << true;
}

void TestPanelRules::volumesThatHoldUserFiles()
{
    QFETCH(QString, fsType);
    QFETCH(QString, root);
    QFETCH(bool, readOnly);
    QFETCH(bool, listed);
    QCOMPARE(Drives::holdsUserFiles(fsType, root, readOnly), listed);
}

void TestPanelRules::driveText_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("no label") << "/"
                              << ""
                              << "/";
    // A label is appended in square brackets after the root; an empty label leaves the root alone.
    // The ext4 type and false flag passed below appear in neither expected text.
    QTest::newRow("label") << "/media/ana/STICK"
                           << "STICK"
                           << "/media/ana/STICK [STICK]";
}

void TestPanelRules::driveText()
{
    QFETCH(QString, root);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QCOMPARE(Drives::driveText({root, label, QStringLiteral("ext4"), false}), text);
}

void TestPanelRules::rowUnderPointer_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("row");
    // The expected rows fit first plus y divided by height, rounded down: 14 / 14.16 is 0.99, so
    // row 0; scrolled, 29 / 14.16 is 2.05, plus first 3 gives 5; 1000 / 16.32 is 61.3, so 61. A
    // zero height gives -1 instead of a division.
    QTest::newRow("top pixel") << 0 << 14.0 << 0 << 0;
    QTest::newRow("last pixel of row 0") << 13 << 14.0 << 0 << 0;
    QTest::newRow("first pixel of row 1") << 14 << 14.0 << 0 << 1;
    QTest::newRow("fraction rounds down") << 14 << 14.16 << 0 << 0;
    QTest::newRow("scrolled") << 29 << 14.16 << 3 << 5;
    QTest::newRow("far down") << 1000 << 16.32 << 0 << 61;
    QTest::newRow("no height") << 10 << 0.0 << 0 << -1;
}

void TestPanelRules::rowUnderPointer()
{
    QFETCH(int, y);
    QFETCH(double, height);
    QFETCH(int, first);
    QFETCH(int, row);
    QCOMPARE(RowEstimate::rowUnderPointer(y, height, first), row);
}

void TestPanelRules::rowsAtTheFittedHeightAreFoundExactly_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("factor");
    // Five resolutions, each with both list factors: ten rows.
    for (double dpi : {72.0, 96.0, 120.0, 144.0, 192.0}) {
        for (double factor : {RowEstimate::kFileListFactor, RowEstimate::kFolderListFactor})
            QTest::addRow("%g dpi, factor %g", dpi, factor) << dpi << factor;
    }
}

void TestPanelRules::rowsAtTheFittedHeightAreFoundExactly()
{
    QFETCH(double, dpi);
    QFETCH(double, factor);
    // The lists take the font whose estimate is a whole number of pixels and draw their rows
    // that tall: the first and the last pixel of every row must count for that row.
    for (int pixels = 10; pixels <= 40; ++pixels) {
        // fontPointsFor takes the wanted pixel count back to a point size and rowHeight brings it
        // forward again, so the round trip may land a hair off the whole number. Checking the
        // first and last pixel of rows up to 1995 catches that: with 14 pixels, a height of 14.001
        // would put pixel 27930, the first of row 1995, at 1994.86 and so in row 1994, while a
        // height a hair below 14 would push a last pixel into the next row.
        const double points = RowEstimate::fontPointsFor(pixels, dpi, factor);
        const double height = RowEstimate::rowHeight(points, dpi, factor);
        for (int row = 0; row < 2000; row += 7) {
            QCOMPARE(RowEstimate::rowUnderPointer(row * pixels, height, 0), row);
            QCOMPARE(RowEstimate::rowUnderPointer(row * pixels + pixels - 1, height, 0), row);
        }
    }
}

void TestPanelRules::fileListOfADrag_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isFileList");
    QTest::addColumn<QStringList>("paths");
    // The path of b has a sub/.. step and is expected as /work/b.nc, so paths come out cleaned;
    // the row lists b before a to show the order of the drag is kept.
    const QUrl a = QUrl::fromLocalFile("/work/a.nc");
    const QUrl b = QUrl::fromLocalFile("/work/sub/../b.nc");
    QTest::newRow("files, in their order") << QList<QUrl>{b, a} << "" << true
                                           << QStringList{"/work/b.nc", "/work/a.nc"};
    // Text that looks like a path is no file list, and one web address among files makes the whole
    // drag no file list rather than dropping only that entry.
    QTest::newRow("text only") << QList<QUrl>{} << "/work/a.nc" << false << QStringList{};
    QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.org/a.nc")} << "" << false
                                 << QStringList{};
    QTest::newRow("a file and a web address")
        << QList<QUrl>{a, QUrl("https://example.org/a.nc")} << "" << false << QStringList{};
    QTest::newRow("nothing") << QList<QUrl>{} << "" << false << QStringList{};
}

void TestPanelRules::fileListOfADrag()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(bool, isFileList);
    QFETCH(QStringList, paths);
    // Formats are set only when their column is filled, so the nothing row carries neither URLs
    // nor text.
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    const std::optional<QStringList> got = FileDrop::paths(&data);
    QCOMPARE(got.has_value(), isFileList);
    if (got)
        QCOMPARE(*got, paths);
}

void TestPanelRules::dragOutCarriesTheFilesAsUrls()
{
    // A space and a hash must be percent-encoded in a URL; the round trip below shows dragData
    // encodes them and paths decodes them back to the same strings in the same order.
    const QStringList paths{"/work/b c.nc", "/work/a#1.nc", "/a.nc"};
    std::unique_ptr<QMimeData> data(FileDrop::dragData(paths));
    QVERIFY(data->hasFormat(QStringLiteral("text/uri-list")));
    QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(paths[0]),
                                        QUrl::fromLocalFile(paths[1]),
                                        QUrl::fromLocalFile(paths[2])}));
    // What we drag out, we take back in.
    QCOMPARE(FileDrop::paths(data.get()), std::optional<QStringList>(paths));
}

void TestPanelRules::dropAnswer_data()
{
    QTest::addColumn<QStringList>("paths"); // empty: the drag carries no file list
    QTest::addColumn<QString>("target");
    QTest::addColumn<Qt::KeyboardModifiers>("keys");
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("answer");
    // Shift alone moves; Shift with Ctrl or Alt, Ctrl alone, or no key copies, and the keypad flag
    // does not count as a key. An action the source does not offer gives IgnoreAction instead of
    // falling back to the other one.
    const QStringList elsewhere{"/work/there/a.nc", "/work/there/b.nc"};
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("no keys copy") << elsewhere << "/work/here" << none << both << Qt::CopyAction;
    QTest::newRow("Shift alone moves")
        << elsewhere << "/work/here" << Qt::KeyboardModifiers(Qt::ShiftModifier) << both
        << Qt::MoveAction;
    QTest::newRow("Shift and Ctrl copy")
        << elsewhere << "/work/here" << (Qt::ShiftModifier | Qt::ControlModifier) << both
        << Qt::CopyAction;
    QTest::newRow("Shift and Alt copy")
        << elsewhere << "/work/here" << (Qt::ShiftModifier | Qt::AltModifier) << both
        << Qt::CopyAction;
    QTest::newRow("Ctrl copies") << elsewhere << "/work/here"
                                 << Qt::KeyboardModifiers(Qt::ControlModifier) << both
                                 << Qt::CopyAction;
    QTest::newRow("Shift on the keypad moves")
        << elsewhere << "/work/here" << (Qt::ShiftModifier | Qt::KeypadModifier) << both
        << Qt::MoveAction;
    QTest::newRow("copy not offered") << elsewhere << "/work/here" << none
                                      << Qt::DropActions(Qt::MoveAction) << Qt::IgnoreAction;
    QTest::newRow("move not offered")
        << elsewhere << "/work/here" << Qt::KeyboardModifiers(Qt::ShiftModifier)
        << Qt::DropActions(Qt::CopyAction) << Qt::IgnoreAction;
    QTest::newRow("nothing offered") << elsewhere << "/work/here" << none
                                     << Qt::DropActions(Qt::IgnoreAction) << Qt::IgnoreAction;
    // A drop is ignored as soon as any dragged file lies directly in the target, a trailing slash
    // on the target making no difference. A subfolder on either side, or a folder name that
    // differs only in case, is another folder, so the drop copies.
    QTest::newRow("one of them is there already")
        << QStringList{"/work/there/a.nc", "/work/here/b.nc"} << "/work/here" << none << both
        << Qt::IgnoreAction;
    QTest::newRow("target with a trailing slash")
        << QStringList{"/work/here/b.nc"} << "/work/here/" << none << both << Qt::IgnoreAction;
    QTest::newRow("from a subfolder") << QStringList{"/work/here/sub/b.nc"} << "/work/here" << none
                                      << both << Qt::CopyAction;
    QTest::newRow("into a subfolder") << QStringList{"/work/here/b.nc"} << "/work/here/sub"
                                      << none << both << Qt::CopyAction;
    QTest::newRow("a folder that differs by case")
        << QStringList{"/work/Here/b.nc"} << "/work/here" << none << both << Qt::CopyAction;
    // The root follows the same rule: /a.nc lies in / and is ignored, while files from elsewhere
    // copy there.
    QTest::newRow("a file of the root on the root") << QStringList{"/a.nc"} << "/" << none << both
                                                    << Qt::IgnoreAction;
    QTest::newRow("elsewhere on the root") << elsewhere << "/" << none << both << Qt::CopyAction;
    // An empty list here stands for no file list, which is always ignored.
    QTest::newRow("no file list") << QStringList{} << "/work/here" << none << both
                                  << Qt::IgnoreAction;
}

void TestPanelRules::dropAnswer()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, target);
    QFETCH(Qt::KeyboardModifiers, keys);
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, answer);
    const std::optional<QStringList> list =
        paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths);
    QCOMPARE(FileDrop::answer(list, target, keys, offered), answer);
}

void TestPanelRules::sameFolderThroughALink()
{
    // A folder reached through a link is the same folder: a copy there would be onto itself.
    QTemporaryDir work;
    // a.nc is never created, yet liesIn must still find it in real by way of the link alias.
    QVERIFY(QDir(work.path()).mkdir("real"));
    QVERIFY(QFile::link(work.filePath("real"), work.filePath("alias")));
    const QString file = work.filePath("alias/a.nc");
    QVERIFY(FileDrop::liesIn(file, work.filePath("real")));
    QCOMPARE(FileDrop::answer(QStringList{file}, work.filePath("real"), Qt::NoModifier,
                              Qt::CopyAction | Qt::MoveAction),
             Qt::IgnoreAction);
    // Only the direct folder counts: work.path() holds the file two levels up, so the file does
    // not lie in it.
    QVERIFY(!FileDrop::liesIn(file, work.path()));
}

QTEST_GUILESS_MAIN(TestPanelRules)
#include "tst_panelrules.moc"
