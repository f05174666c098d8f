#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// File names are bytes. Qt's own decoding turns bytes that are not UTF-8 into U+FFFD, and such a
// name no longer finds its file. Here each byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + the byte (U+DC80 to U+DCFF) and turns back into that very byte: every name
// read from the disk decodes to a text that encodes to the same bytes. Everything that hands a
// name to the system or takes one from it goes through these. Any thread.
namespace FileName {

QString decode(const QByteArray &bytes);
QByteArray encode(const QString &name);
// The name as the operator sees it: each byte that is not UTF-8 shown as U+FFFD.
QString shown(const QString &name);
// The "file://" address of an absolute path, its bytes percent-encoded.
QUrl url(const QString &absolutePath);
// The path of a "file:" address (its escapes read as bytes); none for any other address.
std::optional<QString> localPath(const QUrl &url);
// The process's current folder by its bytes (Qt's own decodes it and loses what is not UTF-8);
// empty when it cannot be read.
QString currentFolder();
// path made absolute against the current folder and cleaned ("." and ".." taken out).
QString absolute(const QString &path);
// The names in folder ("." and ".." left out), by their bytes, in the order the system lists
// them; none when the folder cannot be listed.
std::optional<QStringList> entries(const QString &folder);
// path with every link and "." and ".." resolved, by its bytes; empty when it does not exist.
QString canonical(const QString &path);

} // namespace FileName
