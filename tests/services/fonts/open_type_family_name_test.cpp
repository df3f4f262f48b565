/*
 * Checks that renaming a font's family gives a sound font file and that bad input ends in an
 * OpenTypeFontException. The inputs are the built-in font, an installed font enlarged by a Python
 * script, and tiny fonts that smallFont assembles byte by byte. Results are judged by fontTools in
 * a separate Python process, by the project's own parser, or by reading the table directory
 * directly. The remaining tests cover damaged bytes, a head table that is too short, and the
 * 16-bit limit on string offsets in the name table.
 */
#include "services/fonts/open_type_family_name.h"
#include "services/fonts/open_type_font.h"

#include "open_type_test_fonts.h"
#include "support/temp_folders.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Reads from the Qt resources linked into the test program. A failed open gives an empty array, so
// a test that needs the real font has to check for that first.
QByteArray builtInFont()
{
    QFile file(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray u32(quint32 v)
{
    QByteArray b;
    // Big-endian, as sfnt files require: 0x00010000 becomes the bytes 00 01 00 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xFF));
    return b;
}

// The caller must make sure that four bytes exist at the position. Going through quint8 keeps a
// byte such as 0xFF from being sign-extended and spoiling the higher bits.
quint32 readU32(const QByteArray &b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
        | quint8(b[at + 3]);
}

// A small TrueType font of the given tables (tag, data), in that order,
// with zero checksums.
QByteArray smallFont(const QList<std::pair<QByteArray, QByteArray>> &tables)
{
    const auto n = quint32(tables.size());
    quint32 power = 1;
    quint32 log2 = 0;
    // Finds the largest power of two that is not above the table count, which the header's search
    // fields are built from. Three tables give power 2 and log2 1, hence a search range of 32, an
    // entry selector of 1 and a range shift of 16.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray font = u32(0x00010000) + u32((n << 16) | (16 * power)) + u32((log2 << 16) | (16 * (n - power)));
    quint32 offset = 12 + 16 * n;
    QByteArray body;
    for (const auto &[name, data] : tables) {
        font += name + u32(0) + u32(offset) + u32(quint32(data.size()));
        body += data;
        // Tables start on four-byte boundaries, while the directory keeps the unpadded length.
        // With three tables the first starts at 60; if it has 54 bytes it is padded to 56 and the
        // next one starts at 116.
        while (body.size() % 4)
            body.append('\0');
        offset = 12 + 16 * n + quint32(body.size());
    }
    return font + body;
}

} // namespace

TEST(OpenTypeFamilyName, FontToolsReadsTheNewNamesAndTheSameGlyphs)
{
    TempFolders folders;
    const QByteArray original = builtInFont();
    ASSERT_FALSE(original.isEmpty());
    const QByteArray renamed = renameSfntFamily(original, QStringLiteral("KosugiMaru"));
    const QString before = folders.root() + QStringLiteral("/before.ttf");
    const QString after = folders.root() + QStringLiteral("/after.ttf");
    for (const auto &[path, bytes] : {std::pair{before, original}, std::pair{after, renamed}}) {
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
    // With -c, sys.argv[0] is "-c" itself, so the two paths arrive as argv[1] and argv[2].
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, before, after});
    // Also false when the interpreter could not be started, so a machine without it fails here and
    // not at the output comparison.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "KosugiMaru|Regular|KosugiMaru|KosugiMaru-Regular\nTrue True\n");
}

