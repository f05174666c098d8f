#pragma once

#include "transfer/Transfer.h"

#include <QString>

// Sends one program file to the control: the line-settings check, the open dialog when path is
// empty, the port, the monitor; in ASCII mode the file line by line, every line ending in CR LF
// (the last one too); in binary mode the bytes unchanged. How the control holds the PC back
// follows the handshake letter of the line settings: without one, every character waits for
// CTS (read in software) and is followed by the character delay; with X it waits for the
// control's XON instead; with P the line itself holds back on CTS and with N nothing does, so
// lines then go out whole (character by character only while a character delay is set).
// In ASCII mode the footer follows when sendFooter is set and every piece went out. Ends with
// the monitor hidden and, after one second, the port closed.
//
// Blocking; runs on the transfer's thread. The monitor's Close stops it after the current
// character.
TransferResult SendFile(TransferContext &c, const QString &path, bool sendFooter);
