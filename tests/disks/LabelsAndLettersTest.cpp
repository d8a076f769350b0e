/*
 * Tests how disk enumeration finds volume labels, drive letters, model texts and BitLocker status.
 * Most tests build a real image with mkfs or sfdisk, register it as disk 0 through DiskTableScope,
 * and read the result back with Enumerate and OfDisk. SystemScope first empties the letter map and
 * the mounted-device table, and some tests then fill both with made-up volumes. Other tests call
 * the parsers directly on hand-made bytes, on single buffers or through MemorySectorReader.
 * Several tests patch images byte by byte to take away one clue at a time and check that the
 * listing follows.
 */
#include "DiskTestUtil.h"
#include "support/Fixture.h"

#include "core/BitLocker.h"
#include "core/DiskModel.h"
#include "core/DriveLetters.h"
#include "core/VolumeLabels.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace disktest;

namespace {

constexpr qint64 kMiB = 1 << 20;

// A whole-disk image made by a mkfs tool with a label.
QString Superfloppy(const fixture::TempDir& tmp, const QString& kind, const QString& label)
{
    // The 64 MiB image is 131072 sectors of 512 bytes and is formatted whole, with no partition
    // table. The final branch always passes -n, so fat16 is meant to be called with a label. Tool
    // failures are only recorded by EXPECT_TRUE, and the path is returned either way.
    const QString img = tmp.file(kind + ".img");
    EXPECT_TRUE(fixture::MakeSparseImage(img, 64 * kMiB));
    QString tool;
    QStringList args;
    if (kind == "fat32") {
        tool = "mkfs.fat";
        args = QStringList {"-F", "32"} + (label.isEmpty() ? QStringList() : QStringList {"-n", label});
    } else if (kind == "ntfs") {
        tool = "mkntfs";
        args = QStringList {"-F", "-Q"} + (label.isEmpty() ? QStringList() : QStringList {"-L", label});
    } else if (kind == "exfat") {
        tool = "mkfs.exfat";
        args = label.isEmpty() ? QStringList() : QStringList {"-L", label};
    } else {
        tool = "mkfs.fat";
        args = QStringList {"-F", "16", "-n", label};
    }
    EXPECT_TRUE(fixture::RunOk(tool, args + QStringList {img}));
    return img;
}

}  // namespace

TEST(Labels, SuperfloppiesListTheirLabelAndSize)
{
    // When there is no label, FAT32 and the other two file systems fall back to different texts,
    // as the expected column shows.
    struct Case {
        const char* kind;
        const char* label;
        const char* expected;
        qint64 sizeSectors;  // from the mkfs tool's own boot sector
    } cases[] = {
        {"fat32", "MYDATA", "MYDATA", 131072},
        {"fat32", "MY DISK", "MY", 131072},      // the name stops at its first blank
        {"fat32", "", "未命名_1", 131072},         // no label, no letter
        {"ntfs", "Archive", "Archive", 131071},  // mkntfs keeps the last sector for its backup
        {"ntfs", "", "本地磁盘", 131071},
        {"exfat", "Photos", "Photos", 131072},
        {"exfat", "", "本地磁盘", 131072},
    };
    // Each case gets its own TempDir and SystemScope, so images and letters never carry over
    // between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        fixture::TempDir tmp;
        SystemScope system;
        const QString img = Superfloppy(tmp, c.kind, c.label);
        fixture::DiskTableScope disks({img});
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        ASSERT_EQ(listed.size(), 1);
        // A whole-disk volume starts at sector 0 of its disk.
        EXPECT_EQ(listed[0].partitionStartSector, 0);
        EXPECT_EQ(listed[0].partitionSizeSec, c.sizeSectors);
        EXPECT_EQ(listed[0].volumeLabel, QString::fromUtf8(c.expected));
    }
}

