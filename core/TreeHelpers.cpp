// Result-tree and copy-total helpers used by the scan side.
#include "core/Public.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <cstring>

void Public::SetCheckStateRecursive(QStandardItem* item, bool checked)
{
    if (!item)
        return;
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    item->setCheckState(state);
    for (int r = 0; r < item->rowCount(); ++r) {
        if (QStandardItem* child = item->child(r, 0))
            child->setCheckState(state);
    }
}

QString Public::UniqueTopLevelName(const QString& name)
{
    if (!resultModel)
        return name;
    const int rows = resultModel->rowCount();
    for (int r = 0; r < rows; ++r) {
        QStandardItem* item = resultModel->item(r, 0);
        if (item && item->text() == name)
            return QStringLiteral("%1_%2").arg(name).arg(rows + 1);
    }
    return name;
}

bool Public::CheckFileSignature(qint64 sector, const QString& suffix)
{
    unsigned char b[512];
    ReadDiskSector(sector, b);
    auto at = [&](int off, const char* sig, int n) {
        return std::memcmp(b + off, sig, static_cast<size_t>(n)) == 0;
    };
    const bool pk = at(0, "PK\x03\x04", 4);
    const bool ole = at(0, "\xD0\xCF\x11\xE0", 4);
    struct Row { const char* prefix; int kind; };
    static const Row rows[] = {{"jpg", 1}, {"bmp", 2}, {"ico", 3}, {"png", 4}, {"rar", 5},
                               {"zip", 6}, {"xlsx", 6}, {"docx", 6}, {"pptx", 6}, {"xls", 7},
                               {"doc", 7}, {"ppt", 7}, {"gif", 8}, {"LogFile", 9},
                               {"UpCase", 10}, {"mp4", 11}, {"avi", 12}};
    for (const Row& row : rows) {
        if (!suffix.startsWith(QLatin1String(row.prefix), Qt::CaseInsensitive))
            continue;
        switch (row.kind) {
        case 1: return at(0, "\xFF\xD8\xFF", 3);
        case 2: return at(0, "BM", 2);
        case 3: return at(0, "\x00\x00\x01\x00", 4);
        case 4: return at(0, "\x89PNG", 4);
        case 5: return at(0, "Rar!", 4);
        case 6: return pk;
        case 7: return ole || pk;
        case 8: return at(0, "GIF", 3);
        case 9: return at(0, "RSTR", 4);
        case 10: return at(0, "\x00\x00\x01\x00\x02\x00", 6);
        case 11: return at(4, "ftyp", 4);
        default: return at(4, "ftyp", 4) || at(8, "AVI", 3);
        }
    }
    return false;
}

void Public::ResetCopyTotals()
{
    checkListFileInfo.fileTotalByte = 0;
    checkListFileInfo.copiedByte = 0;
    checkListFileInfo.copyFileNum = 0;
    checkListFileInfo.copiedFileNum = 0;
    checkListFileInfo.dirNum = 0;
    checkListFileInfo.curFileName.clear();
    checkListFileInfo.sizeText.clear();
}
