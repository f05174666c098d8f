#pragma once

#include "transfer/Transfer.h"

#include <QString>
#include <QStringList>

#include <functional>

// Sends one program file to the control: the line-settings check, the open dialog when path is
// empty, the port, the monitor; in ASCII mode the file line by line, every line ending in CR LF
// (the last one too); in binary mode the bytes unchanged. How the control holds the PC back
// follows the handshake letter of the line settings: without one, every character waits for
// CTS (read in software) and is followed by the character delay; with X it waits for the
// control's XON instead; with P the line itself holds back on CTS and with N nothing does, so
// lines then go out whole (character by character only while a character delay is set).
// In ASCII mode the footer follows when sendFooter is set and every piece went out; it passes
// the same gate as the lines, with the same character delay, and a footer that did not go out
// whole is told to the operator. The send is done only once every byte has left the PC: while
// the line holds bytes back (handshake P, CTS off) it waits, showing "KO". Ends with the monitor
// hidden and, after one second, the port closed.
//
// Blocking; runs on the transfer's thread. A stop (the context's flag, the monitor's Close)
// ends it after the current character; what the PC still holds for the line is then discarded.
//
// keepLine, when given, picks the lines of an ASCII send by their index in the file (from 0):
// the others are read and passed over (a restart from a block). Lines then end at a line feed
// alone too, as planBlockRestart counts them. Binary sends ignore it.
TransferResult SendFile(TransferContext &c, const QString &path, bool sendFooter,
                        const std::function<bool(qsizetype)> &keepLine = {});

// The send proper, on a port that is open already (its name for the messages): the monitor, the
// pieces, the footer, the wait until the line has taken everything, as SendFile. The port stays
// open, so a caller that keeps listening on it (the DNC server) goes on with it.
// xonGivesWay, for a send that starts on the control's XON: data before the XON for which it
// holds ends the wait (LineGate::waitForXon); nothing is sent, the data stays on the port for
// the next read, and the result is Cancelled.
TransferResult SendOnOpenPort(TransferContext &c, const QString &path, const QString &portName,
                              bool sendFooter, const std::function<bool(qsizetype)> &keepLine = {},
                              const std::function<bool(const QByteArray &)> &xonGivesWay = {});

// Sends the files in order, each with SendFile, the footer after the last one when
// footerAfterLast is set (the file list's context menu, `dorvane send`). The first file that
// does not end Done ends the list, and so does a stop between files: Close stops the whole
// list, not only the current file. The result is the first result other than Done, else Done.
TransferResult SendFiles(TransferContext &c, const QStringList &paths, bool footerAfterLast);
