// Builds 1,024-byte MFT records byte by byte for the table tests and the
// fuzz seeds: header, attributes, end marker, update-sequence protection.
#pragma once

#include "fs/ntfs/NtfsTypes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class RecordBuilder {
public:
    explicit RecordBuilder(quint32 number, quint8 flags = 1, quint64 baseRef = 0);

    RecordBuilder& standardInformation(quint64 create, quint64 modify, quint64 access, quint32 dos);
    RecordBuilder& fileName(quint32 parent, const QString& name, quint8 nameSpace = 1);
    RecordBuilder& volumeName(const QString& name);
    RecordBuilder& residentData(const QByteArray& value, const QString& streamName = {});
    RecordBuilder& nonResidentData(const QByteArray& runList, quint64 realSize, quint64 startVcn = 0,
                                   quint16 attrFlags = 0, qint64 compressedSize = -1);
    RecordBuilder& residentAttributeList(const QByteArray& entries);
    RecordBuilder& nonResidentAttributeList(const QByteArray& runList, quint64 realSize);
    RecordBuilder& indexAllocation(const QByteArray& runList);
    RecordBuilder& raw(const QByteArray& attribute);  // a whole attribute as given

    // The finished record: end marker, sequence number in both sector tails.
    QByteArray bytes(quint16 sequence = 0x0005) const;
    // The same record with the short header of NTFS 3.0: the update sequence
    // array at 0x2A, the attributes from 0x30, no record number.
    QByteArray shortHeaderBytes(quint16 sequence = 0x0005) const;

    // One attribute-list entry.
    static QByteArray ListEntry(quint32 type, quint64 reference, const QString& name = {}, quint64 startVcn = 0);

private:
    RecordBuilder& resident(quint32 type, const QByteArray& value, const QString& name = {});
    RecordBuilder& nonResident(quint32 type, const QByteArray& runList, quint64 realSize, quint64 startVcn,
                               quint16 attrFlags, qint64 compressedSize, const QString& name = {});
    QByteArray m_rec;
    int m_at = 0x38;
};
