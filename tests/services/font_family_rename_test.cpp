/*
 * Exercises fontWithFamilyName in three ways: a real rename judged by fontTools in a separate
 * process, inputs that must be refused, and random damage to a tiny hand-built font. A rename
 * yields the complete new file as bytes, and a refusal yields an empty optional, so damaged input
 * is expected to give a result and not an exception.
 */
#include "services/font_family_rename.h"

#include "support/temp_folders.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Returns empty bytes when the resource does not open; the rename test asserts on that before
// using them.
QByteArray builtInFont()
{
    QFile file(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FontFamilyRename, FontToolsReadsTheNewNamesAndTheSameGlyphs)
{
    TempFolders folders;
    const QByteArray original = builtInFont();
    ASSERT_FALSE(original.isEmpty());
    const std::optional<QByteArray> renamed = fontWithFamilyName(original, QStringLiteral("KosugiMaru"));
    ASSERT_TRUE(renamed.has_value());
    const QString before = folders.root() + QStringLiteral("/before.ttf");
    const QString after = folders.root() + QStringLiteral("/after.ttf");
    // Each file object is destroyed at the end of its turn, which flushes and closes it, so the
    // Python process sees complete files.
    for (const auto &[path, bytes] : {std::pair{before, original}, std::pair{after, *renamed}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // fontTools checks every table's checksum (checkChecksums=2 raises on a
    // mismatch) and compares the glyph data with the original's.
    const QString script = QStringLiteral(
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "a = TTFont(sys.argv[1])\n"
        "b = TTFont(sys.argv[2], checkChecksums=2)\n"
        "n = b['name']\n"
        "print(n.getDebugName(1), n.getDebugName(2), n.getDebugName(4), n.getDebugName(6), sep='|')\n"
        "same = all(a.reader[t] == b.reader[t] for t in a.reader.keys() if t not in ('name', 'head'))\n"
        "ha, hb = a.reader['head'], b.reader['head']\n"
        "same = same and ha[:8] == hb[:8] and ha[12:] == hb[12:]\n"
        "print(same, sorted(a.reader.keys()) == sorted(b.reader.keys()))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, before, after});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "KosugiMaru|Regular|KosugiMaru|KosugiMaru\nTrue True\n");
}

TEST(FontFamilyRename, RefusesWhatIsNotASingleFace)
{
    EXPECT_FALSE(fontWithFamilyName(QByteArray(), QStringLiteral("x")));
    // The lengths are passed explicitly because the literals contain zero bytes. The padding keeps
    // this header from being refused merely for being short.
    EXPECT_FALSE(fontWithFamilyName(QByteArray("ttcf\0\1\0\0", 8) + QByteArray(64, '\0'), QStringLiteral("x")));
    // Forty bytes hold the 12-byte header, one 16-byte table record and part of the next, so the
    // directory itself is cut off.
    QByteArray truncated = builtInFont().left(40);
    EXPECT_FALSE(fontWithFamilyName(truncated, QStringLiteral("x")));
    // A table that claims to run past the end of the file.
    QByteArray header("\0\1\0\0\0\1\0\x10\0\0\0\0", 12);
    // The offset 0x1c is 28, the end of the file, and the length is 0xffffffff. Their sum wraps to
    // 27 in 32 bits, so a bounds check that adds in 32 bits would accept it.
    header += QByteArray("name\0\0\0\0\0\0\0\x1c\xff\xff\xff\xff", 16);
    EXPECT_FALSE(fontWithFamilyName(header, QStringLiteral("x")));
    EXPECT_FALSE(fontWithFamilyName(builtInFont(), QString()));
}

TEST(FontFamilyRename, DamagedFontsAreRefusedOrRenamedWithoutReadingPastTheirEnd)
{
    // A bounded mutation loop over the table directory and the start of the
    // data; the sanitizer build catches any read past the buffer.
    // A small well-formed face: head, name and post tables.
    const auto u32 = [](quint32 v) {
        // Writes the value with its highest byte first, the byte order of font files.
        QByteArray b;
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((v >> shift) & 0xFF));
        return b;
    };
    const QList<std::pair<QByteArray, QByteArray>> tables = {
        {"head", QByteArray(54, '\1')}, {"name", QByteArray(18, '\0')}, {"post", QByteArray(32, '\2')}};
    QByteArray original = u32(0x00010000) + QByteArray("\0\3\0\x20\0\1\0\x10", 8);
    quint32 offset = 12 + 16 * 3;
    QByteArray body;
    // Data starts at 12 + 48 = 60 and is padded to four bytes, so 54 bytes of head put name at 116
    // and its 18 bytes put post at 136. The recorded size excludes the padding. Checksums stay 0,
    // which the function accepts in its input.
    for (const auto &[name, data] : tables) {
        original += name + u32(0) + u32(offset) + u32(quint32(data.size()));
        body += data;
        while (body.size() % 4)
            body.append('\0');
        offset = 12 + 16 * 3 + quint32(body.size());
    }
    original += body;
    ASSERT_TRUE(fontWithFamilyName(original, QStringLiteral("X")).has_value());
    // A fixed seed makes each run repeat the same mutations, so a failing round can be reproduced.
    quint32 seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Drops the low bits, which repeat after short cycles in this kind of generator.
        return seed >> 8;
    };
    int renamed = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = original;
        const int flips = 1 + int(next() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[qsizetype(next() % quint32(bytes.size()))] = char(next());
        if (next() % 4 == 0)
            bytes.truncate(qsizetype(next() % quint32(bytes.size())));
        if (const auto result = fontWithFamilyName(bytes, QStringLiteral("X")))
            renamed += result->size() >= 12;
    }
    // At least one damaged font must be accepted, or the loop would have exercised nothing but the
    // refusals.
    EXPECT_GT(renamed, 0);
}
