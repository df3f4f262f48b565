// libFuzzer target for the pasted singer table reader: whatever it accepts is
// a usable singer, its messages come in line order, and the singers written
// back as rows read back the same with no message.
#include "models/color_preset_name.h"
#include "models/color_preset_value.h"
#include "services/library/singer_color_import.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString cell(const AssColorValue &color)
{
    return ColorPresetValue(color.color0.rgba(), color.color100.rgba(), color.isGradient()).toMarkdown();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const SingerColorImportResult result = SingerColorImport::parseSingerColorText(text);
    if (result.validLineCount < int(result.singers.size()))
        std::abort();
    for (size_t i = 1; i < result.errors.size(); ++i) {
        if (result.errors[i].line <= result.errors[i - 1].line)
            std::abort();
    }
    QString rows;
    for (const SingerColorInfo &singer : result.singers) {
        if (singer.prefix.isEmpty() || ColorPresetName::validate(singer.prefix))
            std::abort();
        for (const QChar c : singer.prefix) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                std::abort();
        }
        rows += singer.prefix;
        for (const AssColorValue *color : {&singer.sungTextColor, &singer.sungOutlineColor, &singer.sungDecorationColor,
                                           &singer.unsungTextColor, &singer.unsungOutlineColor,
                                           &singer.unsungDecorationColor})
            rows += QLatin1Char('\t') + cell(*color);
        rows += QLatin1Char('\n');
    }
    const SingerColorImportResult again = SingerColorImport::parseSingerColorText(rows);
    if (!again.errors.empty() || again.singers != result.singers)
        std::abort();
    return 0;
}
