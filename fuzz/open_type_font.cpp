// libFuzzer target for the font reader: any input either reads or fails with
// an OpenTypeFontException.
#include "services/fonts/open_type_font.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The bytes are copied, so the reader works on a buffer of its own.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const OpenTypeFontFile file = OpenTypeFontFile::parse(bytes);
        for (const OpenTypeFontFace &face : file.faces) {
            (void)face.info.assFontName();
            (void)face.info.displayName();
            // A space, two Latin letters, a kana, a kanji and an emoji; the last lies above
            // U+FFFF.
            for (qint64 cp : {0x20, 0x41, 0x61, 0x3042, 0x6F22, 0x1F600}) {
                // Each query has its own try, so one refused glyph does not end the checks on the
                // rest of the face.
                try {
                    (void)face.metricsForCodePoint(cp);
                } catch (const OpenTypeFontException &) {
                }
            }
            // The cap of 32 bounds the work per input, however many glyphs the font declares.
            for (int g = 0; g < face.numGlyphs && g < 32; ++g) {
                try {
                    (void)face.metricsForGlyph(g);
                } catch (const OpenTypeFontException &) {
                }
            }
            try {
                (void)face.buildStandaloneFont();
            } catch (const OpenTypeFontException &) {
            }
        }
    } catch (const OpenTypeFontException &) {
    }
    // Any other exception type leaves the function uncaught, which libFuzzer reports as a crash.
    return 0;
}
