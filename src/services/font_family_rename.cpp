#include "services/font_family_rename.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

struct TableRecord {
    quint32 tag = 0;
    QByteArray data;
};

quint32 readU32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void appendU32(QByteArray &out, quint32 value)
{
    appendU16(out, quint16(value >> 16));
    appendU16(out, quint16(value & 0xFFFF));
}

quint32 tableChecksum(const QByteArray &data)
{
    quint32 sum = 0;
    const qsizetype padded = (data.size() + 3) & ~qsizetype(3);
    for (qsizetype i = 0; i < padded; i += 4) {
        quint32 word = 0;
        for (int b = 0; b < 4; ++b)
            word = (word << 8) | (i + b < data.size() ? quint8(data[i + b]) : 0);
        sum += word;
    }
    return sum;
}

constexpr quint32 tag(const char (&name)[5])
{
    return (quint32(quint8(name[0])) << 24) | (quint32(quint8(name[1])) << 16) | (quint32(quint8(name[2])) << 8)
        | quint32(quint8(name[3]));
}

// A naming table with Windows Unicode records only.
QByteArray namingTable(const QString &family)
{
    QString postScript;
    for (QChar c : family) {
        if (c.unicode() > 32 && c.unicode() < 127 && !QStringLiteral("[](){}<>/%").contains(c))
            postScript += c;
    }
    if (postScript.isEmpty())
        postScript = QStringLiteral("Font");
    const std::vector<std::pair<quint16, QString>> names = {
        {1, family}, {2, QStringLiteral("Regular")}, {3, family}, {4, family}, {6, postScript},
    };
    QByteArray storage;
    QByteArray records;
    for (const auto &[id, text] : names) {
        QByteArray utf16;
        for (QChar c : text)
            appendU16(utf16, c.unicode());
        appendU16(records, 3);      // Windows
        appendU16(records, 1);      // Unicode BMP
        appendU16(records, 0x0409); // English (United States)
        appendU16(records, id);
        appendU16(records, quint16(utf16.size()));
        appendU16(records, quint16(storage.size()));
        storage += utf16;
    }
    QByteArray table;
    appendU16(table, 0);
    appendU16(table, quint16(names.size()));
    appendU16(table, quint16(6 + records.size()));
    return table + records + storage;
}

} // namespace

std::optional<QByteArray> fontWithFamilyName(const QByteArray &font, const QString &family)
{
    if (font.size() < 12 || family.isEmpty() || family.size() > 200)
        return std::nullopt;
    const quint32 version = readU32(font, 0);
    if (version != 0x00010000 && version != tag("OTTO") && version != tag("true"))
        return std::nullopt;
    const quint16 count = readU16(font, 4);
    if (count == 0 || 12 + qsizetype(count) * 16 > font.size())
        return std::nullopt;

    std::vector<TableRecord> tables;
    bool hasName = false;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype at = 12 + qsizetype(i) * 16;
        const quint32 tableTag = readU32(font, at);
        const quint32 offset = readU32(font, at + 8);
        const quint32 length = readU32(font, at + 12);
        if (qsizetype(offset) > font.size() || qsizetype(length) > font.size() - qsizetype(offset))
            return std::nullopt;
        TableRecord record{tableTag, font.mid(offset, length)};
        if (tableTag == tag("head") && record.data.size() >= 12) {
            // The whole-file adjustment is recomputed below; its checksum
            // counts it as zero.
            record.data.replace(8, 4, QByteArray(4, '\0'));
        }
        if (tableTag == tag("name")) {
            record.data = namingTable(family);
            hasName = true;
        }
        tables.push_back(std::move(record));
    }
    if (!hasName)
        tables.push_back(TableRecord{tag("name"), namingTable(family)});
    std::stable_sort(tables.begin(), tables.end(), [](const TableRecord &a, const TableRecord &b) { return a.tag < b.tag; });

    const auto n = quint16(tables.size());
    quint16 power = 1;
    quint16 selector = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++selector;
    }
    QByteArray out;
    appendU32(out, version);
    appendU16(out, n);
    appendU16(out, quint16(power * 16));
    appendU16(out, selector);
    appendU16(out, quint16(n * 16 - power * 16));
    quint32 offset = 12 + quint32(n) * 16;
    QByteArray body;
    for (const TableRecord &table : tables) {
        appendU32(out, table.tag);
        appendU32(out, tableChecksum(table.data));
        appendU32(out, offset);
        appendU32(out, quint32(table.data.size()));
        body += table.data;
        while (body.size() % 4 != 0)
            body.append('\0');
        offset = 12 + quint32(n) * 16 + quint32(body.size());
    }
    QByteArray result = out + body;
    // head.checkSumAdjustment makes the whole file sum to 0xB1B0AFBA.
    quint32 headOffset = 12 + quint32(n) * 16;
    for (const TableRecord &table : tables) {
        if (table.tag == tag("head") && table.data.size() >= 12) {
            const quint32 adjustment = 0xB1B0AFBAu - tableChecksum(result);
            QByteArray word;
            appendU32(word, adjustment);
            result.replace(qsizetype(headOffset) + 8, 4, word);
            break;
        }
        headOffset += quint32((table.data.size() + 3) & ~qsizetype(3));
    }
    return result;
}
