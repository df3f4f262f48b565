// The font reader against FreeType on Noto Sans CJK Regular (a 10-face
// collection with CFF outlines): metrics of every mapped code point of face 0
// from a cold start, and opening every face of the collection with its names,
// from bytes in memory and from the file (the way the font service opens it).
// Goal for opening from the file: at most half FreeType's time.
#include "services/fonts/open_type_font.h"

#include <QFile>
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cstring>
#include <vector>

namespace {

// Compares OpenTypeFontFile with FreeType in three pairs: glyph metrics of face 0, opening all
// faces from memory, and opening them from the file. The memory pairs share one static copy of the
// collection, and both metrics runs walk the same list of code points, so they do equal work. Each
// run adds its results into a sum or length handed to DoNotOptimize, which keeps the compiler from
// dropping the work. If the collection can't be read, each benchmark is skipped with an error.
const char *const kCollectionPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

const QByteArray &collectionBytes()
{
    static const QByteArray bytes = [] {
        QFile file(QString::fromLatin1(kCollectionPath));
        // An unreadable file gives an empty array, which skipWithoutFont takes as the sign that
        // the font is missing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

struct FreeType {
    FreeType() { FT_Init_FreeType(&library); }
    ~FreeType() { FT_Done_FreeType(library); }
    FT_Library library = nullptr;
};

// FreeType reads from the buffer without copying it, so the bytes must outlive the face; the
// static array does. The caller releases the face with FT_Done_Face, and a failed open returns
// null.
FT_Face openFace(FT_Library library, int index)
{
    FT_Face face = nullptr;
    const QByteArray &bytes = collectionBytes();
    FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(bytes.constData()), FT_Long(bytes.size()), index, &face);
    return face;
}

const std::vector<FT_ULong> &mappedCodePoints()
{
    static const std::vector<FT_ULong> codePoints = [] {
        std::vector<FT_ULong> result;
        FreeType ft;
        FT_Face face = openFace(ft.library, 0);
        FT_UInt gid = 0;
        // Glyph index 0 is how FreeType reports that no mapped character is left, so the loop
        // tests gid and not the code point.
        for (FT_ULong cp = FT_Get_First_Char(face, &gid); gid != 0; cp = FT_Get_Next_Char(face, cp, &gid))
            result.push_back(cp);
        FT_Done_Face(face);
        return result;
    }();
    return codePoints;
}

// An error set before the timed loop makes that loop run zero times, so callers need no return of
// their own.
void skipWithoutFont(benchmark::State &state)
{
    if (collectionBytes().isEmpty())
        state.SkipWithError("Noto Sans CJK is not installed (fonts-noto-cjk)");
}

void BM_MetricsOurs(benchmark::State &state)
{
    skipWithoutFont(state);
    const auto &codePoints = mappedCodePoints();
    for (auto _ : state) {
        // Parsed anew in each iteration, so the metrics start cold and parsing is part of the
        // time.
        const OpenTypeFontFile file = OpenTypeFontFile::parse(collectionBytes());
        const OpenTypeFontFace &face = file.faces.front();
        double sum = 0;
        for (FT_ULong cp : codePoints) {
            const OpenTypeGlyphMetrics &m = face.metricsForCodePoint(qint64(cp));
            sum += m.xMax - m.xMin + m.advanceWidth;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(codePoints.size()));
}

void BM_MetricsFreeType(benchmark::State &state)
{
    skipWithoutFont(state);
    const auto &codePoints = mappedCodePoints();
    FreeType ft;
    for (auto _ : state) {
        // Opened inside the loop to match the parse in BM_MetricsOurs.
        FT_Face face = openFace(ft.library, 0);
        double sum = 0;
        for (FT_ULong cp : codePoints) {
            // FT_LOAD_NO_SCALE keeps outlines and advances in font units and leaves out hinting,
            // so no pixel size has to be set.
            FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), FT_LOAD_NO_SCALE);
            FT_BBox box;
            // Computes the exact box from the curves' extremes, where a control box could be
            // larger because of off-curve points.
            FT_Outline_Get_BBox(&face->glyph->outline, &box);
            sum += double(box.xMax - box.xMin) + double(face->glyph->metrics.horiAdvance);
        }
        benchmark::DoNotOptimize(sum);
        FT_Done_Face(face);
    }
    state.SetItemsProcessed(state.iterations() * qint64(codePoints.size()));
}

void BM_OpenCollectionOurs(benchmark::State &state)
{
    skipWithoutFont(state);
    for (auto _ : state) {
        const OpenTypeFontFile file = OpenTypeFontFile::parse(collectionBytes());
        qsizetype length = 0;
        for (const OpenTypeFontFace &face : file.faces)
            length += face.info.displayName().size() + face.info.assFontName().size();
        benchmark::DoNotOptimize(length);
    }
}

void BM_OpenCollectionFreeType(benchmark::State &state)
{
    skipWithoutFont(state);
    FreeType ft;
    for (auto _ : state) {
        FT_Face first = openFace(ft.library, 0);
        // The number of faces is known only from an opened face, so face 0 is opened twice: a
        // collection of 10 faces costs 11 opens.
        const FT_Long count = first->num_faces;
        FT_Done_Face(first);
        std::size_t length = 0;
        for (FT_Long i = 0; i < count; ++i) {
            FT_Face face = openFace(ft.library, int(i));
            length += std::strlen(face->family_name) + std::strlen(face->style_name);
            FT_Done_Face(face);
        }
        benchmark::DoNotOptimize(length);
    }
}

void BM_OpenCollectionFileOurs(benchmark::State &state)
{
    skipWithoutFont(state);
    for (auto _ : state) {
        // Reads through FontFileBytes in each iteration, so file access is timed here, unlike in
        // the run over collectionBytes.
        const OpenTypeFontFile file = OpenTypeFontFile::parse(FontFileBytes::fromFile(QString::fromLatin1(kCollectionPath)));
        qsizetype length = 0;
        for (const OpenTypeFontFace &face : file.faces)
            length += face.info.displayName().size() + face.info.assFontName().size();
        benchmark::DoNotOptimize(length);
    }
}

void BM_OpenCollectionFileFreeType(benchmark::State &state)
{
    skipWithoutFont(state);
    FreeType ft;
    for (auto _ : state) {
        std::size_t length = 0;
        // Starts at 1 so that face 0 is opened, then takes the real count from it. No extra open
        // is needed: 10 faces cost 10 opens.
        FT_Long count = 1;
        for (FT_Long i = 0; i < count; ++i) {
            FT_Face face = nullptr;
            if (FT_New_Face(ft.library, kCollectionPath, i, &face) != 0) {
                state.SkipWithError("FreeType cannot open the collection");
                return;
            }
            count = face->num_faces;
            length += std::strlen(face->family_name) + std::strlen(face->style_name);
            FT_Done_Face(face);
        }
        benchmark::DoNotOptimize(length);
    }
}

} // namespace

// Both sides of a pair use the same unit, so their rows can be read against each other directly.
BENCHMARK(BM_MetricsOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricsFreeType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCollectionOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCollectionFreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCollectionFileOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCollectionFileFreeType)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
