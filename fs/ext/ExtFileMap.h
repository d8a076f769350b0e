// Where an Ext file's bytes lie: an inode found in its group's table, and its
// extent tree or block map turned into sector runs and holes. The tree walk
// maps folders with it as it reads them; files are mapped only when they are
// copied, from their inode again, so a scan keeps no run list per file.
#pragma once

#include "fs/ext/ExtCopiedInode.h"
#include "fs/ext/ExtMapAgain.h"
#include "fs/ext/ExtParse.h"

#include <QList>

#include <memory>
#include <vector>

class SectorReader;

// Where inode n lies in its group's inode table.
struct ExtInodePlace {
    qint64 tableSec = 0;      // first sector of the table
    qint64 tableSectors = 0;  // sectors of the table
    qint64 sector = 0;        // sector of the inode, from tableSec
    int offset = 0;           // byte of the inode in that sector
};

// False when n is not an inode of the record or its group's descriptor is invalid.
bool ExtLocateInode(const DbrInfoExt& record, quint32 n, ExtInodePlace* place);
// The group of inode n; -1 when n is no inode of the record.
qint64 ExtInodeGroup(const DbrInfoExt& record, quint32 n);
// Where inode n lies by desc, its group's descriptor (one read again, say).
bool ExtLocateInodeBy(const DbrInfoExt& record, const ExtGroupDesc& desc, quint32 n, ExtInodePlace* place);
// True when no copy of inode n's group descriptor could be read (ExtGroupDesc::unread).
bool ExtInodeGroupUnread(const DbrInfoExt& record, quint32 n);

// True when the inode's i_block names data blocks (not a device number, a
// fast symlink's target or inline data).
bool ExtHasMappedBlocks(const ExtInode& inode);

class ExtFileMap {
public:
    // Logical block numbers are 32-bit: no extent file reaches past this.
    static constexpr quint64 kMaxLogicalBlocks = quint64(1) << 32;
    static constexpr int kMaxRunsPerFile = 1 << 20;

    ExtFileMap(SectorReader& reader, const DbrInfoExt& record) : m_reader(reader), m_record(record) {}

    // The runs of the inode's data in file order (runs is cleared first);
    // none for an inode without mapped blocks. False when an extent names
    // blocks outside the partition: the inode is not to be trusted.
    bool Runs(const ExtInode& inode, std::vector<FileFragment>& runs);
    // The block map of i_block turned into runs and holes, at most fileBlocks blocks.
    void BlockMapRuns(const std::array<std::uint8_t, 60>& iBlock, qint64 fileBlocks, std::vector<FileFragment>& runs);
    // True once a map block that names blocks of the file could not be read:
    // the runs end before the file's last mapped block.
    bool mapUnread() const { return m_mapUnread; }

private:
    bool ExtentRuns(const ExtInode& inode, std::vector<FileFragment>& runs);
    // False when a map block could not be read or followed: the list ends there.
    bool ReadIndirect(int level, quint32 block, std::vector<FileFragment>& runs, qint64& budget, qint64& readsLeft);

    SectorReader& m_reader;
    const DbrInfoExt& m_record;
    std::vector<std::uint8_t> m_block;
    bool m_mapUnread = false;
};

// Reads inode n of the record (one sector, no cache); false when it cannot be
// read. says: what its entry says of it, the check an inode read through a
// copied descriptor must pass (ExtCopiedInodeHolds); the table's own
// descriptor is read first for such a group, and taken once it reads.
bool ExtReadInode(SectorReader& reader, const DbrInfoExt& record, quint32 n, ExtInode* inode,
                  const ExtEntrySays& says = {});

// The runs of inode n's data, and whether its whole map could be read.
struct ExtInodeRuns {
    QList<FileFragment> runs;
    // False when the inode or a map block naming its blocks could not be
    // read: the runs hold part of the file, or none of it.
    bool mapRead = true;
    // The inode's size once the inode was read and its map trusted; -1 otherwise.
    qint64 size = -1;
    // The inode was read and is a folder's.
    bool folder = false;
    // Read through the table's own descriptor where the record holds a
    // copy's: its size is the inode's own, whatever the scan listed.
    bool tableAgain = false;
};
// An inode through a copied descriptor that fails the check (says, as for
// ExtReadInode) is not read: no runs, mapRead false, until the table reads.
ExtInodeRuns ExtMapInode(SectorReader& reader, const DbrInfoExt& record, quint32 n, const ExtEntrySays& says = {});

// What an entry without a type byte is by its inode (ExtMapAgain.h);
// deletedEntry: the entry was found deleted.
ExtEntryKind ExtKindOfInode(const ExtInode& inode, bool deletedEntry);
// The same for inode n read through reader: NotRead while its sector fails.
// An inode that reads but is none (out of the volume, bad fields) is taken
// for a file: its map then fails, and the file stays listed.
ExtEntryKind ExtReadEntryKind(SectorReader& reader, const DbrInfoExt& record, quint32 n, bool deletedEntry);

// The runs of an entry's data, read again from its inode as the scan read
// them: what the copy writes. Empty for a folder-less entry without inode.
QList<FileFragment> ExtEntryRuns(SectorReader& reader, const DbrInfoExt& record, const ExtFileInfo& entry);

// The record's geometry without its entry list and names: enough to map an
// inode again later, whatever becomes of the record.
std::shared_ptr<const DbrInfoExt> ExtMapGeometry(const DbrInfoExt& record);
