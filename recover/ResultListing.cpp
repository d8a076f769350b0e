#include "recover/ResultListing.h"

#include "core/Public.h"

#include <QSet>

#include <vector>

namespace listing {

namespace {

QString FatStamp(quint16 date, quint16 time)
{
    return Public::FatDateText(date) + QLatin1Char(' ') + Public::FatTimeText(time);
}

template <typename Info, typename IsDir, typename Fill>
void WalkIndexTree(const QList<Info>& list, IsDir isDir, Fill fill, const EntrySink& sink)
{
    if (list.isEmpty())
        return;
    struct Item { int index; QString prefix; };
    std::vector<Item> stack{{0, QString()}};
    QSet<int> opened{0};
    while (!stack.empty()) {
        const Item top = stack.back();
        stack.pop_back();
        for (const auto child : list[top.index].childFileIndexList) {
            const int c = int(child);
            if (c <= 0 || c >= list.size())
                continue;
            const Info& info = list[c];
            Entry e;
            fill(info, e);
            e.path = top.prefix + info.fileName;
            sink(e);
            if (isDir(info) && !opened.contains(c)) {
                opened.insert(c);
                stack.push_back({c, e.path + QLatin1Char('/')});
            }
        }
    }
}

}  // namespace

void ListFat32(const DbrInfoFat32& p, const EntrySink& sink, bool times)
{
    WalkIndexTree(p.fileInfoList, [](const Fat32FileInfo& f) { return f.isDir != 0; },
                  [times](const Fat32FileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      if (times)
                          e.times = FatStamp(f.writeDate, f.writeTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExFat(const DbrInfoExFat& p, const EntrySink& sink, bool times)
{
    WalkIndexTree(p.fileInfoList, [](const ExFatFileInfo& f) { return f.isDir != 0; },
                  [times](const ExFatFileInfo& f, Entry& e) {
                      e.size = f.isDir ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      e.hidden = f.hidden != 0;
                      if (times)
                          e.times = FatStamp(f.modifyDate, f.modifyTime) + QLatin1Char('\t')
                                    + FatStamp(f.createDate, f.createTime) + QLatin1Char('\t')
                                    + Public::FatDateText(f.accessDate);
                  }, sink);
}

void ListExt(const DbrInfoExt& p, const EntrySink& sink, bool times)
{
    constexpr quint8 kDirType = 2;
    WalkIndexTree(p.fileInfoList, [](const ExtFileInfo& f) { return f.fileType == kDirType; },
                  [times](const ExtFileInfo& f, Entry& e) {
                      e.size = f.fileType == kDirType ? 0 : f.fileSize;
                      e.deleted = f.deleted != 0;
                      if (times)
                          e.times = Public::UnixTimeText(f.accessTime);
                  }, sink);
}

void ListNtfs(int partitionIndex, bool withNames, const EntrySink& sink, bool times)
{
    const NtfsPartitionInfo& p = Public::DbrList_NTFS[partitionIndex];
    const int n = p.fileNodeList.size();
    if (p.fsType != QLatin1String("NTFS") || p.mftFragmentList.isEmpty() || n <= 17)
        return;
    const int metaNode = n - 2;
    const int lostNode = n - 1;
    auto isFolder = [](quint8 flags) { return flags == 2 || flags == 3 || flags == 7; };
    struct Item { int node; QString prefix; };
    std::vector<Item> stack;
    QSet<int> opened{5, metaNode, lostNode};
    stack.push_back({5, QString()});
    stack.push_back({metaNode, QStringLiteral("元文件/")});
    // The tree shows the lost folder only when there are lost groups.
    if (!p.lostDirList.isEmpty())
        stack.push_back({lostNode, QStringLiteral("找不到路径的文件/")});
    for (int g = 0; g < p.lostDirList.size(); ++g) {
        const QString folder = QStringLiteral("找不到路径的文件/目录_%1").arg(g + 1);
        Entry e;
        e.path = folder;
        e.deleted = true;
        sink(e);
        for (const qint32 r : p.lostDirList[g].childIndexList) {
            if (r < 0 || r >= metaNode)
                continue;
            // A lost group is a folder of its own: its records sit under it.
            stack.push_back({-1 - int(r), folder + QLatin1Char('/')});
        }
    }
    auto visit = [&](int r, const QString& prefix) {
        const NtfsFileNode& node = p.fileNodeList[r];
        Entry e;
        quint8 flags = node.flags;
        if (withNames) {
            Public::ReadMftRecord(Public::MftIndexToSector(partitionIndex, r), false);
            const MftRecordInfo& rec = Public::mftRecord;
            flags = rec.recordFlags;
            e.path = prefix + rec.fileName;
            e.hidden = rec.hidden != 0;
            e.size = isFolder(flags) ? 0 : rec.fileSize;
            if (times)
                e.times = Public::FileTimeText(static_cast<quint64>(rec.accessTime)) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(rec.createTime)) + QLatin1Char('\t')
                          + Public::FileTimeText(static_cast<quint64>(rec.modifyTime));
        } else {
            e.path = prefix;
        }
        e.deleted = flags == 0 || flags == 2;
        sink(e);
        if (isFolder(node.flags) && !node.childIndexList.isEmpty() && !opened.contains(r)) {
            opened.insert(r);
            stack.push_back({r, e.path + QLatin1Char('/')});
        }
    };
    while (!stack.empty()) {
        const Item top = stack.back();
        stack.pop_back();
        if (top.node < 0) {
            visit(-1 - top.node, top.prefix);
            continue;
        }
        for (const qint32 r : p.fileNodeList[top.node].childIndexList) {
            if (r >= 0 && r < metaNode)
                visit(r, top.prefix);
        }
    }
}

}  // namespace listing
