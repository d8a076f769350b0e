// Totals of the ticked files and the record of a file that met unreadable sectors.
#pragma once

#include "core/DiskTypes.h"
#include "core/SharedText.h"
#include "fs/CopyItem.h"
#include "fs/TakenFolders.h"

#include <QSet>

#include <atomic>
#include <memory>

class FolderAgain;

struct CheckListFileInfo {
    std::atomic<qint64> fileTotalByte{0};
    std::atomic<qint64> copiedByte{0};
    std::atomic<qint32> copyFileNum{0};
    std::atomic<qint32> copiedFileNum{0};
    std::atomic<qint32> dirNum{0};
    // Written by the worker, polled by the GUI thread.
    SharedText curFileName;
    SharedText sizeText;
};

struct BadFileInfo {
    QString dirPath;
    QString savePath;
    QString fileName;
    // The name the copy wrote the file under in savePath + dirPath (made
    // safe and unique, so it may differ from fileName); empty when no output
    // file was made. A second copy replaces exactly that file.
    QString writtenName;
    qint64 fileSize = 0;
    // Bytes of the file that the output under writtenName does not hold from
    // the disk (all of them when no output was made). A later copy takes its
    // place only when it leaves fewer; 0 when not known, so then only a
    // whole copy does.
    qint64 unreadBytes = 0;
    QList<FileFragment> fragmentList;
    quint64 creationTime = 0;
    quint64 modifyTime = 0;
    quint64 accessTime = 0;
    bool compressed = false;
    bool hidden = false;
    bool encrypted = false;
    bool copied = false;
    // The byte runs the copy read, so a second copy reads exactly the same
    // bytes (files found by type may start inside a sector).
    QVector<CopyRun> runs;
    // Set while the runs hold only part of the file because its map could not
    // be read: a second copy maps it again first, and counts it whole only
    // when that map is read whole.
    ExtMapAgain mapAgain;
    // FAT32/exFAT: set while the runs stop at a link of the chain that did
    // not read: a second copy reads the chain again first, and counts the
    // file whole only when every link read.
    FatChainAgain chainAgain;
    // NTFS: the record is read again by each second copy, which takes the
    // file's name, size and runs from it; counted whole only once it reads.
    NtfsRecordAgain recordAgain;
    // A folder whose contents could not be read whole, listed with its own
    // path (dirPath its parent's place, fileName and writtenName the folder;
    // fileSize 0). A second copy reads it again through folderAgain (null
    // when its file system cannot) and writes what it then holds; it counts
    // as copied only once every folder below it read whole.
    bool folder = false;
    std::shared_ptr<const FolderAgain> folderAgain;
    // The entries below the folder that earlier copies already wrote or
    // listed on their own, or that the user left unticked, by FolderEntryKey
    // (an unticked folder by its place, ChildFolderPlace): a later reading
    // leaves them out.
    QSet<QString> folderDone;
    // The files below it that earlier copies wrote under an 8.3 name
    // standing for a long name they could not read (ShortNamedFiles): a
    // later reading that names one moves it there.
    ShortNamedFiles folderShortNamed;
    // >= 0: a file written whole, but under the 8.3 name (fileName,
    // writtenName) that stood for a long name its folder's cluster did not
    // give: the disk byte of its entry. Only its name is left to do: a
    // second copy reads it again through folderAgain (the folder holding the
    // entry, FolderAgain::nameAgain) and, once it reads, moves the file
    // folderShortNamed keeps to it; counted copied then.
    qint64 nameEntryPos = -1;
    // The folders the copy that listed it took whole, shared by every folder
    // it listed: a later reading names them without writing them again.
    std::shared_ptr<TakenFolders> takenFolders;
    // Where the folder's own entries go: its place relative to the save path.
    // Empty writtenName: the folder's entries went straight into dirPath.
    QString folderPlace() const { return writtenName.isEmpty() ? dirPath : dirPath + writtenName + QLatin1Char('\\'); }
};
