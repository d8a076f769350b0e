// The options in "config.ini": the defaults written on the first start, and
// the rules by which each stored text becomes a value.
#pragma once

#include <QString>
#include <QtGlobal>

class QSettings;

namespace config {

struct Values {
    QString softName;
    qint32 showDelFile = 1;
    qint32 showHideFile = 1;
    quint8 filterPartition = 0;
    bool OpenUrl = true;
    bool saveScanRecord = true;
    bool MaxPath256 = true;
    bool closeComputer = false;
    quint8 scanEndVoice_value = 0;
    quint8 copyEndVoice_value = 0;
    QString virtualDiskName;
};

// Yes/no texts: most options are on unless the text is exactly "假"; the
// shutdown option is on only when it is exactly "真".
bool YesUnlessNo(const QString& text);
bool YesOnlyIfYes(const QString& text);

// Sets the twelve default keys, in their order.
void WriteDefaults(QSettings& settings);
// Reads every option; missing keys follow the text rules above, missing or
// non-numeric numbers read as 0, numbers are kept in 8 bits.
Values Read(QSettings& settings);
// Puts the values into the shared options (softName only when not empty,
// otherwise the product name).
void Apply(const Values& values);

}  // namespace config