TEST(Labels, Fat16IsNotTakenForFat32)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = Superfloppy(tmp, "fat16", "SMALL");
    ASSERT_EQ(static_cast<quint8>(fixture::ReadFileRange(img, 1, 1).at(0)), 0x3C) << "FAT16 jumps like the FAT32 rule expects";
    fixture::DiskTableScope disks({img});
    // The FAT16 volume must not be listed at all, and reading its label straight from the first
    // MiB also gives nothing.
    EXPECT_TRUE(OfDisk(Enumerate(), 0).isEmpty());
    MemorySectorReader reader(fixture::ReadFileRange(img, 0, 1 * kMiB));
    EXPECT_EQ(disks::ReadVolumeLabel(reader, 0), "");
}

// The FAT jump also opens FAT12/16 boot sectors: without its "FAT32" text a
// whole-disk volume is FAT32 only when its FAT begins F8 FF FF 0F, the rule
// the scans use too.
TEST(Labels, Fat32WithoutItsTextNeedsItsFatStart)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = Superfloppy(tmp, "fat32", "MYDATA");
    // Bytes 0x0E and 0x0F hold the reserved sector count, low byte first, and the FAT begins that
    // many sectors into the volume.
    const QByteArray boot = fixture::ReadFileRange(img, 0, 512);
    ASSERT_EQ(boot.mid(0x52, 5), QByteArray("FAT32"));
    const qint64 fatStart = static_cast<quint8>(boot[0x0E]) | (static_cast<quint8>(boot[0x0F]) << 8);
    ASSERT_EQ(fixture::ReadFileRange(img, fatStart * 512, 4), QByteArray("\xF8\xFF\xFF\x0F", 4));
    auto patch = [&](qint64 offset, const QByteArray& bytes) {
        QFile f(img);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    // Blanking the FAT32 text leaves only the FAT start as evidence.
    patch(0x52, QByteArray(5, ' '));
    {
        // The scope ends with this block, before the next patch writes to the image.
        fixture::DiskTableScope disks({img});
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        ASSERT_EQ(listed.size(), 1) << "the FAT start makes it FAT32";
        EXPECT_EQ(listed[0].volumeLabel, "MYDATA");
    }
    // Changing the fourth FAT byte breaks the expected start, so the volume is no longer taken for
    // FAT32.
    patch(fatStart * 512 + 3, QByteArray(1, '\xFF'));
    {
        fixture::DiskTableScope disks({img});
        EXPECT_TRUE(OfDisk(Enumerate(), 0).isEmpty());
        MemorySectorReader reader(fixture::ReadFileRange(img, 0, 1 * kMiB));
        EXPECT_EQ(disks::ReadVolumeLabel(reader, 0), "");
    }
}

// A volume of 4 KiB sectors: the mkfs.exfat volume told in 4 KiB sectors
// (its offsets are multiples of eight 512-byte sectors, its clusters stay
// 4 KiB), read from a disk of 512-byte sectors.
TEST(Labels, ExFatLabelOnFourKibSectors)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = Superfloppy(tmp, "exfat", "Photos");
    QByteArray boot = fixture::ReadFileRange(img, 0, 512);
    // Reads a little-endian 32-bit value from the copied boot sector.
    auto le32 = [&](int off) {
        return quint32(quint8(boot[off])) | quint32(quint8(boot[off + 1])) << 8 | quint32(quint8(boot[off + 2])) << 16
               | quint32(quint8(boot[off + 3])) << 24;
    };
    auto put32 = [&](int off, quint32 v) {
        for (int i = 0; i < 4; ++i)
            boot[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    // Byte 108 is the exFAT bytes-per-sector shift and byte 109 the sectors-per-cluster shift: 2^9
    // = 512 bytes times 2^3 = 8 sectors gives 4 KiB clusters.
    ASSERT_EQ(boot[108], 9);
    ASSERT_EQ(boot[109], 3) << "4 KiB clusters";
    // These fields count sectors, so each must divide by eight to be retold in 4 KiB sectors; for
    // example 131072 becomes 16384.
    for (int off : {72, 80, 84, 88}) {
        ASSERT_EQ(le32(off) % 8, 0u) << off;
        put32(off, le32(off) / 8);
    }
    // A shift of 12 gives 4096-byte sectors and a shift of 0 gives one sector per cluster, so
    // clusters stay 4 KiB.
    boot[108] = 12;
    boot[109] = 0;
    ASSERT_TRUE(fixture::PatchFile(img, 0, boot));
    // The label is read once through an 8 MiB copy and once through the full enumeration.
    MemorySectorReader reader(fixture::ReadFileRange(img, 0, 8 * kMiB));
    EXPECT_EQ(disks::ReadVolumeLabel(reader, 0), "Photos");
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].volumeLabel, "Photos");
}

