/*
 * Keeps one step text for each of the four pages; a page index outside 0 to 3 is ignored.
 */
#include "ui/PageSteps.h"

namespace ui {

void PageSteps::keep(int page, const QString& text)
{
    if (page >= 0 && page < int(m_kept.size()))
        m_kept[page] = text;
}

QString PageSteps::move(int from, int to, const QString& shown)
{
    keep(from, shown);
    // An empty kept text means the page was never left, so the shown text stays.
    if (to < 0 || to >= int(m_kept.size()) || m_kept[to].isEmpty())
        return shown;
    return m_kept[to];
}

}  // namespace ui