TEST(OpenTypeFamilyName, RefusesWhatIsNotASingleFace)
{
    const auto rename = [](const QByteArray &bytes) { renameSfntFamily(bytes, QStringLiteral("x")); };
    EXPECT_THROW(rename(QByteArray()), OpenTypeFontException);
    EXPECT_THROW(rename(QByteArray("ttcf\0\1\0\0", 8) + QByteArray(64, '\0')), OpenTypeFontException);
    // Forty bytes hold the header, one whole directory record and only 12 bytes of the second.
    EXPECT_THROW(rename(builtInFont().left(40)), OpenTypeFontException);
    // A table that claims to run past the end of the file.
    QByteArray header("\0\1\0\0\0\1\0\x10\0\0\0\0", 12);
    // Offset 28 is exactly the end of these 28 bytes, and the length is 0xFFFFFFFF. Added in 32
    // bits the two wrap round to 27, which would look like a valid end, so the range check must
    // not overflow.
    header += QByteArray("name\0\0\0\0\0\0\0\x1c\xff\xff\xff\xff", 16);
    EXPECT_THROW(rename(header), OpenTypeFontException);
}

TEST(OpenTypeFamilyName, DamagedFontsAreRefusedOrRenamedWithoutReadingPastTheirEnd)
{
    // A bounded mutation loop over the table directory and the start of the
    // data; the sanitizer build catches any read past the buffer.
    // A small well-formed face: head, name and post tables.
    const QByteArray original = smallFont(
        {{"head", QByteArray(54, '\1')}, {"name", QByteArray(18, '\0')}, {"post", QByteArray(32, '\2')}});
    // The unchanged font has to be accepted first; otherwise the loop would only exercise refusals
    // of an input that was bad from the start.
    ASSERT_NO_THROW(renameSfntFamily(original, QStringLiteral("X")));
    // A fixed seed makes each run try the same 3000 inputs, so a failure can be repeated. The low
    // bits of such a generator repeat quickly, which is why eight of them are shifted away.
    quint32 seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int renamed = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = original;
        const int flips = 1 + int(next() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[qsizetype(next() % quint32(bytes.size()))] = char(next());
        // About one round in four is also cut short, to any length from 0 to one below the full
        // size.
        if (next() % 4 == 0)
            bytes.truncate(qsizetype(next() % quint32(bytes.size())));
        try {
            // Adds 1 for a result that can at least hold an sfnt header. Only
            // OpenTypeFontException is caught, so any other exception type fails the test.
            renamed += renameSfntFamily(bytes, QStringLiteral("X")).size() >= 12;
        } catch (const OpenTypeFontException &) {
        }
    }
    // Without a single success the loop would never have gone through the writing half of the
    // rename.
    EXPECT_GT(renamed, 0);
}

TEST(OpenTypeFamilyName, HeadTooShortForTheAdjustmentLeavesTheOtherTablesIntact)
{
    // The checksum adjustment sits at bytes 8 to 11 of head, so a four-byte head has no room for
    // it and writing it anyway would hit the table behind. The input has no name table; the rename
    // adds one, which makes three tables out of two.
    const QByteArray renamed =
        renameSfntFamily(smallFont({{"head", QByteArray(4, '\1')}, {"post", QByteArray(32, '\2')}}), QStringLiteral("X"));
    // Directory order: head, name, post; each table's data must match its checksum.
    ASSERT_GE(renamed.size(), 12 + 3 * 16);
    for (int i = 0; i < 3; ++i) {
        const qsizetype entry = 12 + qsizetype(i) * 16;
        const QByteArray tag = renamed.mid(entry, 4);
        const QByteArray data = renamed.mid(readU32(renamed, entry + 8), readU32(renamed, entry + 12));
        if (tag == "head") {
            EXPECT_EQ(data, QByteArray(4, '\1'));
            continue;
        }
        // Table checksums count missing tail bytes as zero. The mask gives the bytes needed to
        // reach a multiple of four: 18 bytes need 2, 32 need none.
        QByteArray padded = data + QByteArray(-data.size() & 3, '\0');
        quint32 sum = 0;
        for (qsizetype at = 0; at < padded.size(); at += 4)
            sum += readU32(padded, at);
        // smallFont stored zero as the checksum of post, so its data is compared with the sum of
        // its known contents, eight words of 0x02020202. The new name table is compared with its
        // own directory entry.
        EXPECT_EQ(sum, tag == "post" ? 0x02020202u * 8 : readU32(renamed, entry + 4)) << tag.toStdString();
    }
}

