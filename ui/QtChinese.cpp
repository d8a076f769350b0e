/*
 * Loads Qt's Chinese catalogue from the Qt translations folder and falls back to qtbase_zh_CN when
 * qt_zh_CN does not load. It returns null when both loads fail.
 */
#include "ui/QtChinese.h"

#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

std::unique_ptr<QTranslator> LoadQtChinese()
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qt_zh_CN"), folder))
        return translator;
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder))
        return translator;
    qDebug() << "Qt的中文翻译没有安装" << folder;
    return nullptr;
}

}  // namespace ui
