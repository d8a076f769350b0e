#include "ui/KeFu.h"

#include "core/Public.h"
#include "ui/WindowPlacement.h"
#include "ui_KeFu.h"

KeFu::KeFu(QWidget* parent) : QWidget(parent), m_public(new Public), ui(new Ui::KeFu)
{
    ui->setupUi(this);
    setWindowTitle(Public::softName);
    ui->label_Caption->setText(tr("详细说明请看 README.md：%1").arg(QStringLiteral(RECOVER_README_PATH)));
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

void KeFu::showEvent(QShowEvent* event)
{
    // Placed once its size is final.
    ::ui::CentreOnMainWindow(this);
    QWidget::showEvent(event);
}

KeFu::~KeFu()
{
    delete ui;
}
