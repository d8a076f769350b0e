// Fuzzes the file-type detector: the input is cut into blocks handed to
// ScanBuffer in a row; a control byte per block picks its size and whether
// it follows the previous block or lies elsewhere on the disk. A second
// detector tests only the start candidates picked beforehand, as the full
// scan's readers pick them: both must find the same files.
#include "scan/FileTypeDetector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FileTypeDetector detector;
    FileTypeDetector picked;
    CarvedFiles out;
    CarvedFiles pickedOut;
    std::vector<qint32> candidates;
    qint64 position = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        size_t n = (size_t(control & 0x0F) + 1) * 512;
        if (control & 0x10)
            n += control & 0xE0;  // a block that does not end on a sector
        if (n > size - at)
            n = size - at;
        if (control == 0xFF && at + 8 <= size) {
            quint64 jump = 0;
            for (int i = 0; i < 8; ++i)
                jump = (jump << 8) | data[at + size_t(i)];
            position = qint64(jump >> 2);  // anywhere, even past any disk
            at += 8;
            continue;
        }
        detector.ScanBuffer(bytes::ByteView(data + at, n), position, out);
        picked.StartCandidates(bytes::ByteView(data + at, n), candidates);
        picked.ScanBuffer(bytes::ByteView(data + at, n), position, pickedOut, candidates);
        if (position < (qint64(1) << 62))
            position += qint64(n);
        at += n;
    }
    detector.Finish(position, out);
    picked.Finish(position, pickedOut);
    if (pickedOut.size() != out.size())
        __builtin_trap();
    for (auto it = out.begin(); it != out.end(); ++it) {
        for (const CarvedFileInfo& f : it.value()) {
            if (f.byteSize <= 0 || f.startByte < 0)
                __builtin_trap();
        }
        const QList<CarvedFileInfo> other = pickedOut.value(it.key());
        if (other.size() != it.value().size())
            __builtin_trap();
        for (int i = 0; i < other.size(); ++i) {
            if (other[i].startByte != it.value()[i].startByte || other[i].byteSize != it.value()[i].byteSize)
                __builtin_trap();
        }
    }
    (void)FileTypeDetector::ReadOfficeTitle(bytes::ByteView(data, size), QStringLiteral("docx"));
    return 0;
}
