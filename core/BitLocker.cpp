/*
 * Tells whether a drive's volume is BitLocker-protected by reading its first sector straight from
 * the volume device, beside the token and text helpers. GetBitLockerStatus first passes the text
 * through NormalizeDriveLetter, then opens the volume, reads 512 bytes and compares eight of them.
 * OpenMftWithBackupPrivilege needs EnablePrivilege to succeed before it opens the file. It reports
 * a failed open to the log and, when Public::statusLabel is set, to that label.
 */
#include "core/BitLocker.h"

#include "core/DriveLetters.h"
#include "core/Public.h"

#include <QDebug>
#include <QLabel>
#include <QRegularExpression>

#include <cstring>

// Trims one trailing colon, then accepts exactly one letter from a to z or A to Z. "c" gives "c:"
// and "C:" gives "C:", while "CD", an empty text or a non-ASCII letter give an empty text.
QString NormalizeDriveLetter(const QString& driveLetter)
{
    QString t = driveLetter;
    if (t.endsWith(QLatin1Char(':')))
        t.chop(1);
    if (t.size() != 1)
        return QString();
    const char16_t c = t.at(0).unicode();
    const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return ascii ? t + QLatin1Char(':') : QString();
}

// Any text on the error stream wins over the output. Otherwise the first "ProtectionStatus"
// followed by digits decides: "ProtectionStatus 2" gives 1 and "ProtectionStatus 0" gives 0.
int ParseProtectionStatus(const QString& output, const QString& errorOutput)
{
    if (!errorOutput.isEmpty()) {
        qDebug() << "有错误输出";
        return -1;
    }
    static const QRegularExpression re(QStringLiteral("ProtectionStatus\\s+(\\d+)"));
    const QRegularExpressionMatch m = re.match(output);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const qulonglong n = m.captured(1).toULongLong(&ok);
    if (!ok)
        return 0;  // digits too long for a number: not a protection status of 1 to 3
    return (n >= 1 && n <= 3) ? 1 : 0;
}

int GetBitLockerStatus(const QString& driveLetter)
{
    const QString letter = NormalizeDriveLetter(driveLetter);
    if (letter.isEmpty()) {
        qDebug() << "not a drive letter:" << driveLetter;
        return -1;
    }
    // For "C:" this builds \\.\C:, the path of the volume device itself rather than its root
    // folder.
    const QByteArray path = QByteArrayLiteral("\\\\.\\") + letter.toLatin1();
    HANDLE volume = CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return -1;
    unsigned char sector[512] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(volume, sector, sizeof sector, &read, nullptr);
    // The handle is closed before the read is checked, so no return below leaves it open.
    CloseHandle(volume);
    // The mark sits at bytes 3 to 10, so a read of fewer than 11 bytes cannot hold it.
    if (!ok || read < 11)
        return -1;
    return std::memcmp(sector + 3, "-FVE-FS-", 8) == 0 ? 1 : 0;
}

bool EnablePrivilege(const char* privilegeName)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        qDebug() << "OpenProcessToken 失败：" << GetLastError();
        return false;
    }
    TOKEN_PRIVILEGES privileges;
    // Only one privilege is adjusted; its count and attribute are filled in once the lookup has
    // given its LUID.
    if (!LookupPrivilegeValueA(nullptr, privilegeName, &privileges.Privileges[0].Luid)) {
        qDebug() << "LookupPrivilegeValue 失败：" << GetLastError();
        CloseHandle(token);
        return false;
    }
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr)) {
        qDebug() << "AdjustTokenPrivileges 失败：" << GetLastError();
        CloseHandle(token);
        return false;
    }
    CloseHandle(token);
    return true;
}

HANDLE OpenMftWithBackupPrivilege()
{
    if (!EnablePrivilege("SeBackupPrivilege")) {
        qDebug() << "启用备份特权失败，无法访问 $MFT";
        return INVALID_HANDLE_VALUE;
    }
    // The drive letter is fixed in this path. When the open fails, the invalid handle is still
    // returned to the caller.
    HANDLE h = CreateFileA("F:\\$MFT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        qDebug() << "打开 $MFT 失败，错误码：" << code;
        // Queued, so the status text is set on the GUI thread whoever calls this.
        if (Public::statusLabel)
            QMetaObject::invokeMethod(Public::statusLabel, "setText", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("打开 $MFT 失败，错误码：%1").arg(code)));
    }
    return h;
}
