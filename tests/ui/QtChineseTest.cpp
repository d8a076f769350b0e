// Qt's own dialogs speak Chinese once the program's start-up has loaded Qt's
// Chinese catalogue.
#include "ui/QtChinese.h"

#include "ui/Desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

TEST(QtChinese, FileDialogTextsAreChinese)
{
    // A null translator means the catalogue could not be found; the message names the package that
    // supplies it.
    const std::unique_ptr<QTranslator> chinese = ui::LoadQtChinese();
    ASSERT_NE(chinese, nullptr) << "qttranslations5-l10n is not installed";
    ASSERT_TRUE(QCoreApplication::installTranslator(chinese.get()));
    QStringList labels;
    QStringList buttons;
    {
        // Qt's own dialog, as the program's dialogs are on a desktop without a platform dialog.
        QFileDialog dialog(nullptr, QStringLiteral("保存扫描记录"));
        // Without this option a platform dialog could be used, and its texts would not come from
        // Qt's catalogue or be reachable through findChildren.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        for (QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            buttons << button->text();
    }
    // The translator is removed before any expectation, so a failing check cannot leave later
    // tests in this process running with Chinese installed.
    QCoreApplication::removeTranslator(chinese.get());
    const QString joined = labels.join(QLatin1Char('|'));
    EXPECT_TRUE(joined.contains(QStringLiteral("查找范围"))) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("文件名称"))) << joined.toStdString();
    // This check catches a catalogue that loaded but did not replace the English text.
    EXPECT_FALSE(joined.contains(QStringLiteral("Look in"))) << joined.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(QLatin1Char('|')).toStdString();
}

// A notice given no button text of its own carries Qt's standard OK, which
// the Chinese catalogue names "确定".
TEST(QtChinese, ANoticeWithTheStandardButtonSaysQueDing)
{
    const std::unique_ptr<QTranslator> chinese = ui::LoadQtChinese();
    ASSERT_NE(chinese, nullptr) << "qttranslations5-l10n is not installed";
    ASSERT_TRUE(QCoreApplication::installTranslator(chinese.get()));
    QStringList buttons;
    bool seen = false;
    QTimer poll;
    // informOk blocks in the box's own modal loop, so this timer inspects the open box from inside
    // that loop. It reads the visible QMessageBox's button texts once and clicks its first button,
    // which lets informOk return; `seen` keeps a later tick from reading again.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible() || seen)
                continue;
            seen = true;
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            box->buttons().value(0)->click();
        }
    });
    poll.start(20);
    ui::DesktopServices real;
    real.informOk(nullptr, QStringLiteral("提示"), QStringLiteral("这本来就是一个目录，不需要转换"));
    // The poll stops before the translator is removed, so no stray tick runs after the box is
    // gone.
    poll.stop();
    QCoreApplication::removeTranslator(chinese.get());
    ASSERT_TRUE(seen);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("确定")}) << buttons.join(QLatin1Char('|')).toStdString();
}

}  // namespace
