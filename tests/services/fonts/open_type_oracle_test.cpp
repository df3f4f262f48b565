// Glyph metrics of real fonts against independent oracles: FreeType for
// glyph ids, advances and exact CFF outline extents, fontTools for the stored
// TrueType glyph headers and for a CFF2 font it builds.
#include "services/fonts/open_type_font.h"

#include "open_type_python.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_ADVANCES_H

#include <cmath>
#include <map>
#include <optional>

namespace {

// The font tests read these installed files directly; a missing one fails the test instead of
// skipping it.
const char *kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char *kNotoSerifCjkBold = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc";

// Returns an empty array when the file cannot be opened, so callers assert on the result before
// parsing it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// One line of the script's output. Without a header, xMin and xMax stay 0 and carry no meaning, so
// hasHeader must be checked first.
struct StoredGlyph {
    int lsb = 0;
    bool hasHeader = false;
    int xMin = 0;
    int xMax = 0;
};

// gid -> left side bearing and the glyph header's xMin/xMax as stored.
std::map<int, StoredGlyph> storedTrueTypeGlyphs(const QString &path)
{
    // Prints three fields for a glyph without contours and four otherwise. Composite glyphs have a
    // negative contour count, so they take the branch with stored bounds too.
    const QString script = QStringLiteral(R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1], lazy=True)
glyf = f['glyf']; hmtx = f['hmtx']
for gid, name in enumerate(f.getGlyphOrder()):
    g = glyf[name]
    lsb = hmtx[name][1]
    if g.numberOfContours == 0:
        print(gid, lsb, '-')
    else:
        print(gid, lsb, g.xMin, g.xMax)
)");
    std::map<int, StoredGlyph> result;
    const QString out = testfont::runPython(script, {path});
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        StoredGlyph g;
        g.lsb = parts.value(1).toInt();
        // The field count tells the cases apart: "3 0 -" has no header, while "36 16 16 1384"
        // gives a bearing of 16 and bounds 16 to 1384.
        if (parts.size() == 4) {
            g.hasHeader = true;
            g.xMin = parts[2].toInt();
            g.xMax = parts[3].toInt();
        }
        result[parts[0].toInt()] = g;
    }
    return result;
}

// Owns one FreeType library and one face opened from memory. face() is null when the font could
// not be opened, which callers assert on before use.
class FreeTypeFace {
public:
    FreeTypeFace(const QByteArray &bytes, int index) : _bytes(bytes)
    {
        FT_Init_FreeType(&_library);
        // FreeType reads from this buffer for as long as the face is open and does not copy it, so
        // the _bytes member has to keep the data alive.
        if (FT_New_Memory_Face(_library, reinterpret_cast<const FT_Byte *>(_bytes.constData()), FT_Long(_bytes.size()),
                               index, &_face) != 0)
            _face = nullptr;
    }
    ~FreeTypeFace()
    {
        // The face goes before the library that owns it. The _bytes member is destroyed only after
        // this body, so the data outlasts both.
        if (_face)
            FT_Done_Face(_face);
        FT_Done_FreeType(_library);
    }
    FT_Face face() const { return _face; }

private:
    QByteArray _bytes;
    FT_Library _library = nullptr;
    FT_Face _face = nullptr;
};

