/*
 * Checks Public's static text formatters against tables of exact expected strings. The formatters
 * cover disk sizes from sector counts, byte and file sizes, Windows FILETIME and Unix times, FAT
 * time and date words, and Windows error codes. Each case calls a formatter once and compares the
 * result as a std::string, streaming the input on failure.
 */
#include "core/Public.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Converts to std::string so EXPECT_EQ can compare against UTF-8 literals and print both sides.
std::string S(const QString& s) { return s.toStdString(); }
}

TEST(Texts, SectorsToSizeText)
{
    // Sectors are 512 bytes, shown with two decimals and a spaced unit. 2097151 sectors is
    // 1023.9995 MiB, which rounds to 1024.00 MB because the unit changes only at exactly 2097152
    // (1 GiB). 1953525168 sectors is 1000204886016 bytes, or 931.51 GB.
    const struct {
        quint64 sectors;
        const char* text;
    } cases[] = {
        {0, "0.00 MB"},
        {1, "0.00 MB"},
        {2048, "1.00 MB"},
        {2097151, "1024.00 MB"},
        {2097152, "1.00 GB"},
        {1953525168ULL, "931.51 GB"},
        {2147483647ULL, "1024.00 GB"},
        {2147483648ULL, "1.00 TB"},
        {7814037168ULL, "3.64 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(Public::SectorsToSizeText(c.sectors)), c.text) << c.sectors;
}

TEST(Texts, BytesAndFileSizeTexts)
{
    // The two formatters differ only at the edges. For 0, BytesToSizeText gives the empty text and
    // FileSizeText gives 0B; from 2^50 up, both give the empty text. FileSizeText also has a fixed
    // text for negative sizes. Units carry no space, and each unit runs up to 1024.00 before the
    // next starts, so 1048575 bytes shows as 1024.00KB.
    const struct {
        qint64 bytes;
        const char* bytesText;  // BytesToSizeText
        const char* fileText;   // FileSizeText
    } cases[] = {
        {0, "", "0B"},
        {1, "1B", "1B"},
        {1023, "1023B", "1023B"},
        {1024, "1.00KB", "1.00KB"},
        {1048575, "1024.00KB", "1024.00KB"},
        {1048576, "1.00MB", "1.00MB"},
        {1073741823, "1024.00MB", "1024.00MB"},
        {1073741824, "1.00GB", "1.00GB"},
        {(1LL << 40) - 1, "1024.00GB", "1024.00GB"},
        {1LL << 40, "1.00TB", "1.00TB"},
        {(1LL << 50) - 1, "1024.00TB", "1024.00TB"},
        {1LL << 50, "", ""},
        {INT64_MAX, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(Public::BytesToSizeText(static_cast<quint64>(c.bytes))), c.bytesText) << c.bytes;
        EXPECT_EQ(S(Public::FileSizeText(c.bytes)), c.fileText) << c.bytes;
    }
    EXPECT_EQ(S(Public::BytesToSizeText(UINT64_MAX)), "");
    EXPECT_EQ(S(Public::FileSizeText(-1)), "文件大小不正确");
    EXPECT_EQ(S(Public::FileSizeText(INT64_MIN)), "文件大小不正确");
}

TEST(Texts, BytesToSizeText32)
{
    // The 32-bit variant follows the same steps. Its largest input, 0xFFFFFFFF, is one byte short
    // of 4 GiB and rounds to 4.00GB.
    const struct {
        quint32 bytes;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {0x3FFFFFFFu, "1024.00MB"},
        {0x40000000u, "1.00GB"},
        {0xFFFFFFFFu, "4.00GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(Public::BytesToSizeText32(c.bytes)), c.text) << c.bytes;
}

TEST(Texts, FileTimeText)
{
    // Inputs are FILETIME ticks of 100 ns from the FILETIME epoch, so 0 gives the epoch itself.
    // Values with the top bit set give the empty text.
    const struct {
        quint64 ft;
        const char* text;
    } cases[] = {
        {131964195090000000ULL, "2019/03/07 08:05:09"},
        {0, "1601/01/01 00:00:00"},
        {125963423999990000ULL, "2000/02/29 23:59:59"},
        {0x7FFFFFFFFFFFFFFFULL, "30828/09/14 02:48:05"},
        // No calendar date exists for these: the empty text.
        {0x8000000000000000ULL, ""},
        {0xFFFFFFFFFFFFFFFFULL, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(Public::FileTimeText(c.ft)), c.text) << c.ft;
}

// Ext times: seconds since 1970 as local time; an unknown time (-1) is the
// empty text.
TEST(Texts, UnixTimeText)
{
    EXPECT_EQ(S(Public::UnixTimeText(-1)), "");
    // Only the shape and the round trip are checked, parsing back in local time, so the test holds
    // in any time zone. 0xFFFFFFFF is the last second a 32-bit unsigned count can hold.
    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    for (const qint64 seconds : {qint64(0), qint64(1500000000), qint64(0xFFFFFFFF)}) {
        const QString text = Public::UnixTimeText(seconds);
        EXPECT_TRUE(shape.match(text).hasMatch()) << S(text);
        EXPECT_EQ(QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss")).toSecsSinceEpoch(), seconds)
            << S(text);
    }
}

TEST(Texts, FatTimeAndDate)
{
    // Each word is read as both a time and a date. Time: hour in bits 11–15, minute in 5–10,
    // halved seconds in 0–4. Date: year in bits 9–15 plus 1980 (1970 for FatDateText2), month in
    // 5–8, day in 0–4. For (35 << 9) | (3 << 5) | 7 the time is hour 8, minute 48 + 3 = 51, second
    // 14, and the year is 1980 + 35 = 2015. Fields print unpadded and unchecked, so 0xFFFF gives
    // hour 31 and month 15.
    const struct {
        quint16 word;
        const char* time;
        const char* date;
        const char* date1970;
    } cases[] = {
        {0, "0:0:0", "1980/0/0", "1970/0/0"},
        {static_cast<quint16>((9 << 11) | (5 << 5) | 4), "9:5:8", "2016/5/4", "2006/5/4"},
        {static_cast<quint16>((35 << 9) | (3 << 5) | 7), "8:51:14", "2015/3/7", "2005/3/7"},
        {static_cast<quint16>((2 << 11) | (47 << 5)), "2:47:0", "1990/15/0", "1980/15/0"},
        {static_cast<quint16>((46 << 9) | (12 << 5) | 31), "11:44:62", "2026/12/31", "2016/12/31"},
        {0xFFFF, "31:63:62", "2107/15/31", "2097/15/31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(Public::FatTimeText(c.word)), c.time) << c.word;
        EXPECT_EQ(S(Public::FatTimeText2(c.word)), c.time) << c.word;
        EXPECT_EQ(S(Public::FatDateText(c.word)), c.date) << c.word;
        EXPECT_EQ(S(Public::FatDateText2(c.word)), c.date1970) << c.word;
    }
}

TEST(Texts, WinErrorText)
{
    // Known codes map to fixed texts. Any code not in the table, including 0, negative codes and
    // 997, gives the same fallback text.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {2, "系统找不到指定的文件"},
        {3, "系统找不到指定的路径"},
        {19, "介质受写入保护"},
        {20, "系统找不到指定的设备"},
        {21, "设备未就绪"},
        {23, "数据错误 (循环冗余检查)"},
        {29, "系统无法写入指定的设备"},
        {39, "磁盘已满"},
        {55, "指定的网络资源或设备不再可用"},
        {87, "参数错误"},
        {112, "磁盘空间不足"},
        {121, "信号灯超时时间已到"},
        {162, "信号已暂停"},
        {483, "硬盘掉线了"},
        {996, "访问扇区超时"},
        {998, "内存分配访问无效"},
        {999, "错误运行页内操作"},
        {1110, "驱动器中的介质可能已更改"},
        {1117, "因为 I/O 设备错误，所以无法运行此项请求"},
        {1121, "因为已过超时时间，所以串行 I/O 操作完成"},
        {0, "无效"},
        {27, "无效"},
        {-1, "无效"},
        {997, "无效"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(Public::WinErrorText(c.code)), c.text) << c.code;
}
