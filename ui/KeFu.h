// The help window: the four steps, a few common questions, and where the
// full description (README.md) lies.
#pragma once

#include <QWidget>

#include <memory>

class Public;
namespace Ui {
class KeFu;
}

class KeFu : public QWidget {
public:
    explicit KeFu(QWidget* parent = nullptr);
    ~KeFu() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Public> m_public;
    Ui::KeFu* ui;
};
