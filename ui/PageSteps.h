// The step text above the main window's pages belongs to the page shown:
// each page keeps the text it showed when its job (or the user) left it, and
// a navigation button shows the kept text of the page it goes to, both ways
// (the scan page keeps its scan's last text, the copy page its copy's end).
#pragma once

#include <QString>

#include <array>

namespace ui {

class PageSteps {
public:
    // Page `page` shows `text` as its job leaves it (the end of a scan
    // keeps the scan page's text and the result page's new one).
    void keep(int page, const QString& text);
    // A navigation button moves from page `from`, under `shown`, to page
    // `to`: `from` keeps `shown`, and the answer is the text `to` kept, or
    // `shown` when `to` was never left.
    QString move(int from, int to, const QString& shown);

private:
    std::array<QString, 4> m_kept;
};

}  // namespace ui
