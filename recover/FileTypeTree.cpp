/*
 * Builds the by-type branch of a result model from a hash of carved files keyed by type: one
 * branch row, one folder per category from a fixed table, one folder per categorised type, and
 * that type's file rows. File rows are capped at kShownFiles, and a single overflow row sums the
 * rest. Each category and type folder gets an empty marker item as its first child, which
 * MarkerRows later finds by its empty text and missing check flag. The branch row carries
 * Public::fileTypeTag in column 8, which ShownFileSystem maps back to the branch name.
 */
#include "recover/FileTypeTree.h"

#include "core/Public.h"
#include "core/ResultRows.h"

#include <QDebug>
#include <QFileIconProvider>
#include <QStandardItem>
#include <QStandardItemModel>

namespace typetree {

namespace {

// One text serves as the branch row's name, as BranchName's result and as ShownFileSystem's
// replacement for the tag.
const QString kBranchName = QStringLiteral("按类型恢复的文件");

// A category folder's name and the type keys that fall in it. A type matches only by exact,
// case-sensitive text, so "JPG" finds no category.
struct Category {
    QString name;
    QStringList types;
};

const QList<Category>& CategoryTable()
{
    // Built once, on the first call. Its order is the order of the category folders and the index
    // AppendBranch uses to place each type.
    static const QList<Category> table = {
        {QStringLiteral("文档"),
         {QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
          QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("pdf")}},
        {QStringLiteral("压缩包"), {QStringLiteral("zip"), QStringLiteral("7z"), QStringLiteral("tar.xz")}},
        {QStringLiteral("图片"),
         {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("bmp"), QStringLiteral("gif")}},
        {QStringLiteral("视频"), {QStringLiteral("mp4")}},
    };
    return table;
}

// Each call makes new items, because the model takes ownership of every item appended to it.
QList<QStandardItem*> EmptyItems(int count)
{
    QList<QStandardItem*> items;
    for (int i = 0; i < count; ++i)
        items.append(new QStandardItem());
    return items;
}

QStandardItem* FolderItem(const QString& text, const QIcon& folderIcon)
{
    QStandardItem* item = rows::NameItem(text, rows::RowKind::Folder);
    item->setIcon(folderIcon);
    return item;
}

// Holds the value as a qint64 number in EditRole rather than as text; the type and branch rows use
// it for their totals.
QStandardItem* Number(qint64 value)
{
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue<qint64>(value), Qt::EditRole);
    return item;
}

// Same as Number but unsigned, used for the size of a file row.
QStandardItem* Unsigned(quint64 value)
{
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue<quint64>(value), Qt::EditRole);
    return item;
}

// A file or overflow row: name, size, empty 2 to 6, index in the type's list, empty 8 to 12.
QList<QStandardItem*> FileRow(const QString& name, const QIcon& icon, quint64 size, int index)
{
    QStandardItem* head = rows::NameItem(name, rows::RowKind::File);
    head->setIcon(icon);
    QList<QStandardItem*> row{head, Unsigned(size)};
    // Five empty cells put the index at column 7, and five more make the row 13 columns wide.
    row += EmptyItems(5);
    row.append(new QStandardItem(QString::number(index)));
    row += EmptyItems(5);
    return row;
}

// The rows of one type below its type item: the marker, at most kShownFiles
// file rows, then one row for all the files not shown.
void AppendFileRows(QStandardItem* typeItem, const QString& type, const QList<CarvedFileInfo>& files)
{
    // The marker comes first, so a type's file rows start at child row 1.
    typeItem->appendRow(MakeTypeTreeItem());
    QIcon lastIcon;
    for (int i = 0; i < files.size(); ++i) {
        // Names count from 1 but the index column counts from 0: file 0 is "jpg_1.jpg" with index
        // 0.
        const QString name = FileRowName(type, i + 1);
        // Kept so the overflow row shows the icon of the last file shown.
        lastIcon = Public::FileTypeIcon(name);
        typeItem->appendRow(FileRow(name, lastIcon, quint64(files.at(i).byteSize), i));
        // With 500 shown and 812 files, this fires after i = 499. It sums files 500 to 811, and
        // the overflow row's text ends "_500-812.jpg" with index 500. With exactly 500 files, no
        // overflow row is made.
        if (i == kShownFiles - 1 && files.size() > kShownFiles) {
            quint64 rest = 0;
            for (int j = kShownFiles; j < files.size(); ++j)
                rest += quint64(files.at(j).byteSize);
            const QString overflow = QStringLiteral("文件太多，后面的不显示了_%2-%3.%1")
                                         .arg(type)
                                         .arg(kShownFiles)
                                         .arg(files.size());
            typeItem->appendRow(FileRow(overflow, lastIcon, rest, kShownFiles));
            break;
        }
    }
}

}  // namespace

