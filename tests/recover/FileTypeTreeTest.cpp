// The branch of files found by type, from hand-set lists: categories, marker
// rows, the cells the totals and the copy read, 500 rows and the overflow row,
// types without a category.
#include "core/Public.h"
#include "core/ResultRows.h"
#include "recover/FileTypeTree.h"

#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

using Found = QHash<QString, QList<CarvedFileInfo>>;

// Builds count files of one type at offsets 0, 4096, 8192 and so on, with sizes firstSize,
// firstSize+1 and upward. For example, Files("doc", 2, 1000) gives sizes 1000 and 1001, which the
// expected totals below are summed from.
QList<CarvedFileInfo> Files(const QString& type, int count, qint64 firstSize)
{
    QList<CarvedFileInfo> files;
    for (int i = 0; i < count; ++i)
        files.append(CarvedFileInfo{type, 4096 * qint64(i), firstSize + i});
    return files;
}

// AppendBranch puts its branch in the last top-level row. EXPECT_GE only records a failure, so on
// an empty model the lookup still runs with row -1.
QStandardItem* Branch(QStandardItemModel& model)
{
    EXPECT_GE(model.rowCount(), 1);
    return model.item(model.rowCount() - 1, 0);
}

// Searches the branch's children by the text in the first column. It returns nullptr when no
// category has the name, and callers assert against that.
QStandardItem* Category(QStandardItem* branch, const QString& name)
{
    for (int r = 0; r < branch->rowCount(); ++r)
        if (branch->child(r, 0)->text() == name)
            return branch->child(r, 0);
    return nullptr;
}

// Starts at row 1 because row 0 of a category folder is its marker row, so only type rows are
// compared.
QStandardItem* TypeRow(QStandardItem* category, const QString& type)
{
    for (int r = 1; r < category->rowCount(); ++r)
        if (category->child(r, 0)->text() == type)
            return category->child(r, 0);
    return nullptr;
}

// A marker row is one first-column item with empty text that cannot be checked. The ASSERTs in
// this void helper return only from the helper, so the calling test continues after a failure.
void ExpectMarker(QStandardItem* folder)
{
    ASSERT_GE(folder->rowCount(), 1);
    QStandardItem* marker = folder->child(0, 0);
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->text().isEmpty());
    EXPECT_FALSE(marker->isCheckable());
    EXPECT_EQ(folder->child(0, 1), nullptr) << "a marker row is one item";
}

