#include "ui/KeFu.h"

#include "core/Public.h"
#include "ui/WindowPlacement.h"
#include "ui_KeFu.h"

KeFu::KeFu(QWidget* parent) : QWidget(parent), m_public(new Public), ui(new Ui::KeFu)
{
    // The form shares the width between the two text columns 3:2 and ignores
    // their own wishes: a word-wrapped label asks for room for its whole text,
    // and the longer column would squeeze the other to a character or two.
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
