/*
 * Tests the dynamic-disk reader on images written by ldmimage and on records built by hand. Image
 * tests write a disk and put it in the disk table with DiskTableScope. They then compare the
 * partitions Enumerate lists for disk 0 with what ldmtool reports, whose starts are relative to
 * the data area and so are offset by DataStart. Unit cases call ParseVblkSlot, JoinLdmRecords and
 * CapLdmPartitions directly. They check that fields are walked by their length bytes, that joins
 * take the first match, and which partitions are kept. Each image case sets up its own TempDir and
 * SystemScope.
 */
#include "DiskTestUtil.h"
#include "LdmImage.h"
#include "support/Fixture.h"

#include "core/Ldm.h"
#include "platform/Registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <gtest/gtest.h>

using namespace disktest;

namespace {

// ldmtool's start is relative to the data area; adding DataStart gives the disk sector the reader
// reports.
struct LdmtoolPartition {
    qint64 start = 0;  // relative to the data area
    qint64 size = 0;
    QString hint;
};

// A nonzero exit only records a failure; output that is not a JSON object yields an empty object,
// so callers then find no volumes.
QJsonObject Show(const QString& image, const QStringList& what)
{
    const fixture::ToolResult r = fixture::Run("ldmtool", QStringList {"-d", image, "show"} + what);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// What ldmtool reads from the image, per volume: its partition and hint.
QList<LdmtoolPartition> LdmtoolView(const QString& image, const QString& group)
{
    QList<LdmtoolPartition> out;
    // The scan must name the group before show is asked about it. The group's volumes, each
    // volume's partitions and each partition are then looked up by name, and the volume's hint is
    // copied onto each of its partitions.
    const fixture::ToolResult scan = fixture::Run("ldmtool", {"scan", image});
    EXPECT_EQ(scan.exitCode, 0);
    EXPECT_TRUE(scan.out.contains(group.toLatin1())) << scan.out.toStdString() << scan.err.toStdString();
    const QJsonObject dg = Show(image, {"diskgroup", group});
    for (const QJsonValue& vol : dg.value("volumes").toArray()) {
        const QJsonObject v = Show(image, {"volume", group, vol.toString()});
        for (const QJsonValue& part : v.value("partitions").toArray()) {
            const QJsonObject p = Show(image, {"partition", group, part.toString()});
            // ldmtool's numbers arrive as JSON doubles, which hold sector counts of this size
            // exactly.
            out.append({static_cast<qint64>(p.value("start").toDouble()),
                        static_cast<qint64>(p.value("size").toDouble()), v.value("hint").toString()});
        }
    }
    return out;
}

// Volume3 has no hint and 10001 sectors, one more than the size the next test shows being dropped.
ldmimage::Disk ThreeVolumes()
{
    ldmimage::Disk d;
    d.totalSectors = 131072;
    d.volumes = {{"Volume1", "E", 1000, 20000, 0},
                 {"Volume2", "F", 30000, 40000, 0},
                 {"Volume3", "", 80000, 10001, 0}};
    return d;
}

}  // namespace

TEST(DynamicDisk, GeneratedImageAgreesWithLdmtool)
{
    // The same volumes are checked once on an MBR layout and once on a GPT layout.
    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        fixture::TempDir tmp;
        SystemScope system;
        ldmimage::Disk d = ThreeVolumes();
        d.gpt = gpt;
        const QString img = tmp.file("dyn.img");
        ASSERT_TRUE(ldmimage::Write(img, d));

        // ldmtool is given the group's GUID where it takes the group's name.
        const QList<LdmtoolPartition> oracle = LdmtoolView(img, d.groupGuid);
        ASSERT_EQ(oracle.size(), 3);

        fixture::DiskTableScope disks({img});
        // Dynamic volumes are the entries without a partition id.
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        QList<PartitionInfo> dynamic;
        for (const PartitionInfo& p : listed)
            if (p.partitionId.isEmpty())
                dynamic.append(p);
        ASSERT_EQ(dynamic.size(), oracle.size());
        for (int i = 0; i < oracle.size(); ++i) {
            // Volume1, at relative 1000, is expected at 1063 on MBR and at 3048 on GPT.
            EXPECT_EQ(dynamic[i].partitionStartSector, ldmimage::DataStart(d) + oracle[i].start);
            EXPECT_EQ(dynamic[i].partitionSizeSec, oracle[i].size);
            // A volume without a hint gets "(:)", which names no drive.
            const QString expectedLetter = QStringLiteral("(%1)").arg(oracle[i].hint.isEmpty() ? QStringLiteral(":") : oracle[i].hint);
            EXPECT_EQ(dynamic[i].driveLetter, expectedLetter);
        }
        // The "LDM data partition" entry already hands the disk to the database reader.
        EXPECT_EQ(listed.size(), 3);
    }
}

