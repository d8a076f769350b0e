#include "recover/SaveOneFileOrDir.h"

#include "core/GuiThread.h"
#include "core/SafeName.h"
#include "core/ReadPass.h"
#include "recover/CalculFileSize.h"
#include "recover/FileTypeTree.h"
#include "recover/NtfsFileRead.h"
#include "recover/SaveFile.h"
#include "recover/TickedRows.h"

#include <QDebug>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>

#include <new>

namespace {

const QString kTypeFolder = QStringLiteral("按类型恢复的文件");

// The type and list index a by-type file row's name "type_number.type"
// stands for (numbers count from 1); false when the name has no such form.
bool TypeRowTarget(const QString& name, QString& type, int& index)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() < 2)
        return false;
    type = parts.at(0);
    bool ok = false;
    const int number = parts.at(1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
    index = number - 1;
    return ok;
}

}  // namespace

SaveOneFileOrDir::SaveOneFileOrDir(const QModelIndex& index)
    : m_index(index)
    , m_public(new Public)
    , m_saveFile(new SaveFile)
    , m_calculFileSize(new CalculFileSize)
{
}

SaveOneFileOrDir::~SaveOneFileOrDir() { wait(); }

int SaveOneFileOrDir::prepareCopyTotals(QStandardItem* item)
{
    Public::ResetCopyTotals();
    // What this copy writes, not every ticked file: a copy of all of it ends
    // at n/n files and x/x bytes.
    m_calculFileSize->calculChosenRowSize(item);
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.sizeText.set(Public::FileSizeText(totals.fileTotalByte));
    Public::InitCopyProgress();
    return 1;
}

void SaveOneFileOrDir::run()
{
    // Held for the whole run: a dropped disk or a full target waits by taking it again.
    Public::copyMutex.take();
    try {
        // One pass: a table sector that fails is asked once in it.
        const readpass::Scope pass;
        QStandardItem* item = nullptr;
        gui::RunBlocking([&] {
            QStandardItemModel* model = Public::resultModel;
            const QModelIndex index = m_index;
            if (model && index.isValid() && index.model() == model)
                item = model->itemFromIndex(index.sibling(index.row(), 0));
        });
        prepareCopyTotals(item);
        const ChosenRow chosen = ReadChosenRow(item);
        Public::copyRunning = true;
        if (chosen.valid)
            copyChosen(item, chosen);
    } catch (const std::bad_alloc&) {
        qDebug() << "复制时内存不足";
    } catch (...) {
        qDebug() << "复制时出现异常";
    }
    Public::copyRunning = false;
    Public::copyMutex.give();
    gui::CallMainWindow("SaveFileEnd");
}

void SaveOneFileOrDir::copyChosen(QStandardItem* item, const ChosenRow& chosen)
{
    const QString& fs = chosen.topFs;
    if (fs == QLatin1String("NTFS")) {
        gui::SetText(Public::label_fileSystem, fs);
        copyNtfsRow(item, chosen);
    } else if (fs == QLatin1String("FAT32") || fs == QLatin1String("ExFat") || fs == QLatin1String("Ext3") ||
               fs == QLatin1String("Ext4")) {
        gui::SetText(Public::label_fileSystem, fs);
        copyListedRow(item, chosen);
    } else if (fs == Public::fileTypeTag) {
        gui::SetText(Public::label_fileSystem, typetree::ShownFileSystem(fs));
        copyTypeRow(item, chosen);
    }
}

void SaveOneFileOrDir::showOneFile(const QString& name, qint64 size, const QString& sizeText)
{
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.copyFileNum = 1;
    totals.fileTotalByte = size;
    totals.curFileName.set(name);
    totals.sizeText.set(sizeText);
    Public::InitCopyProgress();
}

void SaveOneFileOrDir::copyNtfsRow(QStandardItem* item, const ChosenRow& chosen)
{
    const int p = chosen.partition;
    const qint32 e = chosen.row.index;
    if (chosen.row.folder) {
        Public::checkListFileInfo.sizeText.set(Public::FileSizeText(Public::checkListFileInfo.fileTotalByte));
        Public::InitCopyProgress();
        if (chosen.fsText == chosen.topFs)
            m_saveFile->copyNtfsTreeItem(item, p);
        else
            m_saveFile->copyNtfsNoPathItem(p, e, item);
        return;
    }
    QString name;
    qint64 size = 0;
    const NtfsRecordStatus status = m_saveFile->readNtfsNameAndSize(p, e, name, size);
    if (status == NtfsRecordStatus::NotThere)
        return;
    // A record that cannot be read now is listed under the row's name.
    const QString shown = status == NtfsRecordStatus::Unread ? chosen.row.text : QString();
    if (!shown.isEmpty())
        name = shown;
    showOneFile(name, size, Public::FileSizeText(size));
    m_saveFile->copyNtfsItem(p, e, shown);
}

void SaveOneFileOrDir::copyListedRow(QStandardItem* item, const ChosenRow& chosen)
{
    const QString& fs = chosen.topFs;
    if (chosen.row.folder) {
        Public::checkListFileInfo.sizeText.set(Public::FileSizeText(Public::checkListFileInfo.fileTotalByte));
        Public::InitCopyProgress();
        if (chosen.fsText == fs)
            m_saveFile->copyListedTreeItem(fs, item);
        else
            m_saveFile->copyListedDirItem(fs, item);
        return;
    }
    m_saveFile->partitionIndex = chosen.partition;
    QString name;
    qint64 size = 0;
    if (!m_saveFile->listedNameAndSize(fs, chosen.row.index, name, size))
        return;  // an entry the partition does not list copies nothing
    const QString text = fs == QLatin1String("FAT32") ? Public::BytesToSizeText32(quint32(size))
                                                      : Public::BytesToSizeText(quint64(size));
    showOneFile(name, size, text);
    m_saveFile->copyListedFileItem(fs, item);
}

void SaveOneFileOrDir::copyTypeRow(QStandardItem* item, const ChosenRow& chosen)
{
    const QString& name = chosen.row.text;
    if (name == kTypeFolder) {
        qDebug() << "复制整个按类型恢复的文件1";
        m_saveFile->saveTypeRecoveredTree(kTypeFolder + QLatin1Char('\\'), item);
        return;
    }
    if (chosen.row.folder) {
        qDebug() << "复制整个按类型恢复的文件2";
        Public::checkListFileInfo.sizeText.set(Public::FileSizeText(Public::checkListFileInfo.fileTotalByte));
        Public::InitCopyProgress();
        // A type or category text comes from the scan: a folder name only once made safe.
        m_saveFile->saveTypeRecoveredTree(safeComponent(name) + QLatin1Char('\\'), item);
        return;
    }
    qDebug() << "复制整个按类型恢复的文件3";
    CheckListFileInfo& totals = Public::checkListFileInfo;
    totals.fileTotalByte = chosen.size;
    totals.sizeText.set(Public::FileSizeText(chosen.size));
    totals.copyFileNum = 1;
    QString type;
    int index = -1;
    if (!TypeRowTarget(name, type, index))
        return;
    // Straight into the save folder, under a name no file there has yet.
    m_saveFile->saveTypeRecoveredOne(QString(), type, index, name);
}
