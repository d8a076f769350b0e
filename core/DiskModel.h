// The model text of a disk: from an ATA IDENTIFY block or from the
// storage-property descriptor the system returns.
#pragma once

#include "platform/WinApi.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace disks {

// Vendor text, one blank, product text, each read NUL-terminated at the
// offset the descriptor names (an offset of 0 reads from the descriptor's
// own start). Text beyond the returned bytes is not read.
QString ModelTextFromDescriptor(const void* descriptor, std::size_t returnedBytes);

// The ATA string of words first..last of an IDENTIFY block (one word per
// element): high byte then low byte of each word, with every 0x00 and 0x20
// byte dropped.
QByteArray AtaIdentifyString(const quint32 words[256], int firstWord, int lastWord);

}  // namespace disks

// Sends an ATA IDENTIFY (command 0xEC or 0xA1) through SMART_RCV_DRIVE_DATA.
BOOL SmartIdentifyCommand(HANDLE device, unsigned char* request, unsigned char* answer,
                          BYTE command, BYTE driveNumber, DWORD* bytesReturned);
