/*
 * Holds the config.ini option rules. WriteDefaults stores the default texts and numbers, Read
 * turns the stored texts into a Values using the yes/no and 8-bit rules, and Apply copies a Values
 * into the shared Public options. Read touches only the settings; Apply alone writes the shared
 * state, so Read can be checked without side effects.
 */
#include "ui/ConfigFile.h"

#include "core/Public.h"

#include <QSettings>

namespace config {

namespace {
// The only two stored yes/no texts. Any other text, the empty text of a missing key included, is
// judged by YesUnlessNo or YesOnlyIfYes.
const QString kYes = QStringLiteral("真");
const QString kNo = QStringLiteral("假");
const QString kProductName = QStringLiteral("Quorvin科技");

// A missing or non-numeric value gives toInt 0.
quint8 Byte(QSettings& settings, const char* key)
{
    // Kept in 8 bits as the options are stored: 300 reads as 44.
    return static_cast<quint8>(settings.value(QLatin1String(key)).toInt() & 0xFF);
}

QString Text(QSettings& settings, const char* key)
{
    return settings.value(QLatin1String(key)).toString();
}
}  // namespace

// A missing key gives an empty text, which is not "假", so it reads as yes.
bool YesUnlessNo(const QString& text)
{
    return text != kNo;
}

// A missing key reads as no.
bool YesOnlyIfYes(const QString& text)
{
    return text == kYes;
}

void WriteDefaults(QSettings& settings)
{
    settings.setValue(QStringLiteral("config/showDelFile"), kYes);
    settings.setValue(QStringLiteral("config/showHideFile"), kYes);
    settings.setValue(QStringLiteral("config/filterPartition"), 1);
    settings.setValue(QStringLiteral("config/OpenUrl"), kYes);
    settings.setValue(QStringLiteral("config/scanEndVoice_value"), 50);
    settings.setValue(QStringLiteral("config/copyEndVoice_value"), 0);
    settings.setValue(QStringLiteral("config/saveScanRecord"), kYes);
    settings.setValue(QStringLiteral("config/MaxPath256"), kYes);
    settings.setValue(QStringLiteral("config/scanEndVoice"), kYes);
    settings.setValue(QStringLiteral("config/copyEndVoice"), kNo);
    settings.setValue(QStringLiteral("config/closeComputer"), kNo);
    settings.setValue(QStringLiteral("config/softName"), kProductName);
}

Values Read(QSettings& settings)
{
    Values v;
    v.softName = Text(settings, "config/softName");
    // These two are kept as 1 or 0 integers, matching the integer shared options they go into.
    v.showDelFile = YesUnlessNo(Text(settings, "config/showDelFile")) ? 1 : 0;
    v.showHideFile = YesUnlessNo(Text(settings, "config/showHideFile")) ? 1 : 0;
    v.filterPartition = Byte(settings, "config/filterPartition");
    v.OpenUrl = YesUnlessNo(Text(settings, "config/OpenUrl"));
    v.saveScanRecord = YesUnlessNo(Text(settings, "config/saveScanRecord"));
    v.MaxPath256 = YesUnlessNo(Text(settings, "config/MaxPath256"));
    // This is the only option that is off unless it is stored exactly as yes; its default is
    // written as no.
    v.closeComputer = YesOnlyIfYes(Text(settings, "config/closeComputer"));
    v.copyEndVoice_value = Byte(settings, "config/copyEndVoice_value");
    v.scanEndVoice_value = Byte(settings, "config/scanEndVoice_value");
    v.virtualDiskName = Text(settings, "config/VirtualDiskName");
    return v;
}

void Apply(const Values& v)
{
    // An empty stored name keeps the current name, and the product name is used only when that is
    // empty too.
    if (!v.softName.isEmpty())
        Public::softName = v.softName;
    if (Public::softName.isEmpty())
        Public::softName = kProductName;
    Public::showDelFile = v.showDelFile;
    Public::showHideFile = v.showHideFile;
    Public::filterPartition = v.filterPartition;
    Public::OpenUrl = v.OpenUrl;
    Public::saveScanRecord = v.saveScanRecord;
    Public::MaxPath256 = v.MaxPath256;
    Public::closeComputer = v.closeComputer;
    Public::copyEndVoice_value = v.copyEndVoice_value;
    Public::scanEndVoice_value = v.scanEndVoice_value;
}

}  // namespace config