TEST(Labels, PartitionLabelsFromEachFileSystem)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = tmp.file("disk.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 200 * kMiB));
    // Three MBR partitions: 81920 sectors (40 MiB) from sector 2048, then two of 40960 sectors (20
    // MiB) from 86016 and 129024, matching parts below.
    ASSERT_TRUE(fixture::RunOk("sfdisk", {img}, {}, "label: dos\nstart=2048, size=81920, type=c\nstart=86016, size=40960, type=7\nstart=129024, size=40960, type=7\n"));
    struct Part {
        qint64 start;
        qint64 sectors;
        QString kind;
        QString label;
    } parts[] = {{2048, 81920, "fat32", "BOOTFAT"}, {86016, 40960, "ntfs", "Windows"}, {129024, 40960, "exfat", "Media"}};
    for (const Part& p : parts) {
        const QString fs = tmp.file(p.kind + "-part.img");
        ASSERT_TRUE(fixture::MakeSparseImage(fs, p.sectors * 512));
        // Each file system is built in its own image of the partition's size, and mkntfs is given
        // the start sector with -p.
        if (p.kind == "fat32")
            ASSERT_TRUE(fixture::RunOk("mkfs.fat", {"-F", "32", "-n", p.label, fs}));
        else if (p.kind == "ntfs")
            ASSERT_TRUE(fixture::RunOk("mkntfs", {"-F", "-Q", "-L", p.label, "-p", QString::number(p.start), fs}));
        else
            ASSERT_TRUE(fixture::RunOk("mkfs.exfat", {"-L", p.label, fs}));
        QFile in(fs);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // The built image is copied into the partition at start * 512 in 1 MiB chunks, writing
        // only chunks that hold some nonzero byte.
        for (qint64 off = 0; off < in.size(); off += kMiB) {
            const QByteArray chunk = in.read(kMiB);
            if (chunk.count('\0') != chunk.size()) {
                ASSERT_TRUE(fixture::PatchFile(img, p.start * 512 + off, chunk));
            }
        }
    }
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    // Partitions come back in table order, so listed[i] pairs with parts[i].
    ASSERT_EQ(listed.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(listed[i].volumeLabel, parts[i].label);
}

TEST(Labels, DirectoryEntryRules)
{
    // One sector of 32-byte FAT directory entries, each an 11-byte name followed by the attribute
    // byte at offset 11.
    QByteArray sector(512, '\0');
    auto entry = [&](int i, const char* name, quint8 attr) {
        sector.replace(i * 32, 11, QByteArray(name, 11));
        sector[i * 32 + 11] = static_cast<char>(attr);
    };
    // The deleted entry and the long-name part come first and must both be passed over to reach
    // NEWLABEL, whose trailing blanks are trimmed.
    entry(0, "\xE5OLDLABEL  ", 0x08);  // deleted
    entry(1, "ALONGNAME  ", 0x0F);     // long-name part
    entry(2, "NEWLABEL   ", 0x08);
    disks::Fat32LabelEntry e = disks::FindFat32LabelEntry(sector.constData(), sector.size());
    ASSERT_EQ(e.status, disks::ParseStatus::Ok);
    EXPECT_EQ(e.name, "NEWLABEL");
    entry(2, " LEADING   ", 0x08);
    e = disks::FindFat32LabelEntry(sector.constData(), sector.size());
    EXPECT_EQ(e.status, disks::ParseStatus::Ok);
    EXPECT_EQ(e.name, "") << "a label that begins with a blank is empty";

    // exFAT entries are also 32 bytes; entry type 0x83 carries the label in UTF-16 from byte 2,
    // low byte first.
    QByteArray ex(512, '\0');
    auto label = [&](int i, const QString& text) {
        ex[i * 32] = static_cast<char>(0x83);
        for (int k = 0; k < text.size(); ++k) {
            ex[i * 32 + 2 + 2 * k] = static_cast<char>(text.at(k).unicode() & 0xFF);
            ex[i * 32 + 3 + 2 * k] = static_cast<char>(text.at(k).unicode() >> 8);
        }
    };
    label(0, "First");
    label(3, QStringLiteral("第二"));
    // With label entries at slots 0 and 3, the later one is expected.
    EXPECT_EQ(disks::FindExFatLabelEntry(ex.constData(), ex.size()).name, QStringLiteral("第二"));
}

TEST(Labels, LoopingRootChainEnds)
{
    fixture::TempDir tmp;
    const QString img = Superfloppy(tmp, "fat32", "");
    QByteArray bytes = fixture::ReadFileRange(img, 0, 4 * kMiB);
    // Root cluster 2 links to 3 and 3 back to 2, with no label anywhere.
    const int fat = 32 * 512;
    ASSERT_EQ(static_cast<quint8>(bytes.at(0x0E)), 32) << "mkfs.fat reserved sectors";
    bytes[fat + 8] = 3;
    bytes[fat + 9] = bytes[fat + 10] = bytes[fat + 11] = 0;
    bytes[fat + 12] = 2;
    bytes[fat + 13] = bytes[fat + 14] = bytes[fat + 15] = 0;
    MemorySectorReader reader(bytes);
    // Reading the label must give up on the cycle and return empty rather than follow it forever.
    EXPECT_EQ(disks::ReadVolumeLabel(reader, 0), "");
}

TEST(Letters, MountedDeviceMatching)
{
    // The value is the disk signature followed by bytes for the volume's start; the expectations
    // show they match a start of 2048 sectors but not 4096.
    const QByteArray sig("\x01\x02\x03\x04", 4);
    const QByteArray mbrData = sig + QByteArray("\x00\x00\x10\x00\x00\x00", 6);
    EXPECT_TRUE(disks::MountedDeviceMatches(sig, 2048, "\\DosDevices\\C:", mbrData));
    EXPECT_FALSE(disks::MountedDeviceMatches(sig, 4096, "\\DosDevices\\C:", mbrData));
    EXPECT_FALSE(disks::MountedDeviceMatches(sig, 2048, "\\??\\Volume{1234}", mbrData)) << "a volume GUID name never counts";
    EXPECT_FALSE(disks::MountedDeviceMatches(sig, 2048, "\\DosDevices\\C:", mbrData.left(8))) << "only bytes the value holds";
    const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The other value form is the text DMIO:ID: followed by a 16-byte identifier, matched against
    // the one given.
    EXPECT_TRUE(disks::MountedDeviceMatches(guid, 0, "\\DosDevices\\D:", QByteArray("DMIO:ID:") + guid));
    // An empty identifier matches nothing, even a value of zeros.
    EXPECT_FALSE(disks::MountedDeviceMatches(QByteArray(), 0, "\\DosDevices\\D:", QByteArray(32, '\0')));
    EXPECT_EQ(disks::LetterTextFromValueName("\\DosDevices\\C:"), "(C:)");

    struct {
        const char* text;
        QChar letter;
    } cases[] = {{"(C:)", 'C'}, {"C:", 'C'}, {"d", 'D'}, {"", QChar()}, {"(:)", QChar()}, {"CD", QChar()}, {"(1:)", QChar()}};
    for (const auto& c : cases)
        EXPECT_EQ(disks::DriveLetterChar(QString::fromUtf8(c.text)), c.letter) << c.text;
    // A non-ASCII letter such as Ü is not a drive letter.
    EXPECT_TRUE(disks::DriveLetterChar(QStringLiteral("Ü:")).isNull());
}

TEST(Letters, RegistryVolumesAndTheirFailures)
{
    fixture::TempDir tmp;
    SystemScope system;
    const QString img = tmp.file("l.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 64 * kMiB));
    // label-id sets the disk signature, which sig holds in little-endian byte order; the
    // partitions start at 2048, 22528 and 43008.
    ASSERT_TRUE(fixture::RunOk("sfdisk", {img}, {}, "label: dos\nlabel-id: 0x0a0b0c0d\nstart=2048, size=20480, type=7\nstart=22528, size=20480, type=7\nstart=43008, size=20480, type=7\n"));
    const QByteArray sig("\x0d\x0c\x0b\x0a", 4);
    // Only C and a volume GUID name get registry values; E gets none.
    platform::registry::SetMountedDevices({{"\\??\\Volume{abc}", (sig + QByteArray("\x00\x00\x10\x00\x00\x00", 6)).toStdString()},
                                           {"\\DosDevices\\C:", (sig + QByteArray("\x00\x00\x10\x00\x00\x00", 6)).toStdString()}});
    platform::VolumeMapEntry c;
    c.letter = 'C';
    c.label = "System";
    c.disk = 0;
    c.startOffset = 2048 * 512;
    // D has a device path but no disk or start, and the test expects its extents query to fail.
    platform::VolumeMapEntry d;  // its extents query fails
    d.letter = 'D';
    d.label = "Broken";
    d.devicePath = img.toStdString();
    platform::VolumeMapEntry e;
    e.letter = 'E';
    e.label = "Data";
    e.disk = 0;
    e.startOffset = 43008 * 512;
    platform::SetVolumeMap({c, d, e});
    fixture::DiskTableScope disks({img});
    QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].driveLetter, "(C:)");
    EXPECT_EQ(listed[0].volumeLabel, "System");
    EXPECT_EQ(listed[1].driveLetter, "") << "a failed extents query matches nothing";
    EXPECT_EQ(listed[1].volumeLabel, "未命名_1");
    // E has no registry value, yet it gets its letter because its volume-map disk and start match
    // partition 3.
    EXPECT_EQ(listed[2].driveLetter, "(E:)");
    EXPECT_EQ(listed[2].volumeLabel, "Data");

    // A registry that cannot be opened means no letter, never a text as a letter.
    platform::registry::SetMountedDevicesOpenFails(true);
    platform::ClearVolumeMap();
    listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 3);
    for (const PartitionInfo& p : listed)
        EXPECT_EQ(p.driveLetter, "");
}

