// The second copy of files whose first copy met unreadable sectors: each
// chosen record's byte runs are read again through the copies' one writer,
// a failed read listed on the copy page and a lost disk waited for (the
// block then read again). The new output replaces exactly the file the first
// copy made when it holds more of the file: whole, or fewer bytes left
// unread than the record counts; a stopped one, one whose writing failed or
// one no better is removed and the first copy stays. Progress goes to the
// copy page through queued calls.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"
#include "recover/CopyRuns.h"
#include "recover/FolderPlaces.h"
#include "recover/OutputTimes.h"
#include "fs/TakenFolders.h"

#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QTableWidget;

// Whether a new copy of a file of fileSize takes the place of the one the
// record keeps, which left firstUnread of its bytes unread: never when it
// was stopped or its writing failed, always when whole, otherwise only when
// it left fewer bytes unread.
bool NewCopyIsBetter(const RunWriteResult& second, qint64 fileSize, qint64 firstUnread);

class SaveBadFile : public QThread {
public:
    // GUI thread: takes the records named by column 5 of the rows listed in
    // Public::selectedBadFileRows now, so the worker never reads the table,
    // and clears an earlier stop request.
    explicit SaveBadFile(QTableWidget* tableWidget_bad);
    ~SaveBadFile() override;

    void run() override;

    // Copies record i of the chosen ones; true when it was written whole.
    // The chosen record then names the file that holds the better copy and
    // counts the bytes that copy left unread. A folder's record is read
    // again and what it holds written (copyBadFolder).
    bool copyOneBadFile(int chosen);
    // Lists the failed read on the copy page (once while that file's row is
    // on top) and, for a lost disk, waits until it is back. True: read the
    // block again.
    bool logBadFileError(const QString& folder, const QString& name, const SectorReadResult& read);

    // Tests read other sources; the object keeps no ownership. Null: the disk.
    void setReader(SectorReader* reader) { m_reader = reader ? reader : &m_diskReader; }

    // What the worker copies: the index into Public::badFileList and the
    // record as it was at the start.
    struct Chosen {
        int index = -1;
        BadFileInfo record;
    };
    const QList<Chosen>& chosen() const { return m_chosen; }

private:
    // The second copy of one file's record (copyOneBadFile's work). Its
    // bytes count copied while they are written and leave the counter again
    // when the file did not come out whole (m_keptBytes: what stays counted).
    bool copyRecord(BadFileInfo& r);
    // A listed folder read again: every entry below it that no earlier copy
    // wrote or listed is written now and added to r.folderDone; a file not
    // written whole gets a record of its own (m_newRecords). True when the
    // whole subtree read and every folder of it was made.
    bool copyBadFolder(BadFileInfo& r);
    // A file written whole under an 8.3 name whose long name did not read
    // (BadFileInfo::nameEntryPos): its folder's entry read again; once it
    // names the file, the file moves to that name (never over anything) and
    // the record takes it. True when it stands under its long name now.
    bool nameAgain(BadFileInfo& r);
    // The full path of the folder rel (relative to savePath) where the
    // copies put it (FolderPlaces): a folder whose name a file holds went
    // to its counted name, and this pass writes there too.
    QString folderOf(const QString& savePath, const QString& rel);
    // Every missing level of rel (relative to savePath) below savePath, each
    // where folderOf places it.
    bool makeFolders(const QString& savePath, const QString& rel);
    // Moves the folder at `from` to `to` (both relative to savePath, ending
    // with "\\"), making the folders above `to`; when a folder is at `to`
    // already, into it (MergeFolderInto); past a file of its name, to its
    // counted name, where later passes look for it. Renames a file (no
    // closing "\\") only to a free name. Never over anything; true when
    // nothing is left at `from`.
    bool moveFolder(const QString& savePath, const QString& from, const QString& to);
    // Opens a new output by the unique-name rule, beside the first copy's
    // file when there is one. Empty name on failure.
    HANDLE openOutput(const BadFileInfo& r, QString& name);
    // After the write: a better copy (NewCopyIsBetter) takes the place of
    // the first copy's file; anything else is removed and the first copy
    // stays. Updates the record's writtenName and unreadBytes to the file
    // that now holds its bytes.
    void settleOutput(BadFileInfo& r, const QString& written, const RunWriteResult& result);
    // A record whose map was not read whole is mapped again from its inode,
    // failed reads going to onReadError; its runs follow the map when it is
    // read whole or places more of the file. True when the record's map is whole.
    bool mapAgain(BadFileInfo& r, const std::function<bool(const SectorReadResult&)>& onReadError);
    // A FAT32/exFAT file whose chain did not read whole: read again from the
    // FAT; true once every link read (its runs then replaced).
    bool chainAgain(BadFileInfo& r, const std::function<bool(const SectorReadResult&)>& onReadError);
    // A record of an Ext entry of unknown kind (ExtMapAgain::kindUnknown)
    // asks its inode first: NotRead leaves it as it is; a folder turns the
    // record into a folder's record (read again through ExtFolderAgain);
    // a file goes on as a file.
    ExtEntryKind kindAgain(BadFileInfo& r);
    // A record whose NTFS record could not be read at its copy: the record
    // read again gives its name (when it was not known), size, times and
    // runs; held gets data the record itself holds. False while it does not
    // read (or claims more than the partition holds).
    bool readRecordAgain(BadFileInfo& r, QByteArray& held);
    // The size counter ("copied/to copy" as size texts) and the bar, whose
    // range follows the totals as folders read again add to them; allDone:
    // the pass has ended with nothing left to copy.
    void showProgress(bool allDone = false);
    // The file counter of the copy page, and one entry more counted copied.
    void showFileProgress();
    void countCopied();
    // An entry r brought back whole: a file counts as copied; a folder,
    // whose files were counted as it wrote them, leaves the totals.
    void countDone(const BadFileInfo& r);

    QList<Chosen> m_chosen;
    // NTFS folders this pass writes in keep the first copy's times; folders
    // whose record reads now get its times. Settled after each chosen record.
    FolderTimesOwed m_folderTimes;
    // Files below listed folders that this pass could not write whole: listed
    // on their own once their folder's turn ends.
    QList<BadFileInfo> m_newRecords;
    // Bytes of the last record copied that stay counted copied.
    qint64 m_keptBytes = 0;
    // The folders this pass took whole, for folder records listed without a set of their own.
    TakenFolders m_takenFolders;
    // Where the folders of the copy's tree lie in the output.
    FolderPlaces m_places;
    HANDLE m_output = INVALID_HANDLE_VALUE;
    DWORD m_bytesWritten = 0;
    DiskSectorReader m_diskReader;
    SectorReader* m_reader = &m_diskReader;
    std::unique_ptr<unsigned char[]> m_buffer;
    Public m_public;
};