TEST(OpenTypeFamilyName, IdenticalStringsAreStoredOnce)
{
    // DejaVu Sans Mono with 18 more records holding one 4.3 KB text (fontTools
    // stores it once): written one by one the strings would need more than
    // the 65,535 bytes that 16-bit offsets reach.
    TempFolders folders;
    const QString shared = folders.root() + QStringLiteral("/shared.ttf");
    const QString renamedPath = folders.root() + QStringLiteral("/renamed.ttf");
    // The text has 14 * 154 = 2156 characters, or 4312 bytes in UTF-16. Eighteen separate copies
    // would take 77,616 bytes.
    const QString build = QStringLiteral(
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf')\n"
        "for i in range(18):\n"
        "    f['name'].setName('Licence text. ' * 154, 13, 3, 1, 0x0401 + i)\n"
        "f.save(sys.argv[1])\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), build, shared});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray renamed = renameSfntFamily(readAll(shared), QStringLiteral("Mono Probe"));
    {
        // The inner scope closes the file, so buffered bytes are on disk before the script opens
        // it.
        QFile file(renamedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(renamed);
    }
    // Name IDs 1, 4, 16 and 17 are left out because the rename may change them. All other records
    // must survive with the same ids and text.
    const QString check = QStringLiteral(
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "a = TTFont(sys.argv[1]); b = TTFont(sys.argv[2], checkChecksums=2)\n"
        "names = lambda f: sorted((r.platformID, r.platEncID, r.langID, r.nameID, r.toUnicode()) for r in f['name'].names if r.nameID not in (1, 4, 16, 17))\n"
        "print(b['name'].getDebugName(1), b['name'].getDebugName(4), len([r for r in b['name'].names if r.nameID == 13 and r.langID > 0x400]), names(a) == names(b), sep='|')\n");
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), check, shared, renamedPath});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "Mono Probe|Mono Probe|18|True\n");
    EXPECT_EQ(OpenTypeFontFile::parse(renamed).faces[0].info.familyName, QStringLiteral("Mono Probe"));
}

TEST(OpenTypeFamilyName, FailsOnlyWhenAnOffsetCannotBeWritten)
{
    // Three different 30,000-byte texts at offsets 0, 30,000 and 60,000: 90 KB
    // of strings, each offset within 16 bits.
    QByteArray table;
    for (int v : {0, 3, 6 + 3 * 12})
        table += QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF));
    for (int i = 0; i < 3; ++i) {
        // One record: platform, encoding, language, name ID, length, and offset from the start of
        // the string area at byte 42.
        for (int v : {3, 1, 0x0409 + i, 13, 30000, 30000 * i})
            table += QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF));
    }
    // Different fills keep the three texts distinct, so storing equal strings once cannot shrink
    // the table.
    for (char fill : {'a', 'b', 'c'})
        table += QByteArray(30000, fill);
    const QByteArray font = smallFont(
        {{"head", testfont::head()}, {"hhea", testfont::hhea(800, -200, 1)}, {"maxp", testfont::maxp(1)}, {"name", table}});
    const QByteArray renamed = renameSfntFamily(font, QStringLiteral("X"));
    EXPECT_EQ(OpenTypeFontFile::parse(renamed).faces[0].info.familyName, QStringLiteral("X"));
    // A 12,000-byte family written in front of them pushes the last text's offset past 65,535.
    try {
        // Moved by 12,000 bytes, the text at 60,000 would start at 72,000. The rename has to
        // refuse, since a cut-off offset would silently point at other text.
        renameSfntFamily(font, QString(6000, u'F'));
        FAIL() << "a string offset beyond 16 bits was written";
    } catch (const OpenTypeFontException &e) {
        EXPECT_EQ(e.message, QStringLiteral("フォントファイルが破損しています。"));
    }
}
