/*
 * Registers the compiled-in resources once and gives the forms' font name installed CJK
 * substitutes.
 */
#include "ui/Resources.h"

#include <QFont>
#include <QStringList>

// Q_INIT_RESOURCE must be used outside any namespace, so it sits in this global helper.
static void LoadCompiledResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace ui {

void InitResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    LoadCompiledResources();
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                               {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK TC"),
                                QStringLiteral("WenQuanYi Micro Hei")});
}

}  // namespace ui