TEST(DiskModel, DescriptorAndIdentifyTexts)
{
    // A 64-byte descriptor whose bytes 12 and 16 give the vendor and product offsets.
    QByteArray desc(64, '\0');
    desc[0] = 40;
    desc[12] = 40;  // vendor at 40
    desc[16] = 45;  // product at 45
    desc.replace(40, 4, "Msft");
    desc.replace(45, 12, "Virtual Disk");
    EXPECT_EQ(disks::ModelTextFromDescriptor(desc.constData(), desc.size()), "Msft Virtual Disk");
    // Byte 0 is 40, the ASCII code of (, so reading from offset 0 gives ( followed by the blank
    // that joins vendor and product.
    desc[12] = 0;  // an offset of 0 reads the descriptor's own start
    EXPECT_TRUE(disks::ModelTextFromDescriptor(desc.constData(), desc.size()).startsWith("( "));
    desc[16] = 100;  // beyond the returned bytes: nothing is read there
    // The product offset 100 lies past the 64 bytes, so only ( and the blank remain.
    EXPECT_EQ(disks::ModelTextFromDescriptor(desc.constData(), desc.size()), "( ");

    // Each word holds two characters, high byte first. The blank in word 28 is missing from the
    // expected ST123, and the zero words up to 46 add nothing.
    quint32 words[256] = {};
    words[27] = ('S' << 8) | 'T';
    words[28] = ('1' << 8) | ' ';
    words[29] = ('2' << 8) | '3';
    EXPECT_EQ(disks::AtaIdentifyString(words, 27, 46), "ST123");
}

