// A picture of the main window as the user first sees it, written into the
// build folder: under Xvfb from the screen itself, offscreen from the window.
#include "core/Public.h"
#include "support/ScriptedDesktop.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#ifndef RECOVER_SCREENSHOT_DIR
#define RECOVER_SCREENSHOT_DIR "."
#endif

namespace {

TEST(MainWindowScreenshot, ShowsTheChineseTextsAt1200x800)
{
    uitest::WorkingDirScope cwd;
    testdesk::ScriptedDesktop desk;
    MainWindow w;
    w.move(0, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(300);

    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quorvin  v5.5.16 - Quorvin科技"));
    // The step text's font has the Chinese glyphs (an installed CJK font
    // stands in for the one the form names).
    const QFontMetrics metrics(Public::label_Tips->font());
    for (QChar c : QStringLiteral("步骤请选择需要恢复的盘"))
        EXPECT_TRUE(metrics.inFont(c)) << "no glyph for U+" << QString::number(c.unicode(), 16).toStdString();

    const QString platform = QGuiApplication::platformName();
    QPixmap shot;
    if (platform == QLatin1String("offscreen"))
        shot = w.grab();
    else
        shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1200, 800);
    ASSERT_EQ(shot.size(), QSize(1200, 800));
    const QString path = QStringLiteral(RECOVER_SCREENSHOT_DIR "/main_window_%1.png").arg(platform);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();

    // Not a blank picture: the gradient, the buttons and the texts make many colours.
    const QImage image = shot.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
}

}  // namespace
