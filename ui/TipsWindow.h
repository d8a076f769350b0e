// The notice shown while a long job holds the main window (a record being
// saved, an NTFS folder being filled). The main window makes it modal. It
// shows what it waits for and has a close button (and Esc), so the user is
// never left with a modal window that cannot be seen or closed.
#pragma once

#include <QWidget>

namespace Ui {
class TipsWindow;
}

class TipsWindow : public QWidget {
    Q_OBJECT
public:
    explicit TipsWindow(QWidget* parent = nullptr);
    ~TipsWindow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::TipsWindow* ui;
};
