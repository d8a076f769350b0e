// The pure rules behind the record and copy commands, case by case.
#include "ui/CommandRules.h"

#include <gtest/gtest.h>

using namespace commands;

TEST(CommandRules, DefaultRecordPath)
{
    struct Row {
        const char* disk;
        const char* drive;
        const char* path;
    };
    // The disk name loses its colons and spaces, and the drive text its colons and backslashes.
    // The two are joined by an underscore after data//, and an empty drive leaves the trailing
    // underscore.
    const Row rows[] = {
        {"磁盘0: ST1000 DM003", "本地磁盘(E:)", "data//磁盘0ST1000DM003_本地磁盘(E)"},
        {"磁盘1: Virtual Disk", "", "data//磁盘1VirtualDisk_"},
        {"磁盘2", "\\\\?\\Volume(F:)", "data//磁盘2_?Volume(F)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DefaultRecordPath(QString::fromUtf8(r.disk), QString::fromUtf8(r.drive)), QString::fromUtf8(r.path))
            << r.disk;
}

TEST(CommandRules, RecordKindFromTheFirstLine)
{
    struct Row {
        const char* line;
        int kind;
    };
    // Only a line that begins exactly with the first marker gives kind 0. Anything else gives 1,
    // including an empty line, the full-save marker and a line led by a space.
    const Row rows[] = {
        {"【物理盘】_|_磁盘0", 0},
        {"【物理盘_完全保存_】_|_磁盘0", 1},
        {"something else", 1},
        {"", 1},
        {" 【物理盘】", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RecordKindOfFirstLine(QString::fromUtf8(r.line)), r.kind) << r.line;
}

TEST(CommandRules, TheTargetsDriveLetterRefusesItsOwnDriveInAnyCase)
{
    struct Row {
        const char* drive;
        const char* folder;
        bool refused;
    };
    // The letter before ":)" in the drive text is compared with the folder's first letter,
    // ignoring case. Without such a letter nothing is refused, and neither is a folder that has no
    // drive letter.
    const Row rows[] = {
        {"本地磁盘(D:)", "d:/saved", true},
        {"本地磁盘(D:)", "D:/", true},
        {"本地磁盘(D:)", "E:/saved", false},
        {"", "D:/saved", false},            // a whole disk has no letter
        {"本地磁盘", "D:/saved", false},     // a partition without a letter
        {":)", "::", false},                 // nothing stands before it
        {"本地磁盘(D:)", "/home/user/out", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OnTargetDrive(QString::fromUtf8(r.folder), TargetDriveLetter(QString::fromUtf8(r.drive))), r.refused)
            << r.drive << " " << r.folder;
}

TEST(CommandRules, TheSavePathEndsWithOneBackslash)
{
    struct Row {
        const char* chosen;
        const char* path;
    };
    // Forward slashes become backslashes, and exactly one backslash ends the result, whether or
    // not the chosen folder already ended in a slash.
    const Row rows[] = {
        {"D:/", "D:\\"},
        {"D:/out", "D:\\out\\"},
        {"/home/user/out", "\\home\\user\\out\\"},
        {"/home/user/out/", "\\home\\user\\out\\"},
        {"/", "\\"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(NormaliseSavePath(QString::fromUtf8(r.chosen)), QString::fromUtf8(r.path)) << r.chosen;
}
