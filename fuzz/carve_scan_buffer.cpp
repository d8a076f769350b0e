// Fuzzes the file-type detector: the input is cut into blocks handed to
// ScanBuffer in a row; a control byte per block picks its size and whether
// it follows the previous block or lies elsewhere on the disk. A second
// detector tests only the start candidates picked beforehand, as the full
// scan's readers pick them: both must find the same files.
#include "scan/FileTypeDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FileTypeDetector detector;
    FileTypeDetector picked;
    // A third one sees the first sector of every block whose first byte is
    // odd as lost: whatever it finds holds only lost ranges of its own bytes.
    FileTypeDetector partly;
    CarvedFiles out;
    CarvedFiles pickedOut;
    CarvedFiles partlyOut;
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
        if (n >= 512 && (data[at] & 1) && position < (qint64(1) << 60)) {
            std::vector<uint8_t> lost(data + at, data + at + n);
            std::memset(lost.data(), 0, 512);
            partly.ScanPartlyRead(bytes::ByteView(lost.data(), n), position, partlyOut, {{position, position + 512}});
        } else {
            partly.ScanBuffer(bytes::ByteView(data + at, n), position, partlyOut);
        }
        if (position < (qint64(1) << 62))
            position += qint64(n);
        at += n;
    }
    detector.Finish(position, out);
    picked.Finish(position, pickedOut);
    partly.Finish(position, partlyOut);
    for (auto it = partlyOut.cbegin(); it != partlyOut.cend(); ++it) {
        for (const CarvedFileInfo& f : it.value()) {
            qint64 last = f.startByte;
            for (const auto& r : f.unreadRanges) {
                if (r.first < last || r.second <= r.first || r.second > f.startByte + f.byteSize)
                    __builtin_trap();
                last = r.second;
            }
        }
    }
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
