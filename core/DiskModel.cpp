/*
 * Reads a disk's model text from two sources and sends the IDENTIFY request that fills one of
 * them. ModelTextFromDescriptor checks that the fixed part of the storage descriptor fits in the
 * returned bytes. It then reads the vendor and product offsets and joins the texts found there.
 * AtaIdentifyString packs IDENTIFY words into bytes, and SmartIdentifyCommand sends the request
 * through DeviceIoControl.
 */
#include "core/DiskModel.h"

#include "core/DiskBytes.h"

#include <cstring>

namespace disks {

namespace {

QString TextAt(const ByteView& b, std::size_t offset)
{
    QByteArray text;
    // The loop stops at the first NUL or at the end of the view, so an offset past the returned
    // bytes gives an empty text. Each byte becomes one Latin-1 character.
    for (std::size_t i = offset; b.has(i, 1) && b.u8(i) != 0; ++i)
        text.append(static_cast<char>(b.u8(i)));
    return QString::fromLatin1(text);
}

}  // namespace

QString ModelTextFromDescriptor(const void* descriptor, std::size_t returnedBytes)
{
    const ByteView b(descriptor, returnedBytes);
    if (!b.has(0, storage_descriptor::kFixedSize))
        return QString();
    const std::size_t vendor = b.le32(storage_descriptor::kVendorIdOffset);
    const std::size_t product = b.le32(storage_descriptor::kProductIdOffset);
    return TextAt(b, vendor) + QLatin1Char(' ') + TextAt(b, product);
}

QByteArray AtaIdentifyString(const quint32 words[256], int firstWord, int lastWord)
{
    QByteArray out;
    // A null block, a range outside words 0 to 255, or a reversed range gives an empty array.
    if (!words || firstWord < 0 || lastWord > 255 || firstWord > lastWord)
        return out;
    for (int i = firstWord; i <= lastWord; ++i) {
        // Only the low 16 bits of each element are used. For example, 0x4142 gives "AB", while
        // 0x2000 adds nothing.
        const char bytes[2] = {static_cast<char>((words[i] >> 8) & 0xFF), static_cast<char>(words[i] & 0xFF)};
        for (char c : bytes)
            if (c != 0x00 && c != 0x20)
                out.append(c);
    }
    return out;
}

}  // namespace disks

BOOL SmartIdentifyCommand(HANDLE device, unsigned char* request, unsigned char* answer,
                          BYTE command, BYTE driveNumber, DWORD* bytesReturned)
{
    SENDCMDINPARAMS in;
    in.cBufferSize = 512;
    in.irDriveRegs.bFeaturesReg = 0;
    in.irDriveRegs.bSectorCountReg = 1;
    in.irDriveRegs.bSectorNumberReg = 1;
    in.irDriveRegs.bCylLowReg = 0;
    in.irDriveRegs.bCylHighReg = 0;
    in.irDriveRegs.bDriveHeadReg = static_cast<BYTE>((driveNumber & 1) ? 0xB0 : 0xA0);
    in.irDriveRegs.bCommandReg = command;
    in.bDriveNumber = driveNumber;
    // The request buffer must hold kSendCmdInSize bytes and the answer buffer kSendCmdOutSize
    // bytes, since DeviceIoControl reads and writes those lengths.
    std::memcpy(request, &in, kSendCmdInSize);
    return DeviceIoControl(device, SMART_RCV_DRIVE_DATA, request, kSendCmdInSize, answer,
                           kSendCmdOutSize, bytesReturned, nullptr);
}
