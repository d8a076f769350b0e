// The second copy of files whose first copy met unreadable sectors: each
// chosen record's byte runs are read again through the copies' one writer,
// a failed read listed on the copy page and a lost disk waited for (the
// block then read again), and a whole output replaces exactly the file the
// first copy made; a stopped or damaged one never does. Progress goes to the
// copy page through queued calls.
#pragma once

#include "core/Public.h"
#include "core/SectorReader.h"

#include <QList>
#include <QString>
#include <QThread>

#include <memory>

class QTableWidget;

class SaveBadFile : public QThread {
public:
    // GUI thread: takes the records named by column 5 of the rows listed in
    // Public::selectedBadFileRows now, so the worker never reads the table,
    // and clears an earlier stop request.
    explicit SaveBadFile(QTableWidget* tableWidget_bad);
    ~SaveBadFile() override;

    void run() override;

    // Copies record i of the chosen ones; true when it was written whole.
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
    // Opens a new output by the unique-name rule, beside the first copy's
    // file when there is one. Empty name on failure.
    HANDLE openOutput(const BadFileInfo& r, QString& name);
    // After the write: a whole copy takes the place of the first copy's file;
    // anything less is removed and the first copy stays. Returns the name of
    // the file that now holds the record's bytes.
    QString settleOutput(const BadFileInfo& r, const QString& written, bool whole);
    void showProgress();

    QList<Chosen> m_chosen;
    HANDLE m_output = INVALID_HANDLE_VALUE;
    DWORD m_bytesWritten = 0;
    DiskSectorReader m_diskReader;
    SectorReader* m_reader = &m_diskReader;
    std::unique_ptr<unsigned char[]> m_buffer;
    Public m_public;
};
