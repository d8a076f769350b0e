// Qt's own texts (file and folder dialogs, standard buttons, context menus of
// text fields) in Chinese, like the rest of the window.
#pragma once

#include <memory>

class QTranslator;

namespace ui {

// Qt's Chinese catalogue from the installed Qt translations ("qt_zh_CN",
// which pulls in "qtbase_zh_CN"); null when it is not installed (the
// dialogs then stay in English). The caller installs it on the application.
std::unique_ptr<QTranslator> LoadQtChinese();

}  // namespace ui