QString BranchName()
{
    return kBranchName;
}

QString ShownFileSystem(const QString& fsColumn)
{
    return fsColumn == Public::fileTypeTag ? kBranchName : fsColumn;
}

TypeCopyTotals WholeTypeTotals(const QList<CarvedFileInfo>& found)
{
    TypeCopyTotals totals;
    // The count includes every file, and a negative size adds zero bytes.
    totals.files = qint32(found.size());
    for (const CarvedFileInfo& f : found)
        totals.bytes += qMax<qint64>(f.byteSize, 0);
    return totals;
}

QStringList Categories()
{
    QStringList names;
    for (const Category& c : CategoryTable())
        names << c.name;
    return names;
}

QString CategoryOf(const QString& type)
{
    for (const Category& c : CategoryTable()) {
        if (c.types.contains(type))
            return c.name;
    }
    // The empty result matches no category name, so AppendBranch's indexOf gives -1 for it.
    return QString();
}

QString FileRowName(const QString& type, int n)
{
    return QStringLiteral("%1_%2.%1").arg(type).arg(n);
}

void AppendBranch(QStandardItemModel& model, const QHash<QString, QList<CarvedFileInfo>>& found)
{
    qDebug() << "【fileTypeHash 总内容】";
    qDebug() << "所有后缀类型:" << found.keys();
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        qDebug() << "后缀类型:" << it.key() << "  文件数量:" << it.value().size();

    // Fetched once for every folder row; QFileIconProvider needs the GUI thread.
    const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    QStandardItem* branch = FolderItem(kBranchName, folderIcon);
    const QList<Category>& table = CategoryTable();
    QList<QStandardItem*> categoryItems;
    QList<qint64> categoryTotals;
    for (const Category& c : table) {
        QStandardItem* item = FolderItem(c.name, folderIcon);
        item->appendRow(MakeTypeTreeItem());
        categoryItems.append(item);
        categoryTotals.append(0);
    }

    qint64 branchTotal = 0;
    // Type folders land in their category in the hash's iteration order.
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        const QString& type = it.key();
        const QList<CarvedFileInfo>& files = it.value();
        qint64 typeTotal = 0;
        for (const CarvedFileInfo& f : files)
            typeTotal += f.byteSize;
        branchTotal += typeTotal;
        qDebug() << "正在处理后缀:" << type << Public::FileSizeText(typeTotal);

        const int category = Categories().indexOf(CategoryOf(type));
        // A type without a category gets no row: it counts in the branch total only.
        if (category < 0)
            continue;
        QStandardItem* typeItem = FolderItem(type, folderIcon);
        QList<QStandardItem*> typeRow{typeItem, Number(typeTotal)};
        // Pads the type row to 12 columns.
        typeRow += EmptyItems(10);
        AppendFileRows(typeItem, type, files);
        categoryItems[category]->appendRow(typeRow);
        categoryTotals[category] += typeTotal;
    }

    // Every category is appended, even one holding only its marker. Its total goes into column 1
    // as text, not as a number.
    for (int c = 0; c < categoryItems.size(); ++c)
        branch->appendRow({categoryItems[c], new QStandardItem(QString::number(categoryTotals[c]))});

    QList<QStandardItem*> branchRow{branch, Number(branchTotal)};
    branchRow += EmptyItems(6);
    // Six empty cells put the tag at column 8.
    branchRow.append(new QStandardItem(Public::fileTypeTag));
    model.appendRow(branchRow);
}

QList<QPair<QStandardItem*, int>> MarkerRows(QStandardItem* branch)
{
    QList<QPair<QStandardItem*, int>> markers;
    auto isMarker = [](const QStandardItem* item) {
        // A marker is a non-null item with empty text and no user-checkable flag.
        return item && item->text().isEmpty() && !(item->flags() & Qt::ItemIsUserCheckable);
    };
    if (!branch)
        return markers;
    // Two levels the branch itself built: categories, then types.
    for (int c = 0; c < branch->rowCount(); ++c) {
        QStandardItem* category = branch->child(c, 0);
        if (!category)
            continue;
        for (int r = 0; r < category->rowCount(); ++r) {
            QStandardItem* child = category->child(r, 0);
            if (isMarker(child)) {
                // A marker directly under a category is recorded against the category. Any other
                // child is taken as a type folder, and its own children are searched one level
                // deeper.
                markers.append({category, r});
                continue;
            }
            for (int t = 0; child && t < child->rowCount(); ++t)
                if (isMarker(child->child(t, 0)))
                    markers.append({child, t});
        }
    }
    return markers;
}

}  // namespace typetree

// Returns a bare item; whichever row it is appended to owns it.
QStandardItem* MakeTypeTreeItem()
{
    return new QStandardItem();
}