// Every mapped code point: the same glyph as FreeType (our cache hands out one
// metrics object per glyph, so the same object means the same glyph id) and
// FreeType's unscaled advance.
void expectSameGlyphsAndAdvances(const OpenTypeFontFace &face, FT_Face ft, std::vector<std::pair<FT_ULong, FT_UInt>> &mapped)
{
    // A glyph index of 0 marks the end of the character map. The loop tests the index and not the
    // code point, because 0 can itself be a mapped code point.
    FT_UInt gid = 0;
    for (FT_ULong cp = FT_Get_First_Char(ft, &gid); gid != 0; cp = FT_Get_Next_Char(ft, cp, &gid))
        mapped.emplace_back(cp, gid);
    // Keeps an empty or barely read character map from passing with nothing compared. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_GT(mapped.size(), 1000u);
    int failures = 0;
    for (const auto &[cp, g] : mapped) {
        const OpenTypeGlyphMetrics &byCode = face.metricsForCodePoint(qint64(cp));
        const OpenTypeGlyphMetrics &byGlyph = face.metricsForGlyph(g);
        FT_Fixed advance = 0;
        // With FT_LOAD_NO_SCALE the advance is in font units, so it compares directly with
        // advanceWidth.
        ASSERT_EQ(FT_Get_Advance(ft, g, FT_LOAD_NO_SCALE, &advance), 0);
        if (&byCode != &byGlyph || byGlyph.advanceWidth != double(advance)) {
            // Prints at most nine mismatches, while the final check on the count still fails for
            // any number of them.
            if (++failures < 10)
                ADD_FAILURE() << "U+" << std::hex << cp << std::dec << " glyph " << g << " advance " << advance
                              << " ours " << byCode.advanceWidth;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The reader and FreeType share the bytes, but the fontTools script opens the path itself and
// passes no font number. The path must therefore name a real file holding a single font, not a
// collection.
void expectTrueTypeMatchesStoredHeaders(const QString &path, int faceIndex)
{
    const QByteArray bytes = readAll(path);
    ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
    const OpenTypeFontFile file = OpenTypeFontFile::parse(bytes);
    const OpenTypeFontFace &face = file.faceAt(faceIndex);
    FreeTypeFace ft(bytes, faceIndex);
    ASSERT_TRUE(ft.face());
    std::vector<std::pair<FT_ULong, FT_UInt>> mapped;
    expectSameGlyphsAndAdvances(face, ft.face(), mapped);

    const auto stored = storedTrueTypeGlyphs(path);
    // Covers every glyph id, including those no code point reaches. The equal count rules out
    // script output that was cut short or empty.
    ASSERT_EQ(int(stored.size()), face.numGlyphs);
    int failures = 0;
    for (const auto &[gid, g] : stored) {
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(gid);
        // With a header, the extents must equal the stored ones, and a box of zero width counts as
        // no outline. Without one, both extents collapse onto the left side bearing. The right
        // bearing is what remains of the advance: advance 1000, bearing 50 and extents 50 to 950
        // leave 1000 - 50 - 900 = 50. The values are whole font units, so exact comparison is
        // sound.
        const bool ok = m.leftSideBearing == g.lsb
            && (g.hasHeader ? (m.xMin == g.xMin && m.xMax == g.xMax && m.hasOutline == (g.xMax > g.xMin))
                            : (m.xMin == g.lsb && m.xMax == g.lsb && !m.hasOutline))
            && m.rightSideBearing == m.advanceWidth - m.leftSideBearing - std::max(0.0, m.xMax - m.xMin) * (g.hasHeader ? 1 : 0);
        if (!ok && ++failures < 10)
            ADD_FAILURE() << "glyph " << gid << " ours " << m.leftSideBearing << " " << m.xMin << " " << m.xMax
                          << " stored " << g.lsb << " " << g.xMin << " " << g.xMax;
    }
    EXPECT_EQ(failures, 0);
}

// Exact bounds (fontTools' BoundsPen) of some glyphs: gid -> (xMin, xMax), or none for no ink.
std::map<int, std::optional<std::pair<double, double>>> exactCffBounds(const QStringList &args)
{
    // Expects the path, the face index and then the glyph ids. %r prints a float with enough
    // digits to read back as the same double, which the 1e-9 tolerance in the caller relies on.
    const QString script = QStringLiteral(R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.boundsPen import BoundsPen
f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)
gs = f.getGlyphSet(); order = f.getGlyphOrder()
for gid in map(int, sys.argv[3:]):
    pen = BoundsPen(gs)
    gs[order[gid]].draw(pen)
    print(gid, '-' if pen.bounds is None else '%r %r' % (pen.bounds[0], pen.bounds[2]))
)");
    std::map<int, std::optional<std::pair<double, double>>> result;
    for (const QString &line : testfont::runPython(script, args).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        // A glyph without ink is stored as an empty optional instead of being left out, so the
        // caller can tell it from a glyph the script never reported.
        if (parts.size() == 3)
            result[parts[0].toInt()] = std::make_pair(parts[1].toDouble(), parts[2].toDouble());
        else
            result[parts[0].toInt()] = std::nullopt;
    }
    return result;
}

// CFF extents against FreeType's exact outline box.
void expectCffMatchesFreeType(const QString &path, int faceIndex)
{
    const QByteArray bytes = readAll(path);
    ASSERT_FALSE(bytes.isEmpty()) << path.toStdString() << " (install fonts-noto-cjk)";
    const OpenTypeFontFile file = OpenTypeFontFile::parse(bytes);
    const OpenTypeFontFace &face = file.faceAt(faceIndex);
    // The OTTO signature confirms that this face has CFF outlines, which the rest of the
    // comparison assumes.
    EXPECT_EQ(face.sfntVersion, QStringLiteral("OTTO"));
    EXPECT_EQ(face.standaloneExtension(), QStringLiteral(".otf"));
    FreeTypeFace ft(bytes, faceIndex);
    ASSERT_TRUE(ft.face());
    std::vector<std::pair<FT_ULong, FT_UInt>> mapped;
    expectSameGlyphsAndAdvances(face, ft.face(), mapped);

    // Sixteen pixels per font unit: FreeType's box is exact to 1/64 pixel, so
    // its own rounding stays far below the tolerance of 1/64 font unit.
    constexpr int kScale = 16;
    // A width of 0 means the same as the height. For 1000 units per em this asks for 16000 pixels,
    // so one font unit spans 16 pixels, or 1024 of FreeType's 1/64 pixel steps.
    ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face(), 0, FT_UInt(face.unitsPerEm * kScale)), 0);
    int failures = 0;
    // Counts the glyphs with outlines, so that a run of blank glyphs cannot pass for a real
    // comparison.
    int inked = 0;
    std::vector<int> disputed;
    for (const auto &[cp, g] : mapped) {
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(g);
        // Hinting would move points off their designed places, and an embedded bitmap would come
        // back in place of an outline.
        ASSERT_EQ(FT_Load_Glyph(ft.face(), g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        // Refers into the face's single glyph slot, which the next FT_Load_Glyph overwrites, so it
        // is used only within this iteration.
        const FT_Outline &outline = ft.face()->glyph->outline;
        bool ok = true;
        double ftMin = 0, ftMax = 0;
        if (outline.n_points == 0) {
            ok = !m.hasOutline && m.xMin == m.leftSideBearing && m.xMax == m.leftSideBearing;
        } else {
            FT_BBox box;
            // Measures the curves themselves and not their control points, which may lie outside
            // the ink. The cast is needed because the function takes a non-const pointer.
            FT_Outline_Get_BBox(const_cast<FT_Outline *>(&outline), &box);
            // Converts back to font units by dividing by 1024: a box edge at 51200 is 50 units.
            ftMin = box.xMin / (64.0 * kScale);
            ftMax = box.xMax / (64.0 * kScale);
            ok = std::fabs(m.xMin - ftMin) <= 1.0 / 64 + 1e-9 && std::fabs(m.xMax - ftMax) <= 1.0 / 64 + 1e-9;
            ++inked;
        }
        // A mismatch is not a failure yet; it only sends the glyph to the second oracle below. A
        // glyph mapped from several code points can appear here more than once.
        if (!ok)
            disputed.push_back(int(g));
    }
    EXPECT_GT(inked, 1000);

    // A few glyphs of the Noto Serif CJK faces come out narrower in FreeType
    // than their own on-curve points; fontTools' exact bounds settle those.
    if (disputed.empty())
        return;
    // The order matches the script's arguments. All disputed glyphs go into one run, which saves
    // starting Python and opening the font for each.
    QStringList args{path, QString::number(faceIndex)};
    for (int g : disputed)
        args << QString::number(g);
    const auto exact = exactCffBounds(args);
    for (int g : disputed) {
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(g);
        const auto it = exact.find(g);
        // Reached when the script failed or skipped a glyph; without it the next lines would read
        // through the end iterator.
        ASSERT_NE(it, exact.end()) << g;
        // fontTools has the last word, and far more strictly than the 1/64 unit allowed above.
        // Where it finds no ink, the reader must report no outline.
        const bool ok = it->second
            ? std::fabs(m.xMin - it->second->first) <= 1e-9 && std::fabs(m.xMax - it->second->second) <= 1e-9
            : !m.hasOutline;
        if (!ok && ++failures < 10)
            ADD_FAILURE() << "glyph " << g << " ours " << m.xMin << ".." << m.xMax;
    }
    EXPECT_EQ(failures, 0);
}

} // namespace

TEST(OpenTypeOracle, DejaVuSansTrueTypeMatchesFreeTypeAndStoredHeaders)
{
    expectTrueTypeMatchesStoredHeaders(QString::fromLatin1(kDejaVuSans), 0);
}

TEST(OpenTypeOracle, BuiltInFontMatchesFreeTypeAndStoredHeaders)
{
    // The built-in font is a Qt resource, and Python cannot open a path starting with ":/". The
    // copy gives it a real file, which disappears with the directory when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("builtin.ttf"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"), path));
    expectTrueTypeMatchesStoredHeaders(path, 0);
}

TEST(OpenTypeOracle, NotoSansCjkCollectionFace0CffMatchesFreeType)
{
    expectCffMatchesFreeType(QString::fromLatin1(kNotoSansCjk), 0);
}

TEST(OpenTypeOracle, NotoSerifCjkBoldFaceCffMatchesFreeType)
{
    // A face index other than 0 checks that the reader and FreeType pick the same member of the
    // collection.
    expectCffMatchesFreeType(QString::fromLatin1(kNotoSerifCjkBold), 3);
}

namespace {


} // namespace

TEST(OpenTypeOracle, VariableCff2FontAtTheDefaultInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe-cff2.otf"));
    // The builder writes the font and prints the expected bounds in one run, so the font and its
    // expectations cannot drift apart.
    const QString out = testfont::runPython(QString::fromUtf8(testfont::kCff2Builder), {path});
    const QByteArray bytes = readAll(path);
    ASSERT_FALSE(bytes.isEmpty());
    const OpenTypeFontFile file = OpenTypeFontFile::parse(bytes);
    const OpenTypeFontFace &face = file.faceAt(0);
    EXPECT_EQ(face.info.familyName, QStringLiteral("Cff2Probe"));
    // The style name joins the family name here, as the builder names the font Cff2Probe with the
    // style Bold.
    EXPECT_EQ(face.info.assFontName(), QStringLiteral("Cff2Probe Bold"));
    int glyphs = 0;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(parts[0].toInt());
        ++glyphs;
        // Two fields mean the script printed a dash, as it does for the space, whose charstring is
        // empty.
        if (parts.size() == 2) {
            EXPECT_FALSE(m.hasOutline) << line.toStdString();
            continue;
        }
        EXPECT_NEAR(m.xMin, parts[1].toDouble(), 1e-9) << line.toStdString();
        EXPECT_NEAR(m.xMax, parts[2].toDouble(), 1e-9) << line.toStdString();
    }
    // The loop body never runs on empty output, so the count makes sure each glyph was compared.
    EXPECT_EQ(glyphs, face.numGlyphs);
    // 'A' keeps its line (100 + 80 = 180) and 'B' runs its local subroutine.
    EXPECT_EQ(face.metricsForCodePoint('A').xMax, 180);
    // The move and the curve's blended defaults give 10 + 7 + 0 + 300 = 317 at the curve's far
    // end. The operand -107 plus the bias of 107 selects subroutine 0, whose line adds 40: 357.
    EXPECT_EQ(face.metricsForCodePoint('B').xMax, 357);

    // Its standalone copy keeps the CFF2 outlines.
    const OpenTypeFontFace copy = OpenTypeFontFile::parse(face.buildStandaloneFont()).faceAt(0);
    EXPECT_EQ(copy.standaloneExtension(), QStringLiteral(".otf"));
    // The second line of 'A' runs 200 to the left from 180 and ends at -20, left of the origin.
    EXPECT_EQ(copy.metricsForCodePoint('A').xMin, -20);
}

