// Small helpers over the result tree, names, the signature of a file's first
// sector and the copy totals.
#include "core/CopyBar.h"
#include "core/Public.h"
#include "core/TopLevelNames.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QWidget>

#include <cstring>

namespace {

// The column-0 item of the row that holds the item.
QStandardItem* RowHead(QStandardItem* item)
{
    if (!item || item->column() <= 0)
        return item;
    if (QStandardItem* parent = item->parent())
        return parent->child(item->row(), 0);
    if (QStandardItemModel* model = item->model())
        return model->item(item->row(), 0);
    return item;
}

bool BytesAt(const unsigned char* sector, int offset, const char* sig, int len)
{
    return std::memcmp(sector + offset, sig, static_cast<size_t>(len)) == 0;
}

}  // namespace

QStandardItem* Public::TopLevelItem(QStandardItem* item)
{
    if (!item)
        return nullptr;
    while (QStandardItem* parent = item->parent())
        item = parent;
    return RowHead(item);
}

bool Public::IsUnderTypeRecoveryFolder(QStandardItem* item)
{
    if (!item)
        return false;
    for (QStandardItem* a = item->parent(); a; a = a->parent()) {
        QStandardItem* head = RowHead(a);
        if (head && head->text() == QStringLiteral("按类型恢复的文件"))
            return true;
    }
    return false;
}

QString Public::SanitizeFileName(const QString& name)
{
    // Row texts only: a path built from a disk name goes through safeComponent.
    QString s = name;
    s.remove(QLatin1Char(':'));
    s.replace(QLatin1Char('?'), QLatin1Char('_'));
    for (QChar c : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char('*'), QLatin1Char('<'),
                    QLatin1Char('>'), QLatin1Char('|')})
        s.remove(c);
    return s;
}

bool Public::IsValidFileName(const QString& name, bool cutExtension)
{
    if (name.isEmpty())
        return false;
    QString s = name;
    if (cutExtension) {
        const int dot = s.lastIndexOf(QLatin1Char('.'));
        s = dot < 0 ? QString() : s.left(dot);
    }
    static const QString kForbidden = QStringLiteral("\\/:|*?\"<>");
    for (QChar c : s)
        if (kForbidden.contains(c))
            return false;
    static const QRegularExpression kReserved(QStringLiteral("COM[1-9]|LPT[1-9]|CON|PRN|AUX|NUL"),
                                              QRegularExpression::CaseInsensitiveOption);
    return !kReserved.match(s).hasMatch();
}

QString Public::UniqueTopLevelName(const QString& name)
{
    QStandardItemModel* model = resultModel;
    if (!model)
        return name;
    // Checked against a set of the row texts: a disk with thousands of
    // partition rows names each in constant time, and no name is given twice.
    TopLevelNames& names = TopLevelNames::Of(model);
    const int n = model->rowCount();
    QString result = name;
    while (names.contains(result))
        result = QStringLiteral("%1_%2").arg(result).arg(n + 1);
    return result;
}

void Public::SetCheckStateRecursive(QStandardItem* item, bool checked)
{
    if (!item)
        return;
    const QVariant state = checked ? Qt::Checked : Qt::Unchecked;
    item->setData(state, Qt::CheckStateRole);
    for (int r = 0; r < item->rowCount(); ++r)
        if (QStandardItem* child = item->child(r, 0))
            child->setData(state, Qt::CheckStateRole);
}

// A sector that cannot be read holds no signature: the answer is then false
// (the buffer starts zeroed and a failed read leaves it so).
bool Public::CheckFileSignature(qint64 sector, const QString& suffix)
{
    unsigned char buf[512];
    std::memset(buf, 0, sizeof buf);
    const int result = ReadDiskSector(sector, buf);
    const DWORD err = GetLastError();
    if (result != 1 || (err != ERROR_SUCCESS && err != ERROR_IO_PENDING))
        return false;

    const bool pk = BytesAt(buf, 0, "PK\x03\x04", 4);
    const bool ole = BytesAt(buf, 0, "\xD0\xCF\x11\xE0", 4);
    const bool ftyp = BytesAt(buf, 4, "ftyp", 4);
    struct Row {
        const char* prefix;
        bool match;
    };
    const Row rows[] = {
        {"jpg", BytesAt(buf, 0, "\xFF\xD8\xFF", 3)},
        {"bmp", BytesAt(buf, 0, "BM", 2)},
        {"ico", BytesAt(buf, 0, "\x00\x00\x01\x00", 4)},
        {"png", BytesAt(buf, 0, "\x89PNG", 4)},
        {"rar", BytesAt(buf, 0, "Rar!", 4)},
        {"zip", pk},
        {"xlsx", pk},
        {"docx", pk},
        {"pptx", pk},
        {"xls", ole || pk},
        {"doc", ole || pk},
        {"ppt", ole || pk},
        {"gif", BytesAt(buf, 0, "GIF", 3)},
        {"LogFile", BytesAt(buf, 0, "RSTR", 4)},
        {"UpCase", BytesAt(buf, 0, "\x00\x00\x01\x00\x02\x00", 6)},
        {"mp4", ftyp},
        {"avi", ftyp || BytesAt(buf, 8, "AVI", 3)},
    };
    for (const Row& row : rows)
        if (suffix.startsWith(QLatin1String(row.prefix), Qt::CaseInsensitive))
            return row.match;
    return false;
}

void Public::ResetCopiedCounts()
{
    checkListFileInfo.copiedByte = 0;
    checkListFileInfo.copiedFileNum = 0;
}

void Public::ResetCopyTotals()
{
    // Copied first: the page's timer may read between the stores.
    ResetCopiedCounts();
    checkListFileInfo.fileTotalByte = 0;
    checkListFileInfo.copyFileNum = 0;
    checkListFileInfo.dirNum = 0;
    checkListFileInfo.curFileName.clear();
    checkListFileInfo.sizeText.clear();
}

void Public::InitCopyProgress()
{
    const int maximum = copybar::BarOf(0, checkListFileInfo.fileTotalByte, 0, false).maximum;
    // Direct on the GUI thread, queued from a worker.
    if (QObject* bar = static_cast<QObject*>(progressBar_CopyFileTatalPro))
        QMetaObject::invokeMethod(bar, "setRange", Qt::AutoConnection, Q_ARG(int, 0),
                                  Q_ARG(int, maximum));
    if (QObject* label = static_cast<QObject*>(statusLabel))
        QMetaObject::invokeMethod(label, "setText", Qt::AutoConnection, Q_ARG(QString, QString()));
}

QPoint Public::MainWindowCenter()
{
    const QWidget* w = qobject_cast<const QWidget*>(mainWindow);
    if (!w)
        return QPoint();
    return QPoint(w->x() + w->width() / 2, w->y() + w->height() / 2);
}
