// The branch "按类型恢复的文件" of the result tree: the files a full scan found
// by their content, in four category folders, one folder per type and one
// row per file. The window and recovery_bench build it with the same call;
// the totals and the copy read it back by its columns.
#pragma once

#include "scan/CarvedFileInfo.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QStandardItem;
class QStandardItemModel;

namespace typetree {

// File rows shown per type; the rest are summed up in one overflow row.
constexpr int kShownFiles = 500;

// The category folders, in the order they appear.
QStringList Categories();
// The category of a type ("文档", "压缩包", "图片", "视频"); empty when the type
// has none (its bytes count in the branch total only).
QString CategoryOf(const QString& type);

// The row text of file n (from 1) of a type: "jpg_1.jpg".
QString FileRowName(const QString& type, int n);

// The text of the branch row, "按类型恢复的文件".
QString BranchName();

// What the copy page shows as the file system of a top-level row: the
// file-system column as it stands, but for the branch its own name, as the
// by-type tag is the program's and no file system.
QString ShownFileSystem(const QString& fsColumn);

// What the copy of a ticked type writes: every file found of the type,
// also those beyond the rows shown.
struct TypeCopyTotals {
    qint32 files = 0;
    qint64 bytes = 0;
};
TypeCopyTotals WholeTypeTotals(const QList<CarvedFileInfo>& found);

// Builds the branch from the hash and appends it to the top level of the
// model. GUI thread: it makes icons.
void AppendBranch(QStandardItemModel& model, const QHash<QString, QList<CarvedFileInfo>>& found);

// The marker rows of a branch made by AppendBranch, as (parent, row): rows
// that hold no file and cannot be ticked, which the window does not show.
QList<QPair<QStandardItem*, int>> MarkerRows(QStandardItem* branch);

}  // namespace typetree

// A new empty item for the marker row under a category or type folder.
QStandardItem* MakeTypeTreeItem();
