#include "core/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString executableFolder()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

bool isWritableFolder(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

QString baseNameOf(const QString &argv0)
{
    const QString name = QFileInfo(argv0).fileName();
    // Without the extension, as on the system the program came from ("Dorvane.exe" gives
    // "Dorvane"); a name without one is taken whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return base.isEmpty() ? QStringLiteral("dorvane") : base;
}

} // namespace

ProgramFolder::ProgramFolder(QString home, QString settingsBaseName, QStringList shippedFolders)
    : m_home(std::move(home)), m_baseName(std::move(settingsBaseName)),
      m_shipped(std::move(shippedFolders))
{
}

ProgramFolder ProgramFolder::resolve(const QString &homeOption, const QString &argv0)
{
    return resolveFrom(homeOption, argv0, executableFolder());
}

ProgramFolder ProgramFolder::resolveFrom(const QString &homeOption, const QString &argv0,
                                         const QString &exeDir)
{
    // An installed program (bin/ beside share/dorvane/) is no portable install even where its
    // folder is writable (root, or a package unpacked by a user): it keeps its settings in the
    // per-user data folder and reads the shipped files from share/dorvane/.
    const QString installedShare = QDir::cleanPath(exeDir + QStringLiteral("/../share/dorvane"));
    const bool installed = QFileInfo(installedShare).isDir();
    QString home = homeOption;
    if (home.isEmpty())
        home = qEnvironmentVariable("DORVANE_HOME");
    if (home.isEmpty()) {
        if (!installed && isWritableFolder(exeDir)) {
            home = exeDir;
        } else {
            home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            if (home.isEmpty())
                home = QDir::homePath() + QStringLiteral("/.local/share/dorvane");
        }
    }
    QDir().mkpath(home);
    home = QDir(home).absolutePath();
    QStringList shipped{exeDir};
    if (installed)
        shipped << installedShare;
    shipped << QStringLiteral(DORVANE_SHARE_DIR);
    return ProgramFolder(home, baseNameOf(argv0), shipped);
}

QString ProgramFolder::settingsFile() const
{
    return path(m_baseName + QStringLiteral(".INI"));
}

QString ProgramFolder::path(const QString &name) const
{
    return QDir(m_home).filePath(name);
}

QStringList ProgramFolder::searchFolders() const
{
    QStringList folders;
    for (const QString &dir : QStringList{m_home} + m_shipped) {
        const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
        if (!dir.isEmpty() && !folders.contains(clean))
            folders << clean;
    }
    return folders;
}

QString ProgramFolder::findShipped(const QString &name) const
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    for (const QString &dir : searchFolders()) {
        const QString candidate = QDir(dir).filePath(name);
        if (QFileInfo(candidate).isFile())
            return candidate;
        // File names of the program's folder are matched without regard to case, as on the
        // system the settings files come from.
        const QStringList entries = QDir(dir).entryList(QDir::Files);
        for (const QString &entry : entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return QDir(dir).filePath(entry);
        }
    }
    return {};
}