// Accented glyphs written as endchar with the seac operands cover both their
// base and their accent, as in FreeType and fontTools.
TEST(OpenTypeOracle, AccentedCffGlyphsComposeBaseAndAccent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe-accents.otf"));
    const QString out = testfont::runPython(QString::fromUtf8(testfont::kCffAccentBuilder), {path});
    const QByteArray bytes = readAll(path);
    ASSERT_FALSE(bytes.isEmpty());
    const OpenTypeFontFile file = OpenTypeFontFile::parse(bytes);
    const OpenTypeFontFace &face = file.faceAt(0);
    FreeTypeFace ft(bytes, 0);
    ASSERT_TRUE(ft.face());
    int glyphs = 0;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        // Each glyph of this font has ink, so a line reading "missing" or a dash has only two
        // fields and stops the test here.
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const int gid = parts[0].toInt();
        ++glyphs;
        const OpenTypeGlyphMetrics &m = face.metricsForGlyph(gid);
        EXPECT_TRUE(m.hasOutline) << line.toStdString();
        EXPECT_DOUBLE_EQ(m.xMin, parts[1].toDouble()) << line.toStdString();
        EXPECT_DOUBLE_EQ(m.xMax, parts[2].toDouble()) << line.toStdString();
        // FT_LOAD_NO_SCALE keeps the outline in font units, so the box below needs no conversion
        // before it is compared.
        const FT_Error loaded = FT_Load_Glyph(ft.face(), FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        // Adieresis names an accent the font lacks: FreeType refuses the
        // glyph, fontTools (and we) draw the base alone.
        if (gid == 6) {
            EXPECT_NE(loaded, 0);
            continue;
        }
        ASSERT_EQ(loaded, 0) << gid;
        FT_BBox box;
        FT_Outline_Get_BBox(&ft.face()->glyph->outline, &box);
        EXPECT_EQ(m.xMin, double(box.xMin)) << "FreeType, glyph " << gid;
        EXPECT_EQ(m.xMax, double(box.xMax)) << "FreeType, glyph " << gid;
    }
    EXPECT_EQ(glyphs, face.numGlyphs);
    // Aacute: 'A' from 20 to 580 and the acute (100 to 320) moved by 300.
    const OpenTypeGlyphMetrics &aacute = face.metricsForCodePoint(0xC1);
    // The base gives the left edge. The moved accent spans 100 + 300 = 400 to 320 + 300 = 620,
    // passing the base's 580, so it gives the right edge.
    EXPECT_EQ(aacute.xMin, 20);
    EXPECT_EQ(aacute.xMax, 620);
}

