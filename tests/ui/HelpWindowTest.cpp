// The help window's texts read whole at every size the window allows.
#include "ui/KeFu.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include <climits>

namespace {

// Each text label of the help at each corner of the sizes the window allows
// and at its own size: wide enough for a line of a few characters, inside the
// window, and its wrapped text fits the label in both directions.
TEST(HelpWindow, EveryTextReadsWholeAtEverySizeTheWindowAllows)
{
    ui::InitResources();  // the program's fonts, as its start-up sets them
    KeFu help;
    const QSize least = help.minimumSize();
    const QSize most = help.maximumSize();
    ASSERT_EQ(least, QSize(760, 420));
    const QSize own = help.size();
    // Its own size as it first shows, then after a resize from another.
    const QSize sizes[] = {own, least, own, {least.width(), most.height()}, {most.width(), least.height()}, most};
    help.show();
    const QList<QLabel*> labels = help.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    for (const QSize& size : sizes) {
        if (help.size() != size)
            help.resize(size);
        QApplication::processEvents();
        ASSERT_EQ(help.size(), size);
        for (QLabel* label : labels) {
            ASSERT_FALSE(label->text().isEmpty()) << label->objectName().toStdString();
            const std::string where = label->objectName().toStdString() + " at " + std::to_string(size.width())
                + " x " + std::to_string(size.height());
            const QRect box = label->geometry();
            const QRect room = label->contentsRect();
            const QFontMetrics fm = label->fontMetrics();
            EXPECT_TRUE(help.rect().contains(box)) << where;
            // A line of a heading's length ("常见问题") twice over at the least.
            EXPECT_GE(room.width(), fm.horizontalAdvance(QStringLiteral("常见问题常见问题"))) << where;
            EXPECT_LE(label->heightForWidth(box.width()), box.height()) << where;
            const QRect need =
                fm.boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), Qt::TextWordWrap, label->text());
            EXPECT_LE(need.width(), room.width()) << where << " (a word wider than the label)";
            EXPECT_LE(need.height(), room.height()) << where;
        }
    }
}

}  // namespace
