// FAT32 images made at test time by mkfs.fat and filled with mtools, with
// the few raw views and hand edits the tests need.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"
#include "fs/fat32/Fat32Types.h"

#include "support/Fixture.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

namespace fat32test {

// Two FAT timestamps with even seconds, an old and a new one.
const QDateTime kOld(QDate(2015, 3, 7), QTime(9, 5, 8), Qt::UTC);
const QDateTime kNew(QDate(2021, 11, 30), QTime(23, 59, 58), Qt::UTC);

// Empties the FAT32 list and the stop request around a test, and keeps the
// builder away from any model left by another test.
struct BuildGuard {
    BuildGuard()
    {
        Public::DbrList_FAT32.clear();
        Public::stopBuildTree = false;
        Public::resultModel = nullptr;
        Public::treeView_DirFile = nullptr;
    }
    ~BuildGuard()
    {
        Public::DbrList_FAT32.clear();
        Public::ResetTreeBuildStop();
    }
};

// Reads an image file as a disk (LBA 0 = byte 0); past the end reads zeros.
class FileSectorReader : public SectorReader {
public:
    explicit FileSectorReader(const QString& path);
    SectorReadResult read(qint64 lba, void* buffer, int bytes) override;
    int reads = 0;
    int largestRead = 0;

private:
    QFile m_file;
};

struct ImageSpec {
    int secPerCluster = 1;
    int fats = 2;
    QString label;
    qint64 bytes = 40 * 1024 * 1024;
    qint64 partitionStart = 0;  // sectors; > 0 makes an MBR partition there with sfdisk
};

class Fat32Image {
public:
    explicit Fat32Image(const fixture::TempDir& dir, const QString& name = QStringLiteral("fat32.img"));
    bool Make(const ImageSpec& spec);
    const QString& path() const { return m_path; }

    // mtools on the volume ("::/dir/name" paths are given without "::").
    bool Mtool(const QString& tool, const QStringList& args);
    bool Mmd(const QString& path) { return Mtool("mmd", {"::" + path}); }
    bool Mdel(const QString& path) { return Mtool("mdel", {"::" + path}); }
    bool Mdeltree(const QString& path) { return Mtool("mdeltree", {"::" + path}); }
    bool Hide(const QString& path) { return Mtool("mattrib", {"+h", "::" + path}); }
    // Writes a source file with the given bytes and time and copies it in,
    // keeping the time.
    bool Put(const QString& path, const QByteArray& data, const QDateTime& mtime);
    // Copies many files into one folder in one mtools run (names as given).
    bool PutMany(const QString& dir, const QList<QPair<QString, QByteArray>>& files, const QDateTime& mtime);
    // Lets the next allocation start at the first free cluster (the FSInfo
    // hint is only a hint), so new data fills holes.
    bool ResetNextFreeHint();

    // The partition record as the fast scan makes it from the boot sector.
    DbrInfoFat32 Record() const;
    QByteArray ReadBytes(qint64 offset, qint64 length) const;
    bool WriteBytes(qint64 offset, const QByteArray& bytes) const;
    quint32 FatEntry(qint64 cluster, int copy = 0) const;
    bool SetFatEntry(qint64 cluster, quint32 value, int copy) const;
    qint64 ClusterOffset(qint64 cluster) const;
    // Byte offset in the image of the short entry with the 11-byte name in
    // the directory chain starting at dirCluster; -1 when not found.
    qint64 FindShortEntry(qint64 dirCluster, const QByteArray& name11) const;
    // The first cluster stored in the short entry at that image offset.
    qint64 EntryCluster(qint64 entryOffset) const;

private:
    QString m_dir;
    QString m_path;
    QString m_mtoolsTarget;
    ImageSpec m_spec;
    int m_counter = 0;
};

// Bytes of an entry read through its fragments the way the copy reads them:
// every run whole, the last one cut by the file size.
QByteArray ReadByFragments(SectorReader& reader, const Fat32FileInfo& f);
// The index of a path ("a/b/c") under the root; with wantDeleted set, the
// last component must have that deleted flag. -1 when absent.
int FindPath(const DbrInfoFat32& p, const QString& path, int wantDeleted = -1);
QByteArray Pattern(int bytes, quint32 seed);
quint16 DosTime(const QDateTime& t);
quint16 DosDate(const QDateTime& t);

}  // namespace fat32test