TEST(FileTypeTree, CategoriesOfTheTypes)
{
    // An empty expected category means the type has none. Matching is case-sensitive ("JPG" has
    // none) and uses the whole string ("tar" has none, though "tar.xz" has one).
    const struct {
        const char* type;
        const char* category;
    } cases[] = {{"doc", "文档"},  {"docx", "文档"},  {"xls", "文档"},    {"xlsx", "文档"}, {"ppt", "文档"},
                 {"pptx", "文档"}, {"pdf", "文档"},   {"zip", "压缩包"},  {"7z", "压缩包"}, {"tar.xz", "压缩包"},
                 {"jpg", "图片"},  {"png", "图片"},   {"bmp", "图片"},    {"gif", "图片"},  {"mp4", "视频"},
                 {"JPG", ""},      {"mov", ""},       {"tar", ""},        {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(typetree::CategoryOf(QString::fromUtf8(c.type)), QString::fromUtf8(c.category)) << c.type;
    // Fixes the order of the categories, which the empty-branch test uses to index the category
    // rows by position.
    EXPECT_EQ(typetree::Categories(), (QStringList{"文档", "压缩包", "图片", "视频"}));
}

TEST(FileTypeTree, AnEmptyHashStillMakesTheBranchWithFourEmptyCategories)
{
    // The model has twelve columns; the branch row fills columns 0 to 8 and leaves column 9 unset.
    QStandardItemModel model(0, 12);
    typetree::AppendBranch(model, Found());
    ASSERT_EQ(model.rowCount(), 1);
    QStandardItem* branch = model.item(0, 0);
    EXPECT_EQ(branch->text(), QStringLiteral("按类型恢复的文件"));
    EXPECT_TRUE(rows::IsFolderRow(branch));
    EXPECT_EQ(branch->checkState(), Qt::Unchecked);
    EXPECT_EQ(model.item(0, 1)->data(Qt::EditRole).toLongLong(), 0);
    // The total must be stored as a qint64 in EditRole, not as a narrower int.
    EXPECT_EQ(model.item(0, 1)->data(Qt::EditRole).userType(), qMetaTypeId<qint64>());
    EXPECT_EQ(model.item(0, 8)->text(), Public::fileTypeTag);
    EXPECT_EQ(model.item(0, 9), nullptr) << "the branch row has no column 9";
    for (int c = 2; c <= 7; ++c)
        EXPECT_TRUE(model.item(0, c) && model.item(0, c)->text().isEmpty()) << c;
    ASSERT_EQ(branch->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        QStandardItem* category = branch->child(r, 0);
        EXPECT_EQ(category->text(), typetree::Categories().at(r));
        EXPECT_TRUE(rows::IsFolderRow(category));
        // The category total is checked here as the text "0", not as a number.
        EXPECT_EQ(branch->child(r, 1)->text(), QStringLiteral("0"));
        EXPECT_EQ(category->rowCount(), 1);
        ExpectMarker(category);
    }
}

TEST(FileTypeTree, TypesGoIntoTheirCategoryWithTotalsAndFileRows)
{
    Found found;
    found[QStringLiteral("doc")] = Files(QStringLiteral("doc"), 2, 1000);
    found[QStringLiteral("jpg")] = Files(QStringLiteral("jpg"), 3, 5000);
    found[QStringLiteral("tar.xz")] = Files(QStringLiteral("tar.xz"), 1, 777);
    // Its files total 406 (100+101+102+103), which is counted in the branch total, but no row is
    // made for the type.
    found[QStringLiteral("raw")] = Files(QStringLiteral("raw"), 4, 100);  // no category
    QStandardItemModel model(0, 12);
    typetree::AppendBranch(model, found);
    QStandardItem* branch = Branch(model);
    // doc is 2001, jpg is 15003, tar.xz is 777 and raw is 406, so the branch total is 18187.
    const qint64 doc = 1000 + 1001, jpg = 5000 + 5001 + 5002, tarxz = 777, raw = 100 + 101 + 102 + 103;
    EXPECT_EQ(model.item(0, 1)->data(Qt::EditRole).toLongLong(), doc + jpg + tarxz + raw)
        << "a type without a category counts in the branch total";
    struct Expect {
        const char* category;
        qint64 total;
        QStringList types;
    };
    // A category with no types still appears, with total 0 and only its marker row.
    const Expect expects[] = {{"文档", doc, {"doc"}}, {"压缩包", tarxz, {"tar.xz"}}, {"图片", jpg, {"jpg"}}, {"视频", 0, {}}};
    for (const Expect& e : expects) {
        QStandardItem* category = Category(branch, QString::fromUtf8(e.category));
        ASSERT_NE(category, nullptr) << e.category;
        EXPECT_EQ(branch->child(category->row(), 1)->text(), QString::number(e.total)) << e.category;
        ExpectMarker(category);
        EXPECT_EQ(category->rowCount(), 1 + e.types.size()) << e.category;
        for (const QString& type : e.types) {
            QStandardItem* t = TypeRow(category, type);
            ASSERT_NE(t, nullptr) << type.toStdString();
            EXPECT_TRUE(rows::IsFolderRow(t));
            ExpectMarker(t);
            const QList<CarvedFileInfo>& list = found[type];
            // The type's total sits in column 1 of the category's child row at the type's row.
            EXPECT_EQ(category->child(t->row(), 1)->data(Qt::EditRole).toLongLong(),
                      type == "doc" ? doc : type == "jpg" ? jpg : tarxz);
            EXPECT_EQ(category->columnCount(), 12);
            ASSERT_EQ(t->rowCount(), 1 + list.size());
            for (int i = 0; i < list.size(); ++i) {
                QStandardItem* file = t->child(i + 1, 0);
                // Files are named type_index.type with index counted from 1, for example doc_1.doc
                // and doc_2.doc.
                EXPECT_EQ(file->text(), QStringLiteral("%1_%2.%1").arg(type).arg(i + 1));
                EXPECT_TRUE(file->isCheckable());
                EXPECT_FALSE(rows::IsFolderRow(file));
                // The size of each file is stored as quint64, unlike the qint64 totals.
                EXPECT_EQ(t->child(i + 1, 1)->data(Qt::EditRole).toULongLong(), quint64(list[i].byteSize));
                EXPECT_EQ(t->child(i + 1, 1)->data(Qt::EditRole).userType(), qMetaTypeId<quint64>());
                // Column 7 holds the file's position in the found list, counted from 0.
                EXPECT_EQ(t->child(i + 1, 7)->text(), QString::number(i));
                EXPECT_NE(t->child(i + 1, 12), nullptr) << "thirteen cells";
            }
        }
    }
    // A dotted type is kept whole on both sides of the name.
    EXPECT_EQ(typetree::FileRowName(QStringLiteral("tar.xz"), 1), QStringLiteral("tar.xz_1.tar.xz"));
    // The type without a category has no row anywhere.
    for (int r = 0; r < branch->rowCount(); ++r)
        EXPECT_EQ(TypeRow(branch->child(r, 0), QStringLiteral("raw")), nullptr);
}

TEST(FileTypeTree, FiveHundredRowsThenOneForTheRest)
{
    struct Case {
        int count;
        bool overflow;
    };
    // The counts sit around the 500-row limit: 499 and 500 show every file, while 501 and 1203
    // show 500 files plus one overflow row.
    for (const Case& c : {Case{499, false}, Case{500, false}, Case{501, true}, Case{1203, true}}) {
        SCOPED_TRACE(c.count);
        Found found;
        found[QStringLiteral("jpg")] = Files(QStringLiteral("jpg"), c.count, 10);
        QStandardItemModel model(0, 12);
        typetree::AppendBranch(model, found);
        QStandardItem* t = TypeRow(Category(Branch(model), QStringLiteral("图片")), QStringLiteral("jpg"));
        ASSERT_NE(t, nullptr);
        const int shown = qMin(c.count, 500);
        ASSERT_EQ(t->rowCount(), 1 + shown + (c.overflow ? 1 : 0));
        // With the marker at row 0, row shown is the last file row; for example, 1203 files give
        // jpg_1 to jpg_500 in rows 1 to 500.
        EXPECT_EQ(t->child(shown, 0)->text(), QStringLiteral("jpg_%1.jpg").arg(shown));
        qint64 all = 0;
        for (int i = 0; i < c.count; ++i)
            all += 10 + i;
        // Hidden files count in the type total too. For 501 files sized 10 to 510, the total is
        // 5010 + 125250 = 130260.
        EXPECT_EQ(t->parent()->child(t->row(), 1)->data(Qt::EditRole).toLongLong(), all) << "every file counts";
        if (!c.overflow)
            continue;
        const int last = shown + 1;
        // The name gives the range from 500 to the full count, ending in _500-1203.jpg for 1203
        // files.
        EXPECT_EQ(t->child(last, 0)->text(), QStringLiteral("文件太多，后面的不显示了_500-%1.jpg").arg(c.count));
        qint64 rest = 0;
        // The overflow size sums the files from index 500 onward; for 501 files that is the single
        // file of size 510.
        for (int i = 500; i < c.count; ++i)
            rest += 10 + i;
        EXPECT_EQ(t->child(last, 1)->data(Qt::EditRole).toULongLong(), quint64(rest));
        // Column 7 of the overflow row holds 500, the index of the first file that is not shown.
        EXPECT_EQ(t->child(last, 7)->text(), QStringLiteral("500"));
        EXPECT_TRUE(t->child(last, 0)->isCheckable());
        EXPECT_EQ(t->child(last, 0)->icon().cacheKey(), t->child(shown, 0)->icon().cacheKey())
            << "the icon of the last file row";
    }
}

TEST(FileTypeTree, EachCallAppendsAnotherBranchAfterTheRows)
{
    QStandardItemModel model(0, 12);
    // An existing row stays in front, which shows AppendBranch appends rather than replaces; the
    // two calls give two branches.
    model.appendRow(new QStandardItem(QStringLiteral("P0")));
    typetree::AppendBranch(model, Found());
    typetree::AppendBranch(model, Found());
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.item(0, 0)->text(), QStringLiteral("P0"));
    EXPECT_EQ(model.item(1, 8)->text(), Public::fileTypeTag);
    EXPECT_EQ(model.item(2, 8)->text(), Public::fileTypeTag);
    // The item comes back with a marker's properties and in no model, so the test deletes it.
    QStandardItem* marker = MakeTypeTreeItem();
    EXPECT_TRUE(marker->text().isEmpty());
    EXPECT_FALSE(marker->isCheckable());
    delete marker;
}

}  // namespace
