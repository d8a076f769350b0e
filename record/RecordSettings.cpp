/*
 * Keeps small text values in one registry key under HKEY_CURRENT_USER: SetText creates the key if
 * needed and writes UTF-8 text with its terminating NUL, and GetText reads it back without
 * trailing NULs. Each record's entry count is stored under the record's file name, and the last
 * record path under a fixed value name. A missing key or value reads as the text "error", which
 * ReadEntryCount turns into 0.
 */
#include "record/RecordSettings.h"

#include "platform/Paths.h"
#include "platform/WinApi.h"

#include <QByteArray>

namespace record {

namespace {

constexpr char kKey[] = "Software\\Velmora_Data";
constexpr char kLastRecordValue[] = "scan_Record";

bool SetText(const QByteArray& name, const QString& text)
{
    if (name.isEmpty())
        return false;
    HKEY key = nullptr;
    // RegCreateKeyExA opens the key or creates it when it is missing, so the first store on a
    // fresh profile also succeeds.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    // A string value holds its terminating NUL, as the registry keeps it.
    QByteArray data = text.toUtf8();
    data.append('\0');
    const LONG set = RegSetValueExA(key, name.constData(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.constData()), DWORD(data.size()));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

// The value's text; "error" when the key or the value is missing, as a
// reader of the count falls back to.
QString GetText(const QByteArray& name)
{
    const QString missing = QStringLiteral("error");
    if (name.isEmpty())
        return missing;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return missing;
    DWORD type = 0;
    DWORD length = 0;
    QString result = missing;
    // The first query passes no buffer and only learns the size; a value over 4096 bytes is
    // treated as missing.
    if (RegQueryValueExA(key, name.constData(), nullptr, &type, nullptr, &length) == ERROR_SUCCESS
        && length <= 4096) {
        QByteArray data(int(length), '\0');
        if (RegQueryValueExA(key, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &length)
            == ERROR_SUCCESS) {
            // The second query may report fewer bytes than the first did; every trailing NUL is
            // stripped, not just the terminator.
            data.truncate(int(length));
            while (data.endsWith('\0'))
                data.chop(1);
            result = QString::fromUtf8(data);
        }
    }
    RegCloseKey(key);
    return result;
}

}  // namespace

QString RecordValueName(const QString& path)
{
    const QString p = platform::OsPath(path);
    // With no "/" lastIndexOf gives -1 and mid(0) keeps the whole text; "C:/scans/Disk1.scan"
    // gives "Disk1.scan", so records of the same name in different folders share one value.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool StoreEntryCount(const QString& recordPath, qint64 count)
{
    return SetText(RecordValueName(recordPath).toUtf8(), QString::number(count));
}

qint64 ReadEntryCount(const QString& recordPath)
{
    bool ok = false;
    const qint64 count = GetText(RecordValueName(recordPath).toUtf8()).toLongLong(&ok);
    // "error", any other non-number, and counts of 0 or below all give 0.
    return ok && count > 0 ? count : 0;
}

bool StoreLastRecordPath(const QString& path)
{
    return SetText(kLastRecordValue, path);
}

QString ReadLastRecordPath()
{
    return GetText(kLastRecordValue);
}

}  // namespace record
