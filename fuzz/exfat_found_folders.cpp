// Fuzzes the sorting of found exFAT folders into heaps: found sectors and
// the windows read at them, each window's sub-folders named as the scan
// names them, then every heap's layout and folders.
#include "fs/exfat/ExFatLayoutSearch.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kWindow = 192;  // two entry sets
    QList<exfat::FoundFolder> found;
    for (std::size_t at = 0; at + 4 + kWindow <= size && found.size() < 96; at += 4 + kWindow) {
        exfat::FoundFolder f;
        f.sector = qint64(data[at]) | qint64(data[at + 1]) << 8 | qint64(data[at + 2]) << 16
            | qint64(data[at + 3] & 0x7F) << 24;
        f.named = exfat::SubfoldersNamedIn(data + at + 4, kWindow);
        found.append(f);
    }
    const QList<exfat::FolderGroup> groups = exfat::GroupFoundFolders(found, [](const exfat::HeapLayout& l,
                                                                                const QList<exfat::NamedSubfolder>&) {
        return l.cluster0Sec % 2 == 0;
    });
    if (groups.size() > exfat::kMostHeaps)
        __builtin_trap();
    for (const exfat::FolderGroup& g : groups) {
        if (!g.layout.found() || g.layout.matches < 2 || g.folders.isEmpty())
            __builtin_trap();
        for (qint64 s : g.folders)
            if (!g.layout.beginsCluster(s))
                __builtin_trap();  // a folder read through a layout whose cluster it does not begin
    }
    return 0;
}
