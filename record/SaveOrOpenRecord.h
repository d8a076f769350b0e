// The worker that saves or opens one scan record. The main window starts one
// as a thread for each save and each opening; the full scan and the
// partition search make one with (path, "save", 0) and call run() directly on
// their own thread for their automatic "Record.scan". Whatever it did, run()
// ends with a queued "SaveRecordEnd" on the main window.
#pragma once

#include "fs/exfat/BuildTree_ExFat.h"
#include "fs/ext/BuildTree_Ext.h"
#include "fs/fat32/BuildTree_FAT32.h"
#include "fs/ntfs/BuildBirTree.h"
#include "record/RecordParse.h"
#include "recover/CalculFileSize.h"

#include <QString>
#include <QThread>



class SaveOrOpenRecord : public QThread {
public:
    // mode "save" or "open" (exact); kind 0 simple, 1 full record.
    SaveOrOpenRecord(const QString& path, const QString& mode, int kind);
    ~SaveOrOpenRecord() override;

    // The work body; public so a scanner can call it on its own thread.
    void run() override;

    // Writers: true when the whole record reached the file. A failure is shown
    // as "保存记录失败，【code】text" and leaves any older record as it was.
    bool saveSimpleRecord();
    bool saveFullRecord();
    // Readers: rebuild the partition lists and trees from the record and end
    // in the partition totals (ScanThreadEnd), also when the record is unusable.
    void openSimpleRecord();
    void openFullRecord();

    // What the last opening read (tests and diagnostics).
    const record::RecordContent& lastContent() const { return m_content; }

private:
    bool writeRecordFile(const QByteArray& bytes);
    // Reads and parses the file; false (with the message shown and the job
    // ended) when it is no usable record.
    bool readRecord(record::RecordKind kind);
    void failOpening(const QString& reason);
    void applyPartitions();
    QList<ExtGroupDesc> groupDescriptors(bool ext4, DbrInfoExt& record);

    QString mode;
    QString path;
    int kind = 0;
    Public m_public;
    BuildTree_FAT32 m_fat32;
    Fat32DirRef dirRef;
    CalculFileSize m_calculFileSize;
    BuildTree_ExFat m_exFat;
    BuildBirTree m_ntfs;
    BuildTree_Ext3 m_ext3;
    BuildTree_Ext4 m_ext4;
    record::RecordContent m_content;
};
