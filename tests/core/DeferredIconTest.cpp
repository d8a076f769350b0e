#include "core/DeferredIcon.h"
#include "core/Public.h"
#include "core/ResultRows.h"

#include <QFileIconProvider>
#include <QImage>
#include <QPainter>
#include <QStandardItem>
#include <gtest/gtest.h>

#include <memory>

namespace {

// What the icon draws into a 32 x 32 transparent picture.
QImage Painted(const QIcon& icon, const QSize& box = QSize(32, 32))
{
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), box));
    return image;
}

QImage Pixels(const QIcon& icon, int extent, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(extent, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// Nothing is made until the icon is used; then it is made once, for every
// copy, and answers as the made icon does: sizes, name, pixmaps in every
// mode and what it paints.
TEST(DeferredIcon, MadeOnFirstUseOnceAndAnswersAsTheMadeIcon)
{
    const QIcon folder = QFileIconProvider().icon(QFileIconProvider::Folder);
    ASSERT_FALSE(folder.isNull());
    int made = 0;
    const QIcon deferred = rows::DeferredIcon([&] {
        ++made;
        return folder;
    });
    QStandardItem item;
    item.setIcon(deferred);
    const QIcon copy = item.icon();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(copy.cacheKey(), deferred.cacheKey());

    EXPECT_FALSE(copy.isNull());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(deferred.availableSizes(), folder.availableSizes());
    EXPECT_EQ(deferred.name(), folder.name());
    for (const QSize& ask : {QSize(16, 16), QSize(20, 10), QSize(64, 64)})
        EXPECT_EQ(deferred.actualSize(ask), folder.actualSize(ask)) << ask.width() << "x" << ask.height();
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Selected})
        for (int extent : {16, 32})
            EXPECT_EQ(Pixels(copy, extent, mode), Pixels(folder, extent, mode)) << mode << " " << extent;
    EXPECT_NE(Painted(folder), Painted(QIcon()));
    EXPECT_EQ(Painted(copy), Painted(folder));
    EXPECT_EQ(Painted(copy, QSize(40, 24)), Painted(folder, QSize(40, 24)));
    EXPECT_EQ(made, 1);
}

// Adding a pixmap to one copy changes that copy only.
TEST(DeferredIcon, ChangingACopyLeavesTheOthers)
{
    const QIcon drive = QFileIconProvider().icon(QFileIconProvider::Drive);
    const QIcon deferred = rows::DeferredIcon([&] { return drive; });
    QIcon changed = deferred;
    QPixmap red(48, 48);
    red.fill(Qt::red);
    changed.addPixmap(red);
    EXPECT_NE(changed.cacheKey(), deferred.cacheKey());
    EXPECT_EQ(Pixels(deferred, 48), Pixels(drive, 48));
    EXPECT_NE(Pixels(changed, 48), Pixels(drive, 48));
    EXPECT_EQ(changed.availableSizes().size(), drive.availableSizes().size() + 1);
}

// An icon that makes nothing is a null icon.
TEST(DeferredIcon, NothingMadeIsNull)
{
    EXPECT_TRUE(rows::DeferredIcon([] { return QIcon(); }).isNull());
    EXPECT_TRUE(rows::DeferredIcon(nullptr).isNull());
    EXPECT_TRUE(rows::DeferredIcon(nullptr).pixmap(16).isNull());
}

// The rows of every builder show the style's drive and folder icons and the
// file-type icon of their suffix, as drawn.
TEST(DeferredIcon, ResultRowsShowTheStyleAndFileTypeIcons)
{
    std::unique_ptr<QStandardItem> part(rows::NameItem(QStringLiteral("分区"), rows::RowKind::Partition));
    std::unique_ptr<QStandardItem> dir(rows::NameItem(QStringLiteral("dir"), rows::RowKind::Folder));
    std::unique_ptr<QStandardItem> file(rows::NameItem(QStringLiteral("a.txt"), rows::RowKind::File));
    rows::RowIcons icons;
    icons.add(part.get(), rows::RowKind::Partition);
    icons.add(dir.get(), rows::RowKind::Folder);
    icons.add(file.get(), rows::RowKind::File, QStringLiteral("a.txt"));
    icons.apply();
    const QFileIconProvider provider;
    EXPECT_EQ(Painted(part->icon()), Painted(provider.icon(QFileIconProvider::Drive)));
    EXPECT_EQ(Painted(dir->icon()), Painted(provider.icon(QFileIconProvider::Folder)));
    EXPECT_EQ(file->icon().cacheKey(), Public::FileTypeIcon(QStringLiteral("b.txt")).cacheKey());
    EXPECT_FALSE(Painted(file->icon()).isNull());
    EXPECT_EQ(Painted(file->icon()), Painted(Public::FileTypeIcon(QStringLiteral("c.TXT"))));
    // Rows of a second job get the very same icons.
    std::unique_ptr<QStandardItem> dir2(rows::NameItem(QStringLiteral("dir2"), rows::RowKind::Folder));
    rows::RowIcons again;
    again.add(dir2.get(), rows::RowKind::Folder);
    again.apply();
    EXPECT_EQ(dir2->icon().cacheKey(), dir->icon().cacheKey());
}
