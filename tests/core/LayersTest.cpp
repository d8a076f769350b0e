// The layers' direction: core/ holds what every part uses (disk access,
// shared records, small pure rules) and includes nothing of the parts built
// on it, the copies (recover/) and the window (ui/).
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(Layers, CoreIncludesNeitherTheCopiesNorTheWindow)
{
    const QRegularExpression upward(QStringLiteral("^\\s*#\\s*include\\s+\"(recover|ui)/[^\"]+\""),
                                    QRegularExpression::MultilineOption);
    QDirIterator it(QStringLiteral(RECOVER_SOURCE_DIR "/core"), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                    QDir::Files);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QRegularExpressionMatch m = upward.match(QString::fromUtf8(f.readAll()));
        EXPECT_FALSE(m.hasMatch()) << path.toStdString() << ": " << m.captured(0).toStdString();
    }
    EXPECT_GT(files, 10) << "the sources were not found";
}

}  // namespace
