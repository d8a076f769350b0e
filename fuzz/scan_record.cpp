// Scan-record parser: both kinds, as the bytes come and behind each identity
// line (so the fuzzer reaches the lines after it), with and without a disk size.
#include "record/RecordParse.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    static const QByteArray simpleId = record::ToRecordBytes(record::SimpleIdentityTag() + QStringLiteral("D\n"));
    static const QByteArray fullId = record::ToRecordBytes(record::FullIdentityTag() + QStringLiteral("D\n"));
    record::ParseOptions sized;
    sized.diskSectors = 1 << 22;
    for (const record::RecordKind kind : {record::RecordKind::Simple, record::RecordKind::Full}) {
        record::parse(bytes, kind);
        const QByteArray& id = kind == record::RecordKind::Full ? fullId : simpleId;
        const record::RecordContent c = record::parse(id + bytes, kind, sized);
        (void)c.ok();
        record::parse(id + bytes + '\n', kind);
    }
    (void)record::RecordKindOf(bytes);
    return 0;
}