TEST(BitLocker, StatusParserTable)
{
    struct {
        const char* out;
        const char* err;
        int expected;
    } cases[] = {
        {"ProtectionStatus\r\n2\r\n", "", 1}, {"ProtectionStatus  1", "", 1}, {"ProtectionStatus 3", "", 1},
        {"ProtectionStatus\n0\n", "", 0},     {"ProtectionStatus 4", "", 0},  {"nothing here", "", -1},
        {"ProtectionStatus 2", "error", -1},  {"ProtectionStatus 99999999999999999999999", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseProtectionStatus(QString::fromLatin1(c.out), QString::fromLatin1(c.err)), c.expected) << c.out;
    EXPECT_EQ(NormalizeDriveLetter("C"), NormalizeDriveLetter("C:"));
    EXPECT_EQ(NormalizeDriveLetter("C"), "C:");
    // Anything other than one letter with an optional colon normalises to empty text.
    for (const char* bad : {"", ":", "(:)", "CD", "C' & calc", "1"})
        EXPECT_EQ(NormalizeDriveLetter(bad), "") << bad;
}

TEST(BitLocker, StatusFromTheBootSectorWithoutAnyProcess)
{
    fixture::TempDir tmp;
    SystemScope system;
    // Programs that would record being started if anything ran a shell.
    const QString bin = tmp.file("bin");
    QDir().mkpath(bin);
    const QString marker = tmp.file("started");
    for (const QString& name : {QStringLiteral("cmd.exe"), QStringLiteral("wmic"), QStringLiteral("sh")}) {
        QFile f(bin + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);

    const QString img = tmp.file("v.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 8 * kMiB));
    QByteArray boot(512, '\0');
    // Only the first 11 bytes of sector 2048 are set, and the test expects that text to mark the
    // volume at G as locked.
    boot.replace(0, 11, QByteArray("\xEB\x58\x90-FVE-FS-", 11));
    ASSERT_TRUE(fixture::PatchFile(img, 2048 * 512, boot));
    platform::VolumeMapEntry locked;
    locked.letter = 'G';
    locked.disk = 0;
    locked.startOffset = 2048 * 512;
    platform::VolumeMapEntry plain;
    plain.letter = 'H';
    plain.disk = 0;
    // H starts at sector 0, which holds only zeros in the fresh image.
    plain.startOffset = 0;
    platform::SetVolumeMap({locked, plain});
    fixture::DiskTableScope disks({img});
    // The letter may be given bare, in lowercase or with a colon.
    EXPECT_EQ(GetBitLockerStatus("G"), 1);
    EXPECT_EQ(GetBitLockerStatus("g:"), 1);
    EXPECT_EQ(GetBitLockerStatus("H:"), 0);
    EXPECT_EQ(GetBitLockerStatus("K:"), -1) << "an unknown volume gives no answer";
    for (const char* bad : {"", "(:)", "G' & touch x", ":"})
        EXPECT_EQ(GetBitLockerStatus(bad), -1) << bad;
    EXPECT_TRUE(EnablePrivilege("SeBackupPrivilege"));
    EXPECT_FALSE(EnablePrivilege("NoSuchPrivilege"));
    // PATH is restored before the marker check, so the fake programs no longer shadow anything.
    qputenv("PATH", oldPath);
    EXPECT_FALSE(QFile::exists(marker)) << "no process may be started";
}
