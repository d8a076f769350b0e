// Why "文件转目录" cannot start now, as the status line says it.
#pragma once

#include <QString>

namespace ui {

// The status text for a conversion asked for while another conversion is
// reading, a folder is being filled, or the totals are being counted (in that
// order); empty when the conversion may start.
QString FileToDirRefusal(bool converting, bool fillingFolder, bool countingTotals);

}  // namespace ui
