#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>

// Small file helpers for tests that work on real temporary folders.

// The bytes of the file at path. A file that is missing or cannot be read gives a text that
// says so instead of nothing, so that it never passes for an empty file or for what a test
// expects, and a failed comparison names it.
inline QByteArray readFileOrSay(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toLocal8Bit() + ": " + f.errorString().toLocal8Bit() + ">";
    return f.readAll();
}

// Writes content to path (making its folder where missing), or ends the test program: a fixture
// that cannot be made proves nothing.
inline void put(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        qFatal("cannot make the folder of %s", qPrintable(path));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.flush())
        qFatal("cannot write %s", qPrintable(path));
}

// The same for the file name in dir; its path.
inline QString put(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    put(path, content);
    return path;
}

// The file's bytes, or "<absent>" when it cannot be read.
inline QByteArray content(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// Every entry of folder (hidden ones too), by name.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The bytes of every file of folder, one after the other, by name: what a simulated control
// stored, its receptions in order.
inline QByteArray allFilesIn(const QString &folder)
{
    QByteArray all;
    const QDir d(folder);
    for (const QString &name : d.entryList(QDir::Files, QDir::Name))
        all += content(d.filePath(name));
    return all;
}
