#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace escape_pod_fixtures {

// The pod re-written the way other tools do when they re-zip: a ZIP64 end
// record claiming `count` entries and its locator before the end record,
// whose two entry counts then say 0xFFFF.
inline QByteArray zip64Form(QByteArray bytes, quint64 count)
{
    const auto put = [](QByteArray &b, qsizetype at, quint64 value, int size) {
        for (int i = 0; i < size; ++i)
            b[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    const auto get32 = [](const QByteArray &b, qsizetype at) {
        quint32 value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | quint8(b[at + i]);
        return value;
    };
    const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    QByteArray record("PK\x06\x06", 4);
    record.append(QByteArray(52, '\0'));
    put(record, 4, 44, 8);     // size of the rest of the record
    put(record, 12, 45, 2);    // version made by
    put(record, 14, 45, 2);    // version needed
    put(record, 24, count, 8); // entries on this disk
    put(record, 32, count, 8); // entries in all
    put(record, 40, get32(bytes, eocd + 12), 8);
    put(record, 48, get32(bytes, eocd + 16), 8);
    QByteArray locator("PK\x06\x07", 4);
    locator.append(QByteArray(16, '\0'));
    put(locator, 8, quint64(eocd), 8);
    put(locator, 16, 1, 4); // disks in all
    put(bytes, eocd + 8, 0xFFFF, 2);
    put(bytes, eocd + 10, 0xFFFF, 2);
    bytes.insert(eocd, record + locator);
    return bytes;
}

} // namespace escape_pod_fixtures
