// Mutated copies of small real fonts either read or fail with an
// OpenTypeFontException: never a crash, an undefined operation (the
// sanitizer build runs this too) or unbounded work.
#include "services/fonts/open_type_font.h"

#include "open_type_python.h"
#include "open_type_test_fonts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

// An unreadable file gives an empty array, which the seed size check in the test then reports.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything a caller can ask of a font, each failure allowed to be only ours.
void exercise(const QByteArray &bytes, std::mt19937 &random)
{
    // Held outside the try block so the parsed faces outlive it. Refusing the whole font ends the
    // exercise here; an exception of another type escapes and fails the test.
    std::optional<OpenTypeFontFile> file;
    try {
        file = OpenTypeFontFile::parse(bytes);
    } catch (const OpenTypeFontException &) {
        return;
    }
    for (const OpenTypeFontFace &face : file->faces) {
        (void)face.info.assFontName();
        (void)face.info.displayName();
        // These include characters the seed fonts map, such as 0x6C38 and 0x1E02, and 0x1F600,
        // which lies above the 16-bit range.
        for (qint64 cp : {0x20, 0x41, 0x56, 0x57, 0x61, 0x67, 0x25, 0xC1, 0x1E02, 0x6C38, 0x3042, 0x6F22, 0x611B, 0x1F600}) {
            try {
                const OpenTypeGlyphMetrics &m = face.metricsForCodePoint(cp);
                // A corrupt number has to surface as an exception; NaN or infinity in a returned
                // metric counts as a failure.
                EXPECT_TRUE(std::isfinite(m.xMin) && std::isfinite(m.xMax) && std::isfinite(m.rightSideBearing));
            } catch (const OpenTypeFontException &) {
            }
        }
        // Valid ids run from 0 to numGlyphs - 1, so the range -2 to numGlyphs + 2 also asks for
        // ids just outside both ends.
        for (int i = 0; i < 8; ++i) {
            try {
                face.metricsForGlyph(std::uniform_int_distribution<int>(-2, face.numGlyphs + 2)(random));
            } catch (const OpenTypeFontException &) {
            }
        }
        try {
            const QByteArray copy = face.buildStandaloneFont();
            // The copy never outgrows its source by more than its own directory and padding.
            EXPECT_LE(copy.size(), bytes.size() + 12 + 19 * 65535);
        } catch (const OpenTypeFontException &) {
        }
    }
}

// Takes the bytes by value, so the caller's seed stays intact for the next round.
QByteArray mutate(QByteArray bytes, std::mt19937 &random)
{
    // Picks an offset where width bytes still fit: 0 to 96 for width 4 in 100 bytes. It reads the
    // current size, so it follows earlier truncations, and falls back to 0 when width exceeds the
    // size.
    const auto at = [&](qsizetype width) {
        return std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(0, bytes.size() - width))(random);
    };
    static const std::uint32_t interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                                0x80000000u, 0xFFFFFFFFu};
    const int edits = std::uniform_int_distribution<int>(1, 6)(random);
    // Truncation can leave a single byte, and at() would still return 0 for a four-byte write, so
    // editing stops below four bytes.
    for (int e = 0; e < edits && bytes.size() >= 4; ++e) {
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: bytes[at(1)] = char(random()); break;
        case 1: bytes[at(1)] ^= char(1 << (random() % 8)); break;
        case 2: testfont::setU16(bytes, at(2), int(interesting[random() % std::size(interesting)] & 0xFFFF)); break;
        case 3: testfont::setU32(bytes, at(4), interesting[random() % std::size(interesting)]); break;
        // Keeps between 1 byte and the full length, never zero bytes.
        case 4: bytes.truncate(at(1) + 1); break;
        default: {
            // Copy a run of bytes over another place (shifts offsets and counts around).
            const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 64)(random);
            // The run may be longer than the data; mid() then cuts it short and the loop stops at
            // the end. Copying it out first keeps overlapping ranges from feeding on their own
            // output.
            const qsizetype from = at(length), to = at(length);
            const QByteArray run = bytes.mid(from, length);
            for (qsizetype i = 0; i < run.size() && to + i < bytes.size(); ++i)
                bytes[to + i] = run[i];
            break;
        }
        }
    }
    return bytes;
}

} // namespace

TEST(OpenTypeMutation, MutatedFontsReadOrFailCleanly)
{
    QTemporaryDir dir;
    const QString trueType = dir.filePath(QStringLiteral("dejavu-subset.ttf"));
    const QString cff = dir.filePath(QStringLiteral("noto-subset.otf"));
    const QString cff2 = dir.filePath(QStringLiteral("probe-cff2.otf"));
    const QString accents = dir.filePath(QStringLiteral("probe-accents.otf"));
    testfont::runPython(QString::fromUtf8(testfont::kSubsetBuilder), {trueType, cff});
    testfont::runPython(QString::fromUtf8(testfont::kCff2Builder), {cff2});
    testfont::runPython(QString::fromUtf8(testfont::kCffAccentBuilder), {accents});
    std::vector<QByteArray> seeds{readAll(trueType), readAll(cff), readAll(cff2), readAll(accents),
                                  testfont::sfnt(testfont::trueTypeTables()),
                                  testfont::collection({testfont::trueTypeTables(), testfont::trueTypeTables()})};
    for (const QByteArray &seed : seeds) {
        // Also catches a builder script that failed and left no file behind.
        ASSERT_GT(seed.size(), 100);
        // The seeds themselves measure without failure.
        const OpenTypeFontFile file = OpenTypeFontFile::parse(seed);
        EXPECT_TRUE(file.faceAt(0).metricsForCodePoint('A').hasOutline);
    }
    // The fixed seed repeats the same mutations on each run with the same standard library.
    // mutate() and exercise() draw from this one generator, so an added draw in either changes
    // every later case.
    std::mt19937 random(20261218);
    for (const QByteArray &seed : seeds) {
        for (int i = 0; i < 4000; ++i) {
            exercise(mutate(seed, random), random);
            if (HasFailure())
                return;
        }
    }
}
