// Sparse files on ext4 (extents) and ext3 (block maps with indirect blocks),
// made by mke2fs -d from files written with holes: a file that starts with a
// hole, holes between data, a hole at the end. The runs keep the holes at
// their places, so the bytes read through them equal the source.
#include "ExtTestSupport.h"

#include "core/Public.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace exttest;

namespace {

struct Piece {
    qint64 offset;
    qint64 bytes;
};

// A file of size bytes holding pattern bytes at the pieces and holes elsewhere.
QByteArray WriteSparse(const QString& path, qint64 size, const QList<Piece>& pieces, int seed)
{
    QByteArray whole(int(size), '\0');
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    quint32 x = 2166136261u + quint32(seed);
    for (const Piece& p : pieces) {
        QByteArray data(int(p.bytes), '\0');
        for (int i = 0; i < data.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            data[i] = char(x >> 24 | 1);  // never a zero block: mke2fs would make it a hole
        }
        whole.replace(int(p.offset), data.size(), data);
        f.seek(p.offset);
        f.write(data);
    }
    f.resize(size);
    return whole;
}

QByteArray LoadImage(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

TEST(ExtSparseTest, HolesAreKeptInPlaceOnExt4AndExt3)
{
    struct File {
        const char* name;
        qint64 size;
        QList<Piece> pieces;
    };
    const QList<File> files = {
        {"lead.bin", 3 * 1048576 + 10, {{1048576, 40000}, {3 * 1048576, 10}}},
        {"middle.bin", 300000, {{0, 8192}, {200000, 10000}}},
        {"tail.bin", 1048576 + 1, {{0, 5000}}},
        {"dense.bin", 70000, {{0, 70000}}},
    };
    struct Fs {
        const char* type;
        const char* block;
    };
    for (const Fs& fs : {Fs{"ext4", "4096"}, Fs{"ext3", "1024"}}) {
        SCOPED_TRACE(fs.type);
        fixture::TempDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.file("src")));
        QMap<QString, QByteArray> want;
        int seed = 0;
        for (const File& f : files)
            want.insert(f.name, WriteSparse(dir.file("src/") + f.name, f.size, f.pieces, ++seed));
        const QString img = dir.file("fs.img");
        ASSERT_TRUE(MakeImage(img, 32, {"-t", fs.type, "-b", fs.block}, dir.file("src")));
        // The image really holds the holes: lead.bin maps nothing at logical block 0.
        const QString stat = Debugfs(img, "stat /lead.bin");
        const QRegularExpression firstBlock(QString::fromLatin1(fs.type) == "ext4" ? "EXTENTS:\\s*\\((\\d+)"
                                                                                    : "BLOCKS:\\s*\\((?:IND\\)|DIND\\)|(\\d+))");
        const QRegularExpressionMatch m = firstBlock.match(stat);
        ASSERT_TRUE(m.hasMatch()) << stat.toStdString();
        if (!m.captured(1).isEmpty()) {
            EXPECT_GT(m.captured(1).toLongLong(), 0) << stat.toStdString();
        }

        MemorySectorReader reader(LoadImage(img));
        DbrInfoExt rec;
        ASSERT_TRUE(BuildOver(reader, 0, &rec, nullptr));
        const QMap<QString, int> paths = EntryPaths(rec);
        for (const File& f : files) {
            SCOPED_TRACE(f.name);
            ASSERT_TRUE(paths.contains(f.name));
            const ExtFileInfo& e = rec.fileInfoList[paths[f.name]];
            EXPECT_EQ(e.fileSize, f.size);
            const QList<qint64> blocks = RunBlocks(reader, rec, e);
            const qint64 blockBytes = QByteArray(fs.block).toLongLong();
            EXPECT_EQ(blocks.size(), (f.size + blockBytes - 1) / blockBytes);
            const bool sparse = QByteArray(f.name) != "dense.bin";
            EXPECT_EQ(blocks.contains(-1), sparse);
            if (QByteArray(f.name) == "lead.bin") {
                EXPECT_EQ(blocks.first(), -1);
            }
            EXPECT_EQ(fixture::Sha256(ReadRuns(reader, rec, e)), fixture::Sha256(want[f.name]));
        }
    }
}