// The standalone copy of a face opens in FreeType as one face with the same
// family and advances, and fontTools reads it without complaint.
TEST(OpenTypeOracle, StandaloneCopiesOpenInFreeTypeAndFontTools)
{
    struct Source {
        QString path;
        int face;
    };
    QTemporaryDir dir;
    // One plain font file and one member of a collection, whose tables have to be gathered into a
    // file of their own.
    for (const Source &source : {Source{QString::fromLatin1(kDejaVuSans), 0}, Source{QString::fromLatin1(kNotoSansCjk), 1}}) {
        const QByteArray bytes = readAll(source.path);
        ASSERT_FALSE(bytes.isEmpty());
        const OpenTypeFontFile parsed = OpenTypeFontFile::parse(bytes);
        const OpenTypeFontFace &face = parsed.faceAt(source.face);
        const QByteArray copy = face.buildStandaloneFont();

        // Adds the file up as big-endian 32-bit words, wrapping modulo 2^32 as sfnt checksums do.
        // The cast to std::uint8_t keeps bytes of 0x80 and above from being sign-extended.
        std::uint32_t sum = 0;
        for (qsizetype i = 0; i + 3 < copy.size(); i += 4)
            sum += (std::uint32_t(std::uint8_t(copy[i])) << 24) | (std::uint32_t(std::uint8_t(copy[i + 1])) << 16)
                | (std::uint32_t(std::uint8_t(copy[i + 2])) << 8) | std::uint8_t(copy[i + 3]);
        // The loop above skips a trailing partial word, so the sum covers the whole file only if
        // the size is a multiple of four.
        EXPECT_EQ(copy.size() % 4, 0);
        // The sfnt format sets the adjustment field in the head table so that a complete font sums
        // to this constant. A wrong byte, offset or padding in the copy would normally change it.
        EXPECT_EQ(sum, 0xB1B0AFBAu);

        FreeTypeFace original(bytes, source.face);
        // The copy holds one font, so its index is 0 whatever index the face had in its source.
        FreeTypeFace standalone(copy, 0);
        ASSERT_TRUE(original.face() && standalone.face());
        EXPECT_EQ(standalone.face()->num_faces, 1);
        EXPECT_STREQ(standalone.face()->family_name, original.face()->family_name);
        EXPECT_EQ(standalone.face()->num_glyphs, original.face()->num_glyphs);
        // Samples every seventh glyph (0, 7, 14 and so on) to keep large fonts quick. The equal
        // glyph counts checked above keep each id valid in both faces.
        for (FT_UInt g = 0; g < FT_UInt(standalone.face()->num_glyphs); g += 7) {
            FT_Fixed a = 0, b = 0;
            FT_Get_Advance(original.face(), g, FT_LOAD_NO_SCALE, &a);
            FT_Get_Advance(standalone.face(), g, FT_LOAD_NO_SCALE, &b);
            ASSERT_EQ(a, b) << g;
        }

        // The face index keeps the two copies apart in the shared directory.
        const QString path = dir.filePath(QStringLiteral("copy%1%2").arg(source.face).arg(face.standaloneExtension()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(copy);
        // Closing flushes the buffered bytes to disk before Python opens the file.
        file.close();
        const QString names = testfont::runPython(QStringLiteral(R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
print(f['name'].getDebugName(1), len(f.getGlyphOrder()), f['head'].unitsPerEm)
)"),
                                        {path});
        // trimmed() drops the newline that print adds. If fontTools cannot read the copy,
        // runPython records a failure and returns an empty string, so this comparison fails as
        // well.
        EXPECT_EQ(names.trimmed(),
                  QStringLiteral("%1 %2 %3")
                      .arg(QString::fromUtf8(original.face()->family_name))
                      .arg(face.numGlyphs)
                      .arg(face.unitsPerEm));
    }
}
