// The per-record names an NTFS build keeps for a listing: bounds, the first
// record kept for a number stays, UTF-8 names, times only when asked.
#include "fs/ntfs/NtfsRecordNames.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

MftRecordInfo Record(const QString& name, qint64 size, quint8 flags, bool hidden)
{
    MftRecordInfo info;
    info.fileName = name;
    info.fileSize = size;
    info.recordFlags = flags;
    info.hidden = hidden ? 1 : 0;
    info.accessTime = 111;
    info.createTime = 222;
    info.modifyTime = 333;
    return info;
}

QByteArray NameOf(const ntfs::RecordNames::Record& r) { return QByteArray(r.nameUtf8, r.nameSize); }

TEST(NtfsRecordNames, KeepsEachRecordOnceWithItsFields)
{
    struct Case {
        const char* what;
        qint32 record;
        QString name;
        bool kept;
    };
    ntfs::RecordNames names(40, true);
    const Case cases[] = {
        {"ASCII", 16, QStringLiteral("report.txt"), true},
        {"non-ASCII", 17, QStringLiteral("填充 ü"), true},
        {"empty name", 18, QString(), true},
        {"255 units", 19, QString(255, QChar(0x4E2D)), true},
        {"below the range", -1, QStringLiteral("x"), false},
        {"past the range", 40, QStringLiteral("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names.keep(c.record, Record(c.name, 7, 1, true)), c.kept);
        EXPECT_EQ(names.has(c.record), c.kept);
        if (!c.kept)
            continue;
        const ntfs::RecordNames::Record r = names.at(c.record);
        EXPECT_EQ(NameOf(r), c.name.toUtf8());
        EXPECT_EQ(r.fileSize, 7);
        EXPECT_EQ(r.recordFlags, 1);
        EXPECT_TRUE(r.hidden);
        EXPECT_EQ(r.accessTime, 111);
        EXPECT_EQ(r.createTime, 222);
        EXPECT_EQ(r.modifyTime, 333);
    }
    // A number met again (a later fragment that holds it too) keeps the first.
    EXPECT_FALSE(names.keep(16, Record(QStringLiteral("other"), 9, 0, false)));
    EXPECT_EQ(NameOf(names.at(16)), QByteArray("report.txt"));
    EXPECT_EQ(names.at(16).fileSize, 7);
    EXPECT_FALSE(names.has(20));
    EXPECT_EQ(names.records(), 40);
}

TEST(NtfsRecordNames, TimesOnlyWhenAsked)
{
    ntfs::RecordNames names(20, false);
    EXPECT_FALSE(names.withTimes());
    ASSERT_TRUE(names.keep(3, Record(QStringLiteral("a"), 1, 3, false)));
    const ntfs::RecordNames::Record r = names.at(3);
    EXPECT_EQ(r.accessTime, 0);
    EXPECT_EQ(r.createTime, 0);
    EXPECT_EQ(r.modifyTime, 0);
    EXPECT_EQ(r.recordFlags, 3);
    EXPECT_FALSE(r.hidden);
    // No records at all is an empty table, not a fault.
    ntfs::RecordNames none(-5, true);
    EXPECT_EQ(none.records(), 0);
    EXPECT_FALSE(none.keep(0, Record(QStringLiteral("a"), 1, 1, false)));
}

}  // namespace
