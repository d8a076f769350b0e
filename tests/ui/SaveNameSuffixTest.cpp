// The suffix a save dialog adds: the filter's, unless the name ends with it;
// and Qt's own save dialog adding it before it asks about replacing a file.
#include "support/Fixture.h"
#include "ui/Desktop.h"
#include "ui/SaveNameSuffix.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SaveNameSuffix, TheFiltersSuffixUnlessTheNameEndsWithIt)
{
    const QString records = QStringLiteral("Config Files (*.Scan)");
    const struct {
        const char* name;
        const char* filter;
        const char* saved;
    } rows[] = {
        // The name offered for a disk image's record holds a dot of its own.
        {"data//磁盘0Imagentfs-mbr.img_data", "", "data//磁盘0Imagentfs-mbr.img_data.Scan"},
        {"/home/u/data/road", "", "/home/u/data/road.Scan"},
        {"/home/u/data/road.Scan", "", "/home/u/data/road.Scan"},
        {"/home/u/data/road.SCAN", "", "/home/u/data/road.SCAN"},
        {"/home/u/data/road.scan", "", "/home/u/data/road.scan"},
        // Another suffix is part of the name, as the Windows dialog takes it.
        {"/home/u/data/road.txt", "", "/home/u/data/road.txt.Scan"},
        {"/home/u/data/road.Scanned", "", "/home/u/data/road.Scanned.Scan"},
        {"/home/u/data.Scan/road", "", "/home/u/data.Scan/road.Scan"},
        // A cancelled dialog stays empty; a folder gets nothing.
        {"", "", ""},
        {"/home/u/data/", "", "/home/u/data/"},
        // Other filters: their own suffix, or none.
        {"/tmp/a", "*.Scan", "/tmp/a.Scan"},
        {"/tmp/a", "Texts (*.txt *.log)", "/tmp/a.txt"},
        {"/tmp/a", "All (*)", "/tmp/a"},
        {"/tmp/a", "All (*.*)", "/tmp/a"},
        {"/tmp/a", "plain words", "/tmp/a"},
    };
    for (const auto& r : rows) {
        const QString filter = *r.filter ? QString::fromUtf8(r.filter) : records;
        EXPECT_EQ(ui::NameWithFilterSuffix(QString::fromUtf8(r.name), filter), QString::fromUtf8(r.saved))
            << r.name << " " << filter.toStdString();
    }
}

// Runs `act` on the first visible top-level widget of type T once it shows.
template <class T>
void WhenShown(QTimer& poll, std::function<void(T*)> act)
{
    QObject::connect(&poll, &QTimer::timeout, [&poll, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* w = qobject_cast<T*>(top); w && w->isVisible()) {
                poll.stop();
                act(w);
                return;
            }
        }
    });
    poll.start(20);
}

void TypeAndSave(QFileDialog* dialog, const QString& name)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    static_cast<QDialog*>(dialog)->accept();  // as the 保存 button does
}

TEST(SaveNameSuffix, QtsSaveDialogAddsItBeforeAskingAboutReplacing)
{
    fixture::TempDir dir;
    const QString filter = QStringLiteral("Config Files (*.Scan)");
    ui::DesktopServices real;

    // The offered name, taken as it stands.
    QTimer take;
    WhenShown<QFileDialog>(take, [](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
    const QString offered = dir.file("磁盘0Imagentfs-mbr.img_data");
    EXPECT_EQ(real.saveFileName(nullptr, QStringLiteral("保存"), offered, filter), offered + QStringLiteral(".Scan"));

    // A record of that name is there: the dialog asks about it, and a "no"
    // keeps the dialog open, which is then cancelled.
    QFile made(offered + QStringLiteral(".Scan"));
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    bool asked = false;
    QTimer type, answer;
    WhenShown<QFileDialog>(type, [&](QFileDialog* d) {
        WhenShown<QMessageBox>(answer, [&, d](QMessageBox* box) {
            asked = box->text().contains(QStringLiteral("img_data.Scan"));
            box->button(QMessageBox::No)->click();
            QTimer::singleShot(0, d, &QDialog::reject);
        });
        TypeAndSave(d, QStringLiteral("磁盘0Imagentfs-mbr.img_data"));
    });
    EXPECT_EQ(real.saveFileName(nullptr, QStringLiteral("保存"), offered, filter), QString());
    EXPECT_TRUE(asked) << "the question names the file with its suffix";

    // A name typed with the suffix in another case keeps it.
    QTimer typeCase;
    WhenShown<QFileDialog>(typeCase, [](QFileDialog* d) { TypeAndSave(d, QStringLiteral("road.scan")); });
    EXPECT_EQ(real.saveFileName(nullptr, QStringLiteral("保存"), offered, filter), dir.file("road.scan"));
}

}  // namespace
