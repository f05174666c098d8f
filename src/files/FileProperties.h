#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the properties command and the open command need to know, without a window: the facts
// our own properties dialog shows where no desktop file manager answers, and the addresses the
// desktop's services are given. Any thread.
struct FileFacts
{
    bool exists = false;
    bool isFolder = false;
    QString name;   // the file's name without its folder
    QString folder; // the folder it lies in, native separators
    qint64 size = 0;
    QDateTime modified;
    QString permissions; // as "rw-r--r--"
    QString owner;
    QString group;

    static FileFacts read(const QString &path);
    // Owner, group and others, each "r", "w", "x" or "-", as a listing shows them.
    static QString permissionsText(QFileDevice::Permissions permissions);
};

namespace FileProperties {

// The properties window shows one file: the first of several, in their order; empty: none.
QString propertiesTarget(const QStringList &paths);
// The item given to the desktop file manager's ShowItemProperties call.
QStringList propertiesUris(const QStringList &paths);
// The address that opens a file with the program the desktop associates with it.
QUrl openUrl(const QString &path);

} // namespace FileProperties
