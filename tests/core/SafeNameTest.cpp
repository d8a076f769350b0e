/*
 * Checks safeComponent, which turns one untrusted name into a single path component, and
 * isPathUnder, which decides whether a path stays inside a folder. The first two tests compare
 * exact outputs for character replacement and for the cut to 255 UTF-8 bytes. The third builds a
 * real folder tree with a symlink in a temporary directory and checks containment. It ends by
 * showing that any safeComponent output appended to the folder stays under it.
 */
#include "core/SafeName.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(SafeName, ReplacesSeparatorsAndControlCharacters)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"../etc/passwd", ".._etc_passwd"},
        {QString("a") + QChar(0) + "b", "a_b"},
        {"tab\there", "tab_here"},
        {"line\nbreak\r", "line_break_"},
        {QString("del") + QChar(0x7F), "del_"},
        {QString("c1") + QChar(0x85), "c1_"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"a?b:c*\"<>|", "a?b:c*\"<>|"},
        {QString::fromUtf8("照片 2019.jpg"), QString::fromUtf8("照片 2019.jpg")},
        {QString("bad") + QChar(0xD800) + "pair", QString("bad") + QChar(0xFFFD) + "pair"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeComponent(c.in), c.out) << c.in.toStdString();
}

TEST(SafeName, CutsTo255BytesKeepingTheExtension)
{
    // This is 305 bytes with a 5-byte ".jpeg", so the name part is cut to 255 - 5 = 250 bytes and
    // the extension survives.
    const QString longAscii = QString(300, 'a') + ".jpeg";
    const QString a = safeComponent(longAscii);
    EXPECT_EQ(a.toUtf8().size(), 255);
    EXPECT_TRUE(a.endsWith(".jpeg"));
    EXPECT_EQ(a, QString(250, 'a') + ".jpeg");

    // Three bytes per character: never split one, stay within 255 bytes.
    const QString han = QString(100, QChar(0x6587)) + ".txt";
    // Each CJK character is 3 UTF-8 bytes. 255 - 4 for ".txt" leaves 251, and 251 / 3 gives 83
    // whole characters, 253 bytes in all.
    const QString h = safeComponent(han);
    EXPECT_LE(h.toUtf8().size(), 255);
    EXPECT_TRUE(h.endsWith(".txt"));
    EXPECT_EQ(h, QString(83, QChar(0x6587)) + ".txt");

    // Four bytes per character (surrogate pairs) are never cut in half.
    QString emoji;
    for (int i = 0; i < 70; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    // Seventy 4-byte characters make 280 bytes with no extension. Only 63 whole characters fit,
    // 252 bytes, so the last code unit must not be a high surrogate.
    const QString e = safeComponent(emoji);
    EXPECT_EQ(e.toUtf8().size(), 252);
    EXPECT_FALSE(e.at(e.size() - 1).isHighSurrogate());

    // An extension that leaves no room for a name is cut like the rest.
    const QString hugeExt = QString("a.") + QString(300, 'x');
    // The extension alone is over 255 bytes, so the whole component is cut at byte 255: "a." plus
    // 253 x.
    EXPECT_EQ(safeComponent(hugeExt), QString("a.") + QString(253, 'x'));
    // Exactly 255 bytes stays as it is.
    EXPECT_EQ(safeComponent(QString(255, 'b')), QString(255, 'b'));
}

TEST(SafeName, PathUnderFolder)
{
    fixture::TempDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir(base).mkpath("save/sub"));
    const QString save = base + "/save";
    ASSERT_TRUE(QFile::link(base, save + "/escape"));  // a link that leads back out

    EXPECT_TRUE(isPathUnder(save, save + "/file.txt"));
    EXPECT_TRUE(isPathUnder(save, save + "/sub/new/deeper/file.txt"));
    EXPECT_TRUE(isPathUnder(save + "/", save + "/sub/./x"));
    // The folder is not under itself. ".." that climbs out is rejected after normalising, a
    // sibling that only shares the prefix is rejected, and a path through the symlink fails
    // because the link leads outside.
    EXPECT_FALSE(isPathUnder(save, save));
    EXPECT_FALSE(isPathUnder(save, save + "/../other.txt"));
    EXPECT_FALSE(isPathUnder(save, save + "/sub/../../x"));
    EXPECT_FALSE(isPathUnder(save, base + "/saveX/file"));
    EXPECT_FALSE(isPathUnder(save, save + "/escape/file.txt"));
    // An empty path on either side is never under anything.
    EXPECT_FALSE(isPathUnder(save, ""));
    EXPECT_FALSE(isPathUnder("", save + "/x"));
    // A component made safe can never climb out.
    for (const QString& hostile : {QString(".."), QString("../../x"), QString("a/../../b"), QString("\\..\\..")})
        EXPECT_TRUE(isPathUnder(save, save + "/" + safeComponent(hostile))) << hostile.toStdString();
}
