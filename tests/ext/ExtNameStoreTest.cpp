// The name store of an Ext partition: a volume of a few names takes a few
// hundred bytes, not a block sized for a big volume, and every name stays
// where it was put (and reads as it went in) however far the store grows.
#include "fs/ext/ExtName.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// What a name read from raw bytes must say: the text QString makes of them.
QString Expected(const QByteArray& raw) { return QString::fromUtf8(raw); }

// Bytes a name takes in the store at least: its UTF-8 bytes and a length.
std::size_t Footprint(const QString& text) { return std::size_t(text.toUtf8().size()) + 2; }

struct FewNamesCase {
    const char* what;
    std::vector<QByteArray> names;
};

void PrintTo(const FewNamesCase& c, std::ostream* os) { *os << c.what; }

class FewNames : public ::testing::TestWithParam<FewNamesCase> {};

TEST_P(FewNames, TakeRoomForWhatTheyHoldOnly)
{
    ExtNameStore store;
    std::vector<ExtName> kept;
    std::size_t bytes = 0;
    for (const QByteArray& raw : GetParam().names) {
        kept.push_back(store.add(raw));
        bytes += Footprint(Expected(raw));
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].toString(), Expected(GetParam().names[i])) << i;
    // A small volume's names: well under one 4 KiB page, and never more than
    // a few times what they take.
    EXPECT_GT(store.capacity(), 0u);
    EXPECT_LE(store.capacity(), std::max<std::size_t>(1024, 4 * bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Store, FewNames,
    ::testing::Values(
        FewNamesCase{"one", {QByteArray("file.txt")}},
        FewNamesCase{"tiny-volume", {QByteArray("lost+found"), QByteArray("hello.txt"), QByteArray("a")}},
        FewNamesCase{"empty-and-nul", {QByteArray(), QByteArray("ab\0cd", 5), QByteArray("x")}},
        FewNamesCase{"sixteen", [] {
                         std::vector<QByteArray> v;
                         for (int i = 0; i < 16; ++i)
                             v.push_back(QByteArray("entry-") + QByteArray::number(i) + ".dat");
                         return v;
                     }()},
        // 255 bytes that are no UTF-8 come out as 765 bytes of replacement characters.
        FewNamesCase{"longest", {QByteArray(255, char(0xFF)), QByteArray(255, 'n')}}),
    [](const ::testing::TestParamInfo<FewNamesCase>& info) {
        std::string s = info.param.what;
        for (char& c : s)
            if (c == '-')
                c = '_';
        return s;
    });

// Names of every kind, across many blocks and past the switch to big blocks:
// every name written before a block was added still reads as it went in.
TEST(ExtNameStore, NamesKeepTheirBytesAsTheStoreGrows)
{
    std::mt19937 rng(52);
    std::uniform_int_distribution<int> length(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    ExtNameStore store;
    std::vector<QByteArray> raws;
    std::vector<ExtName> names;
    std::size_t bytes = 0;
    // About 6 MiB of names: several big blocks.
    while (bytes < std::size_t(6) << 20) {
        QByteArray raw;
        const int k = kind(rng);
        if (raws.size() == 1000) {
            // A name longer than the blocks of its time lands whole.
            raw = QByteArray(40000, 'L');
        } else if (k == 0) {
            raw.resize(length(rng));
            for (char& c : raw)
                c = char(byte(rng));  // any bytes: NULs and malformed UTF-8 included
        } else if (k == 1) {
            raw = QString::fromUtf8("目录-%1-ä").arg(raws.size()).toUtf8();
        } else {
            raw = QByteArray("name-") + QByteArray::number(qulonglong(raws.size())) +
                  QByteArray(length(rng) % 40, 'x');
        }
        raws.push_back(raw);
        names.push_back(store.add(raw));
        bytes += Footprint(Expected(raw));
    }
    ASSERT_GT(names.size(), 50000u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString want = Expected(raws[i]);
        ASSERT_EQ(names[i].toString(), want) << "name " << i;
        ASSERT_EQ(names[i].size(), want.size()) << "name " << i;
    }
    // Copies of stored names point at the same bytes and compare equal.
    const ExtName copy = names[1000];
    EXPECT_EQ(copy, names[1000]);
    EXPECT_EQ(copy.utf8(), names[1000].utf8());
    // Growth is geometric: the room is never far above what the names take.
    EXPECT_GE(store.capacity(), bytes);
    EXPECT_LE(store.capacity(), 2 * bytes + ExtNameStore::kHugeBlockBytes);
}

// A disk of thousands of tiny volumes: a store each, one name each.
TEST(ExtNameStore, ManyStoresOfOneNameEachStaySmall)
{
    constexpr int kStores = 1000;
    std::vector<std::shared_ptr<ExtNameStore>> stores;
    std::vector<ExtName> names;
    std::size_t room = 0;
    for (int i = 0; i < kStores; ++i) {
        stores.push_back(std::make_shared<ExtNameStore>());
        names.push_back(stores.back()->add(QByteArray("file-") + QByteArray::number(i) + ".txt"));
        room += stores.back()->capacity();
    }
    for (int i = 0; i < kStores; ++i)
        ASSERT_EQ(names[std::size_t(i)].toString(), QStringLiteral("file-%1.txt").arg(i));
    // Each store holds about its name: a few hundred KiB for all of them.
    EXPECT_LE(room, std::size_t(kStores) * 1024);
}

}  // namespace
