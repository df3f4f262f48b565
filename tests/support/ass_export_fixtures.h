/*
 * Builds a complete, fixed set of export settings for tests, with its colours made by a helper
 * that turns one ARGB value into a solid colour. A test can copy the result and change just the
 * fields it is about.
 */
#pragma once

#include "services/ass/ass_export_settings.h"

#include <QColor>

// Export settings as the export page builds them by default (1080 lines,
// the built-in font, no singers).
inline AssColorValue solidAssColor(quint32 argb)
{
    // fromRgba keeps the alpha in the top byte, which QColor's plain QRgb constructor ignores:
    // 0xFF0000AF is opaque with blue 175.
    const QColor color = QColor::fromRgba(argb);
    return AssColorValue{.mode = AssColorMode::solid, .color0 = color, .color100 = color};
}

inline AssExportSettings defaultAssExportSettings()
{
    // Designated initialisers must follow the order in which AssExportSettings declares its
    // members, so a new field goes in at its declared place.
    return AssExportSettings{
        .fontName = QStringLiteral("Kosugi Maru"),
        .customFontPath = std::nullopt,
        .fontFaceIndex = 0,
        .isBold = true,
        .singerColors = {},
        .showSingerPrefixesInAss = false,
        .sungTextColor = solidAssColor(0xFF0000AF),
        .sungOutlineColor = solidAssColor(0xFFFFFFFF),
        .sungDecorationColor = solidAssColor(0xFFFFE196),
        .unsungTextColor = solidAssColor(0xFFFFFFFF),
        .unsungOutlineColor = solidAssColor(0xFF000000),
        .unsungDecorationColor = solidAssColor(0xFF96BFFF),
        .fontSize = 85,
        .letterSpacingEm = std::nullopt,
        .pagingMode = AssPagingMode::auto2Lines,
        .interludeThresholdSeconds = 10,
        .horizontalMargin = 100,
        .outlineWidth = 10,
        .fontOutlineWidth = std::nullopt,
        .rubyFontSize = std::nullopt,
        .rubyOutlineWidth = std::nullopt,
        .rubyBaseGap = std::nullopt,
        .lineSpacing = std::nullopt,
        .lyricsBottomMargin = 50,
        .singerAvatarSize = std::nullopt,
        .singerAvatarGap = 0,
        .singerAvatarPaths = {},
        .blurLevel = 0,
        .resolutionHeight = 1080,
    };
}