TEST(DynamicDisk, SmallPartitionsAndOddSizeFieldsAreNotListed)
{
    fixture::TempDir tmp;
    SystemScope system;
    ldmimage::Disk d;
    d.totalSectors = 131072;
    d.volumes = {{"Volume1", "E", 1000, 10000, 0},   // exactly 10000: dropped
                 {"Volume2", "F", 20000, 10001, 0},  // listed
                 {"Volume3", "G", 40000, 20000, 9}}; // 9-byte size field: no number, only logged
    const QString img = tmp.file("dyn.img");
    ASSERT_TRUE(ldmimage::Write(img, d));
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_EQ(listed.size(), 1);
    // Only Volume2 remains, at 63 + 20000.
    EXPECT_EQ(listed[0].partitionStartSector, 63 + 20000);
    EXPECT_EQ(listed[0].partitionSizeSec, 10001);
    EXPECT_EQ(listed[0].driveLetter, "(F:)");
}

// Databases as Windows Server writes them: object ids of 2 bytes (2003 R2,
// ids from 0x400 on), sizes of as few bytes as they need (2008 R2 on a GPT
// disk: 32,768 sectors in 2 bytes), and the widest numbers the format has.
// Each volume is listed where ldmtool places it, with its letter.
TEST(DynamicDisk, VariableLengthIdsAndSizesAgreeWithLdmtool)
{
    struct Case {
        const char* name;
        bool gpt;
        quint64 firstObjectId;
        QList<ldmimage::Volume> volumes;
    };
    // In "ids crossing 0x100" the group and disk take 0xFB and 0xFC, the first volume 0xFD to 0xFF
    // and the second 0x100 to 0x102, so one database mixes 1- and 2-byte ids. "4-byte ids" starts
    // at 0x01000000, whose fewest bytes are 4. The GPT cases write 32768 in a 2-byte size field.
    const QList<Case> cases = {
        {"2-byte ids", false, 0x421, {{"Volume1", "E", 0, 96256, 0}, {"Volume2", "F", 100000, 20000, 0}}},
        {"ids crossing 0x100", false, 0xFB, {{"Volume1", "E", 0, 20000, 0}, {"Volume2", "F", 30000, 20000, 0},
                                             {"Volume3", "G", 60000, 20000, 0}}},
        {"2-byte size on GPT", true, 1, {{"Volume1", "E", 63616, 32768, 2}, {"Volume2", "F", 0, 40000, 0}}},
        {"2-byte ids, 2-byte size", true, 0x7FF0, {{"Volume1", "E", 0, 32768, 2}}},
        {"8-byte size fields", false, 1, {{"Volume1", "E", 0, 20000, 8}}},
        {"4-byte ids", false, 0x01000000, {{"Volume1", "E", 0, 20000, 0}, {"Volume2", "F", 30000, 20000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir tmp;
        SystemScope system;
        ldmimage::Disk d;
        d.totalSectors = 262144;
        d.gpt = c.gpt;
        d.firstObjectId = c.firstObjectId;
        d.volumes = c.volumes;
        const QString img = tmp.file("dyn.img");
        ASSERT_TRUE(ldmimage::Write(img, d));

        const QList<LdmtoolPartition> oracle = LdmtoolView(img, d.groupGuid);
        ASSERT_EQ(oracle.size(), c.volumes.size());
        fixture::DiskTableScope disks({img});
        const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
        ASSERT_EQ(listed.size(), oracle.size());
        // Listed in the order of the disk; ldmtool gives them in the order of the database.
        QMap<qint64, PartitionInfo> byStart;
        for (const PartitionInfo& p : listed)
            byStart.insert(p.partitionStartSector, p);
        for (int i = 0; i < oracle.size(); ++i) {
            const qint64 start = ldmimage::DataStart(d) + oracle[i].start;
            ASSERT_TRUE(byStart.contains(start)) << start;
            EXPECT_EQ(byStart[start].partitionSizeSec, oracle[i].size);
            // Every case gives each volume a hint, so each expected letter names a drive.
            EXPECT_EQ(byStart[start].driveLetter, QStringLiteral("(%1)").arg(oracle[i].hint));
        }
    }
}

TEST(DynamicDisk, HeaderFoundBySearchIsUsed)
{
    fixture::TempDir tmp;
    SystemScope system;
    ldmimage::Disk d = ThreeVolumes();
    d.privheadAtSector6 = false;  // at sector 300 instead
    const QString img = tmp.file("dyn.img");
    ASSERT_TRUE(ldmimage::Write(img, d));
    fixture::DiskTableScope disks({img});
    // With no header at sector 6, all three volumes are still listed from the copy at sector 300.
    EXPECT_EQ(OfDisk(Enumerate(), 0).size(), 3);
}

TEST(DynamicDisk, LetterHeldByAnotherDiskIsGivenToNeither)
{
    fixture::TempDir tmp;
    SystemScope system;
    // Disk 0: an MBR disk whose partition the system calls E:.
    const QString mbrImg = tmp.file("mbr.img");
    ASSERT_TRUE(fixture::MakeSparseImage(mbrImg, 64 << 20));
    ASSERT_TRUE(fixture::RunOk("sfdisk", {mbrImg}, {}, "label: dos\nlabel-id: 0x0a0b0c0d\nstart=2048, size=40960, type=7\n"));
    QByteArray data("\x0d\x0c\x0b\x0a", 4);
    data += QByteArray("\x00\x00\x10\x00\x00\x00", 6);
    platform::registry::SetMountedDevices({{"\\DosDevices\\E:", data.toStdString()}});
    // Disk 1: dynamic volumes E (twice) and F.
    ldmimage::Disk d;
    d.totalSectors = 131072;
    d.volumes = {{"Volume1", "E", 1000, 20000, 0}, {"Volume2", "F", 30000, 20000, 0}, {"Volume3", "E", 60000, 20000, 0}};
    const QString dynImg = tmp.file("dyn.img");
    ASSERT_TRUE(ldmimage::Write(dynImg, d));
    fixture::DiskTableScope disks({mbrImg, dynImg});
    const QList<PartitionInfo> all = Enumerate();
    const QList<PartitionInfo> first = OfDisk(all, 0);
    const QList<PartitionInfo> second = OfDisk(all, 1);
    // E is claimed by disk 0 and twice on disk 1, so neither disk gets it, while F, claimed once,
    // is given. The third volume's E stays withheld even though it comes last.
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(first[0].driveLetter, "");
    EXPECT_EQ(second[0].driveLetter, "");
    EXPECT_EQ(second[1].driveLetter, "(F:)");
    EXPECT_EQ(second[2].driveLetter, "") << "a refused letter stays refused";
}

TEST(DynamicDisk, RecordParsersReadTheFieldsAtTheirPlaces)
{
    // A component whose volume is not listed is not joined.
    const QList<disks::LdmListed> joined = disks::JoinLdmRecords(
        {{0x0103, "E"}}, {{0x0104, 0x0199}}, {{0x0104, 100, 20000, 0x0102}}, true, 0x0102);
    // Component 0x104 names volume 0x199, which is not among the volumes, so its partition has
    // nothing to join to.
    EXPECT_TRUE(joined.isEmpty());
    // The arguments are volumes as id and letter, components as id and volume id, partitions as
    // component id, start, size and disk id, then a flag and the disk's own id. The second
    // partition belongs to disk 0x109 and is skipped.
    const QList<disks::LdmListed> ok = disks::JoinLdmRecords(
        {{0x0103, "E"}}, {{0x0104, 0x0103}}, {{0x0104, 100, 20000, 0x0102}, {0x0104, 900, 20000, 0x0109}}, true, 0x0102);
    ASSERT_EQ(ok.size(), 1) << "a partition of another disk is passed over";
    EXPECT_EQ(ok[0].start, 100);
    EXPECT_EQ(ok[0].letter, "E");
    // The same chain of ids yields nothing when the flag is false.
    EXPECT_TRUE(disks::JoinLdmRecords({{1, "E"}}, {{2, 1}}, {{2, 0, 20000, 5}}, false, 5).isEmpty());

    QByteArray head(512, '\0');
    // An all-zero sector has no signature and counts as not present.
    EXPECT_EQ(disks::ParsePrivhead(head.constData(), head.size()).status, disks::ParseStatus::NotPresent);
    head.replace(0, 8, "PRIVHEAD");
    EXPECT_EQ(disks::ParsePrivhead(head.constData(), head.size()).status, disks::ParseStatus::Corrupt)
        << "a configuration start of 0 gives no partitions";
}

namespace {

// A variable-length number of the given length (a length byte, then big-endian bytes).
QByteArray Num(quint64 v, int length)
{
    // Unlike the generator's VarNum, any length can be asked for: bytes beyond the eighth are
    // zeros and length 0 gives only the length byte, so malformed numbers can be built.
    QByteArray b(1, static_cast<char>(length));
    for (int i = length - 1; i >= 0; --i)
        b += static_cast<char>(i >= 8 ? 0 : (v >> (8 * i)) & 0xFF);
    return b;
}
QByteArray Txt(const QByteArray& t) { return QByteArray(1, static_cast<char>(t.size())) + t; }
QByteArray Zeros(int n) { return QByteArray(n, '\0'); }

// One 128-byte slot of the given type and flags whose fields begin at 0x18;
// fields past the slot are cut off.
QByteArray Slot(quint8 type, quint8 flags, const QByteArray& fields)
{
    // 4 + 14 bytes put flags at 0x12 and type at 0x13, and four zeros bring the fields to 0x18;
    // sequence numbers and the body length stay zero. Long fields are cut to the slot and short
    // ones padded.
    QByteArray slot = QByteArray("VBLK") + Zeros(14) + static_cast<char>(flags) + static_cast<char>(type) + Zeros(4) + fields;
    slot = slot.left(disks::kVblkSlotSize);
    return slot + Zeros(disks::kVblkSlotSize - slot.size());
}

// Partition 0x425 of component 0x423 on disk 0x403, at 0x1234 in the data area.
QByteArray PartitionFields(int idLength, int sizeLength, const QByteArray& name = "Disk1-01", quint64 size = 32768)
{
    // The 5 zeros and 00 12 34 make the 8-byte start 0x1234. With 1-byte ids Num keeps only the
    // low byte, so 0x425, 0x423 and 0x403 become 0x25, 0x23 and 0x03.
    return Num(0x425, idLength) + Txt(name) + Zeros(12) + Zeros(5) + QByteArray("\x00\x12\x34", 3) + Zeros(8)
           + Num(size, sizeLength) + Num(0x423, idLength) + Num(0x403, idLength);
}

QByteArray VolumeFields(int idLength, const QByteArray& name, const QByteArray& optional)
{
    // This follows the generator's volume body. With 2-byte ids the optional tail starts 73 + name
    // length bytes into the fields: 80 for "Volume1".
    return Num(0x421, idLength) + Txt(name) + Txt("gen") + Txt("") + QByteArray("ACTIVE") + Zeros(15) + Num(1, 1)
           + Zeros(16) + Num(96256, 3) + Zeros(4) + QByteArray(1, 0x07) + Zeros(16) + optional;
}

}  // namespace

TEST(DynamicDisk, RecordFieldsAreWalkedByTheirLengths)
{
    struct Case {
        const char* name;
        QByteArray slot;
        disks::ParseStatus status;
        qint64 objectId;
        // What the record yields: a partition's size (-1: not known), a
        // component's volume, a disk's id, a volume's letter (and 0 when
        // the volume is known, -1 when not).
        qint64 value;
        QByteArray text;
    };
    // In "disk: id past the slot" the 70-character name puts this 36-character GUID's length byte
    // at field byte 74, and the GUID would end at 111, past the 104 field bytes, so no disk id
    // comes back.
    const QByteArray guid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // "volume: hint past the slot": a 30-character name puts the tail at 73 + 30 = 103, so only
    // the hint's length byte is inside; the volume is known but gets no letter. "partition: disk
    // id past the slot": a 65-character name makes the fields end at 106, two past the 104
    // available. Only the disk id is cut, yet the size is reported unknown.
    const QList<Case> cases = {
        {"partition: 2-byte ids, 2-byte size", Slot(0x33, 0, PartitionFields(2, 2)), disks::ParseStatus::Ok, 0x425, 32768, {}},
        {"partition: 1-byte size field", Slot(0x33, 0, PartitionFields(1, 1, "P", 200)), disks::ParseStatus::Ok, 0x25, 200, {}},
        {"partition: 8-byte size field", Slot(0x33, 0, PartitionFields(1, 8)), disks::ParseStatus::Ok, 0x25, 32768, {}},
        {"partition: 9-byte size field", Slot(0x33, 0, PartitionFields(1, 9)), disks::ParseStatus::Ok, 0x25, -1, {}},
        {"partition: 0-byte size field", Slot(0x33, 0, PartitionFields(1, 0)), disks::ParseStatus::Ok, 0x25, -1, {}},
        {"partition: disk id past the slot", Slot(0x33, 0, PartitionFields(2, 2, QByteArray(65, 'p'))),
         disks::ParseStatus::Ok, 0x425, -1, {}},
        {"partition: name past the slot", Slot(0x33, 0, Num(5, 1) + QByteArray(1, char(120)) + QByteArray(100, 'p')),
         disks::ParseStatus::Ok, 5, -1, {}},
        {"object id of 0 bytes", Slot(0x33, 0, Num(0, 0) + PartitionFields(1, 3)), disks::ParseStatus::Corrupt, 0, -1, {}},
        {"object id of 9 bytes", Slot(0x32, 0, Num(1, 9)), disks::ParseStatus::Corrupt, 0, -1, {}},
        {"disk: 2-byte id", Slot(0x34, 0, Num(0x403, 2) + Txt("Disk1") + Txt(guid) + Txt("an alternative name")),
         disks::ParseStatus::Ok, 0x403, 0, guid},
        {"disk: id past the slot", Slot(0x34, 0, Num(0x403, 2) + Txt(QByteArray(70, 'd')) + Txt(guid)),
         disks::ParseStatus::Ok, 0x403, 0, {}},
        {"component: 2-byte ids", Slot(0x32, 0, Num(0x423, 2) + Txt("Volume1-01") + Txt("ACTIVE") + QByteArray(1, 2)
                                                   + Zeros(4) + Num(1, 1) + Zeros(16) + Num(0x421, 2)),
         disks::ParseStatus::Ok, 0x423, 0x421, {}},
        {"component: 8-byte ids", Slot(0x32, 0, Num(0x0100000000000423, 8) + Txt("V-01") + Txt("ACTIVE") + QByteArray(1, 2)
                                                   + Zeros(4) + Num(1, 1) + Zeros(16) + Num(0x0100000000000421, 8)),
         disks::ParseStatus::Ok, 0x0100000000000423, 0x0100000000000421, {}},
        {"component: volume past the slot", Slot(0x32, 0, Num(0x423, 2) + Txt(QByteArray(70, 'c')) + Txt("ACTIVE")
                                                               + QByteArray(1, 2) + Zeros(4) + Num(1, 1) + Zeros(16) + Num(0x421, 2)),
         disks::ParseStatus::Ok, 0x423, -1, {}},
        {"volume: 2-byte id and a hint", Slot(0x51, 0x02, VolumeFields(2, "Volume1", Txt("E:"))),
         disks::ParseStatus::Ok, 0x421, 0, "E"},
        {"volume: a second id before the hint", Slot(0x51, 0x22, VolumeFields(2, "Raid1", Num(0x452, 2) + Txt("I:"))),
         disks::ParseStatus::Ok, 0x421, 0, "I"},
        {"volume: every optional field", Slot(0x51, 0xAA, VolumeFields(1, "V", Num(7, 1) + Num(8, 2) + Num(96256, 3) + Txt("J:"))),
         disks::ParseStatus::Ok, 0x21, 0, "J"},
        {"volume: no hint flag", Slot(0x51, 0x00, VolumeFields(2, "Volume1", Txt("E:"))), disks::ParseStatus::Ok, 0x421, 0, {}},
        {"volume: hint past the slot", Slot(0x51, 0x02, VolumeFields(2, QByteArray(30, 'v'), Txt("E:"))),
         disks::ParseStatus::Ok, 0x421, 0, {}},
        {"volume: name past the slot", Slot(0x51, 0x02, Num(0x421, 2) + QByteArray(1, char(120)) + QByteArray(100, 'v')),
         disks::ParseStatus::Ok, 0x421, -1, {}},
        {"volume: GUID past the slot", Slot(0x51, 0x00, VolumeFields(2, QByteArray(40, 'v'), {})),
         disks::ParseStatus::Ok, 0x421, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.slot.size(), disks::kVblkSlotSize);
        const disks::VblkRecord r = disks::ParseVblkSlot(c.slot.constData(), static_cast<std::size_t>(c.slot.size()));
        ASSERT_EQ(r.status, c.status);
        // Corrupt cases only have their status checked.
        if (r.status != disks::ParseStatus::Ok)
            continue;
        EXPECT_EQ(r.objectId, c.objectId);
        switch (r.type) {
        case disks::VblkRecord::Type::Partition:
            // -1 stands for a size the parser did not know.
            EXPECT_EQ(r.sizeKnown ? static_cast<qint64>(r.size) : -1, c.value);
            if (r.sizeKnown) {
                EXPECT_EQ(r.relStart, 0x1234u);
                // From PartitionFields' ids, 0x425 - 2 = 0x423 and 0x425 - 0x22 = 0x403; with
                // 1-byte ids, 0x25 - 2 = 0x23 and 0x25 - 0x22 = 0x03.
                EXPECT_EQ(r.componentId, c.objectId - 2);
                EXPECT_EQ(r.diskObjectId, c.objectId - 0x22);
            }
            break;
        case disks::VblkRecord::Type::Component:
            EXPECT_EQ(r.volumeId, c.value);
            break;
        case disks::VblkRecord::Type::Disk:
            EXPECT_EQ(r.diskId, c.text);
            break;
        case disks::VblkRecord::Type::Volume:
            // A volume whose fixed fields run past the slot is reported as not known.
            EXPECT_EQ(r.volumeKnown ? 0 : -1, c.value);
            EXPECT_EQ(r.letter, c.text);
            break;
        default:
            ADD_FAILURE() << "no record type";
        }
    }
}

// On a disk of three volumes, one record of the second volume (or the
// disk's own record) whose name runs past its 128-byte slot: that record is
// refused, whatever its kind, and what it would have joined is not listed.
TEST(DynamicDisk, ARecordWhoseNameRunsPastItsSlotIsRefused)
{
    struct Case {
        const char* name;
        int slot;  // of the records after the configuration header: group, disk, then per volume its volume, component, partition
        QByteArray recordName;
        QList<qint64> starts;
    };
    // Slot indices follow the generator's order: 0 the group, 1 the disk, 2 to 4 the first
    // volume's records, 5 to 7 the second's. Refusing any of the second volume's records leaves
    // Volume1 at 1000 and Volume3 at 80000.
    const Case cases[] = {
        {"none", -1, {}, {63 + 1000, 63 + 30000, 63 + 80000}},
        {"volume", 2 + 3, "Volume2", {63 + 1000, 63 + 80000}},
        {"component", 3 + 3, "Volume2-01", {63 + 1000, 63 + 80000}},
        {"partition", 4 + 3, "Disk1-02", {63 + 1000, 63 + 80000}},
        {"disk", 1, "Disk1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir tmp;
        SystemScope system;
        const ldmimage::Disk d = ThreeVolumes();
        const QString img = tmp.file("dyn.img");
        ASSERT_TRUE(ldmimage::Write(img, d));
        if (c.slot >= 0) {
            // Object ids below 0x100 take one byte: the name's length byte
            // follows the id's two bytes at 0x18; 120 characters run past the slot.
            const qint64 at = (ldmimage::ConfigStart(d) + 18) * 512 + qint64(c.slot) * disks::kVblkSlotSize + 0x18 + 2;
            // Checking the stored name before patching ties the computed offset to the generator's
            // layout, so a changed layout fails here instead of patching other bytes.
            ASSERT_EQ(fixture::ReadFileRange(img, at, 1 + c.recordName.size()), char(c.recordName.size()) + c.recordName);
            ASSERT_TRUE(fixture::PatchFile(img, at, QByteArray(1, char(120))));
        }
        fixture::DiskTableScope disks({img});
        QList<qint64> starts;
        for (const PartitionInfo& p : OfDisk(Enumerate(), 0))
            starts.append(p.partitionStartSector);
        // The "disk" case expects nothing listed at all once the disk's own record is refused.
        EXPECT_EQ(starts, c.starts);
    }
}

TEST(DynamicDisk, JoinTakesTheFirstComponentAndVolumeThatMatch)
{
    // Component 7 is listed twice: the first names no listed volume, the
    // second names volume 3, which is listed twice (the first one counts).
    const QList<disks::LdmListed> joined = disks::JoinLdmRecords(
        {{2, "D"}, {3, "E"}, {3, "F"}}, {{7, 9}, {7, 3}, {7, 2}, {8, 9}},
        {{7, 100, 20000, 5}, {8, 200, 20000, 5}, {7, 300, 20000, 5}}, true, 5);
    // Partition 8 joins component 8, whose volume 9 is not listed, and is dropped. Both partitions
    // of component 7 pass over its first entry and resolve through volume 3 to that volume's first
    // letter, E.
    ASSERT_EQ(joined.size(), 2);
    EXPECT_EQ(joined[0].start, 100);
    EXPECT_EQ(joined[0].letter, "E");
    EXPECT_EQ(joined[1].start, 300);
    EXPECT_EQ(joined[1].letter, "E");
}

TEST(DynamicDisk, JoinOfManyRecordsThatMostlyMatchNothingEnds)
{
    // Thousands of components that name no listed volume, each shared by
    // every partition: a join that compares every partition with every
    // component and every volume would not end in any reasonable time.
    constexpr int kCount = 20000;
    QList<disks::LdmVolume> volumes;
    QList<disks::LdmComponent> components;
    QList<disks::LdmPartition> partitions;
    // Volume ids start at 100000, but every component except the last names volume 1, which is not
    // listed. All partitions belong to component 7, so each joins through the last component to
    // the last volume, Z.
    for (int i = 0; i < kCount; ++i) {
        volumes.append({100000 + i, i + 1 == kCount ? "Z" : "E"});
        components.append({7, i + 1 == kCount ? 100000 + i : 1});
        partitions.append({7, 20000 + i, 20000, 5});
    }
    const QList<disks::LdmListed> joined = disks::JoinLdmRecords(volumes, components, partitions, true, 5);
    ASSERT_EQ(joined.size(), kCount);
    EXPECT_EQ(joined.first().letter, "Z");
    EXPECT_EQ(joined.last().letter, "Z");
    EXPECT_EQ(joined.last().start, 20000 + kCount - 1);
}

TEST(DynamicDisk, CapKeepsPartitionsThatStartOnTheDiskAndOverlapNothingBefore)
{
    struct Case {
        const char* name;
        QList<QList<qint64>> partitions;  // start, size
        qint64 diskSectors;
        QList<qint64> keptStarts;
    };
    // "an overlap": 300 lies inside [100, 20100) and is passed over, while 20100 starts exactly at
    // that end and stays. "an earlier one inside a later one": the wider later one overlaps the
    // kept 5000 and is dropped, so list order decides. "cut short": 120000 runs past 131072 but
    // starts on the disk and stays; 131000 falls for overlapping it.
    const QList<Case> cases = {
        {"disjoint ones all stay", {{100, 20000}, {20100, 20000}, {40100, 10001}}, 131072, {100, 20100, 40100}},
        {"an overlap with an earlier one is passed over", {{100, 20000}, {300, 20000}, {20100, 20000}}, 131072, {100, 20100}},
        {"an earlier one inside a later one", {{5000, 20000}, {100, 60000}}, 131072, {5000}},
        {"a start past the disk is passed over", {{100, 20000}, {131072, 20000}}, 131072, {100}},
        {"cut short by the disk's end: kept", {{120000, 20000}, {131000, 20000}}, 131072, {120000}},
        {"unknown disk: only overlaps count", {{100, 20000}, {1LL << 40, 20000}}, 0, {100, 1LL << 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<disks::LdmListed> joined;
        for (const QList<qint64>& p : c.partitions)
            joined.append({p[0], p[1], QStringLiteral("E")});
        int dropped = -1;
        // dropped starts at -1 so the check shows the call set it, to the number removed.
        const QList<disks::LdmListed> kept = disks::CapLdmPartitions(joined, c.diskSectors, &dropped);
        QList<qint64> starts;
        for (const disks::LdmListed& l : kept)
            starts.append(l.start);
        EXPECT_EQ(starts, c.keptStarts);
        EXPECT_EQ(dropped, joined.size() - kept.size());
    }
    // However many records join, no more than the database's bound are kept.
    QList<disks::LdmListed> many;
    // Starts at multiples of 10001 never overlap, and a disk size of 0 disables the end check, so
    // only the bound trims this list.
    for (int i = 0; i < disks::kMaxLdmPartitions + 500; ++i)
        many.append({qint64(i) * 10001, 10001, QString()});
    EXPECT_EQ(disks::CapLdmPartitions(many, 0).size(), disks::kMaxLdmPartitions);
}

TEST(DynamicDisk, DatabaseOfOverlappingPartitionsListsOnlyDisjointOnes)
{
    // 2000 volumes of one database whose partitions overlap one another on a
    // 64 MiB disk: the disk holds only a few of them side by side.
    fixture::TempDir tmp;
    SystemScope system;
    ldmimage::Disk d;
    d.totalSectors = 131072;
    for (int i = 0; i < 2000; ++i)
        d.volumes.append({QStringLiteral("Volume%1").arg(i % 10), QString(), qint64(i) * 7, 10001 + i, 0});
    const QString img = tmp.file("dyn.img");
    ASSERT_TRUE(ldmimage::Write(img, d));
    fixture::DiskTableScope disks({img});
    const QList<PartitionInfo> listed = OfDisk(Enumerate(), 0);
    ASSERT_FALSE(listed.isEmpty());
    // 131072 / 10001 is 13, the most 10001-sector partitions that fit side by side.
    EXPECT_LE(listed.size(), d.totalSectors / 10001);
    // The first volume, at relative 0, is expected at 63.
    EXPECT_EQ(listed.first().partitionStartSector, ldmimage::DataStart(d));
    for (int i = 1; i < listed.size(); ++i)
        EXPECT_GE(listed[i].partitionStartSector, listed[i - 1].partitionStartSector + listed[i - 1].partitionSizeSec);
}
