/*
 * Drives the emulated Win32 disk, volume and registry calls that the platform layer answers for
 * images registered through `DiskTableScope`, along with `RefreshDisk` helpers and the MBR and
 * exFAT boot-sector parsers. Tests check what each call returns, including its failure codes, and
 * how `RefreshDisk` turns those results into model text and sector counts. `platform::fault`
 * switches a single IOCTL to failing, showing the fallback total. Registry writes under the
 * current user land in a `QSettings` file whose location the test redirects to a temporary folder.
 */
#include "DiskTestUtil.h"
#include "support/Fixture.h"

#include "core/BootSectors.h"
#include "core/PartitionTables.h"
#include "platform/Volumes.h"
#include "platform/WinApi.h"

#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Disk n is opened by its physical-drive path for reading; the caller closes the handle.
HANDLE OpenDisk(int n)
{
    const QByteArray path = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(n).toLatin1();
    return CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

TEST(PlatformDiskCalls, GeometrySmartAndStorageProperty)
{
    fixture::TempDir tmp;
    const QString img = tmp.file("odd|name\nx.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 100 << 20));
    fixture::DiskTableScope disks({img});
    HANDLE h = OpenDisk(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    DISK_GEOMETRY g {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    // 24 is the size of `DISK_GEOMETRY`: an 8-byte cylinder count and four 4-byte fields.
    EXPECT_EQ(returned, 24u);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    // 100 MiB / (255·63·512) = 104857600 / 8225280, giving 12 whole cylinders; the partial one is
    // dropped.
    EXPECT_EQ(g.Cylinders.QuadPart, (100LL << 20) / (255 * 63 * 512));

    GETVERSIONINPARAMS version;
    // SMART is not offered; the call fails with error 1, `ERROR_INVALID_FUNCTION`.
    EXPECT_FALSE(DeviceIoControl(h, SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
    EXPECT_EQ(GetLastError(), 1u);

    STORAGE_PROPERTY_QUERY query;
    unsigned char answer[551] = {};
    // Input length 12 is the size of `STORAGE_PROPERTY_QUERY`.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, answer, sizeof answer, &returned, nullptr));
    RefreshDisk refresh;
    const QString model = refresh.GetDiskModel(0);
    // '|' and the newline in the file name each become '_'.
    EXPECT_EQ(model, "Image odd_name_x.img");
    EXPECT_FALSE(model.contains('|') || model.contains('/') || model.contains('\n'));
    EXPECT_EQ(refresh.GetDiskModel(0), model) << "the identity text is stable";
    // Same cylinder product as the geometry: 12·255·63 = 192780 sectors.
    EXPECT_EQ(refresh.GetDiskSectorCount(0), g.Cylinders.QuadPart * 255 * 63);

    // A disk handle has no volume extents.
    unsigned char extents[32];
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents, sizeof extents, &returned, nullptr));
    CloseHandle(h);

    // A failed geometry query leaves the disk listed with 20000 sectors.
    platform::fault::FailDeviceIoControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, true);
    refresh.GetDiskPartitionInfo();
    platform::fault::FailDeviceIoControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, false);
    ASSERT_EQ(Public::diskInfoList.size(), 1);
    // Without geometry the disk still appears, with 20000 sectors as its total.
    EXPECT_EQ(Public::diskInfoList[0].totalSec, 20000);
}

TEST(PlatformDiskCalls, VolumeMapDrivesAndExtents)
{
    fixture::TempDir tmp;
    disktest::SystemScope system;
    const QString img = tmp.file("v.img");
    ASSERT_TRUE(fixture::MakeSparseImage(img, 8 << 20));
    // The marker sits at sector 4096, where the volume mapped below begins.
    ASSERT_TRUE(fixture::PatchFile(img, 4096 * 512, "VOLUME-START"));
    fixture::DiskTableScope disks({img});
    char roots[256];
    // A return of 0 means no drive strings at all.
    EXPECT_EQ(GetLogicalDriveStringsA(255, roots), 0u) << "no letters unless mapped";

    platform::VolumeMapEntry e;
    e.letter = 'k';
    e.label = "Docs";
    e.disk = 0;
    e.startOffset = 4096 * 512;
    e.length = 1 << 20;
    // The map fully defines the lettered volumes; the lowercase 'k' is reported as "K:\".
    platform::SetVolumeMap({e});
    // 4 is the length of "K:\" plus its terminator, not counting the list's final null.
    ASSERT_EQ(GetLogicalDriveStringsA(255, roots), 4u);
    EXPECT_STREQ(roots, "K:\\");
    char label[260] = {};
    ASSERT_TRUE(GetVolumeInformationA("K:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, "Docs");
    EXPECT_EQ(GetDriveTypeA("K:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("Z:\\"), DRIVE_NO_ROOT_DIR);

    HANDLE v = CreateFileA("\\\\.\\K:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    char bytes[512] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(v, bytes, sizeof bytes, &read, nullptr));
    // Reads through the volume handle are offset by `startOffset`, so byte 0 is the marker.
    EXPECT_EQ(QByteArray(bytes, 12), "VOLUME-START") << "a volume reads from its own start";
    unsigned char extents[32] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents, sizeof extents, &returned, nullptr));
    const bytes::ByteView b(extents, sizeof extents);
    // `VOLUME_DISK_EXTENTS`: extent count at 0, first extent's disk number at 8, start offset at
    // 16.
    EXPECT_EQ(b.le32(0), 1u);
    EXPECT_EQ(b.le32(8), 0u);
    EXPECT_EQ(b.le64(16), 4096u * 512);
    CloseHandle(v);
    // Text after the drive colon is refused.
    EXPECT_EQ(CreateFileA("\\\\.\\K:x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(PlatformDiskCalls, ProgramKeyLivesInItsOwnSettingsStore)
{
    fixture::TempDir tmp;
    // Points the native per-user `QSettings` store at the temporary folder, where the program's
    // key file then appears.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());
    HKEY key = nullptr;
    // Before any write, the key does not exist yet.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora_Data", 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velmora_Data", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const char text[] = "C:\\Recovered";
    ASSERT_EQ(RegSetValueExA(key, "SavePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora_Data", 0, KEY_READ, &key), 0);
    char out[64] = {};
    DWORD type = 0;
    DWORD length = sizeof out;
    ASSERT_EQ(RegQueryValueExA(key, "SavePath", nullptr, &type, reinterpret_cast<BYTE*>(out), &length), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(out, text);
    RegCloseKey(key);
    // The key maps to a ".conf" file named after it inside the redirected store.
    EXPECT_TRUE(QFile::exists(tmp.path() + "/Velmora_Data.conf")) << "kept in the per-user store";
    EXPECT_FALSE(QFile::exists("Velmora_Data.conf")) << "nothing in the working folder";
    // The system table can be read, never written.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &key), 0);
    // HKLM `MountedDevices` opens for reading, but every write must fail.
    EXPECT_NE(RegSetValueExA(key, "x", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text), 4), 0);
    DWORD values = 99;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    // `values` starts at 99 so that a count left unwritten would show.
    EXPECT_EQ(values, 0u) << "empty by default";
    RegCloseKey(key);
}

TEST(PlatformDiskCalls, SortingAndTableDetails)
{
    QList<PartitionInfo> list;
    for (auto [disk, start] : {std::pair<int, qint64> {0, 200}, {1, 50}, {0, 100}}) {
        PartitionInfo p;
        p.diskNum = disk;
        p.partitionStartSector = start;
        list.append(p);
    }
    // Each disk's partitions are sorted by start within the list slots that disk already held, so
    // disk 1 stays at index 1.
    RefreshDisk::SortPartitionsPerDisk(list);
    EXPECT_EQ(list[0].diskNum, 0);
    EXPECT_EQ(list[0].partitionStartSector, 100);
    EXPECT_EQ(list[1].diskNum, 1);
    EXPECT_EQ(list[1].partitionStartSector, 50);
    EXPECT_EQ(list[2].partitionStartSector, 200);

    // Type 0x42 in the second entry is an ordinary MBR entry.
    QByteArray mbr(512, '\0');
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    // Offset 4 of the second 16-byte entry is its type byte.
    mbr[0x1BE + 16 + 4] = 0x42;
    const disks::MbrTable t = disks::ParseMbr(mbr.constData(), mbr.size());
    EXPECT_EQ(t.entries[0].type, 0);
    EXPECT_EQ(t.entries[1].type, 0x42);

    // The exFAT cluster shift is bounded (at most 32 MiB clusters).
    QByteArray boot(512, '\0');
    boot.replace(0, 11, QByteArray("\xEB\x76\x90" "EXFAT   ", 11));
    auto put32 = [&](int off, quint32 v) {
        for (int i = 0; i < 4; ++i)
            boot[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0x50, 24);   // FAT offset
    put32(0x54, 8);    // FAT length
    put32(0x58, 64);   // heap offset
    put32(0x5C, 100);  // cluster count
    put32(0x60, 4);    // root cluster
    // Byte 108 is the bytes-per-sector shift (9 gives 512) and 109 is the sectors-per-cluster
    // shift; 9 + 16 = 25 gives 32 MiB clusters, the largest accepted.
    boot[108] = 9;
    boot[109] = 16;
    boot[510] = 0x55;
    boot[511] = static_cast<char>(0xAA);
    auto parse = [&] {
        return disks::ParseExFatBootSector(reinterpret_cast<const unsigned char*>(boot.constData()), boot.size(), true)
            .status;
    };
    EXPECT_EQ(parse(), disks::ParseStatus::Ok);
    boot[109] = 17;
    // 9 + 17 gives 64 MiB clusters, beyond the bound.
    EXPECT_EQ(parse(), disks::ParseStatus::Corrupt);
    boot[109] = 31;
    EXPECT_EQ(parse(), disks::ParseStatus::Corrupt);
    boot[109] = 16;
    // With the file-system name changed, the sector is reported as absent rather than corrupt.
    boot.replace(3, 8, QByteArray("NTFS    ", 8));
    EXPECT_EQ(parse(), disks::ParseStatus::NotPresent) << "the name is demanded";
}
