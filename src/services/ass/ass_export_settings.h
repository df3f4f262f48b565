#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// How a colour setting is drawn.
enum class AssColorMode {
    solid,
    // A vertical blend from color0 at the top of the glyphs to color100 at the bottom.
    gradient,
};

// How lines are grouped into pages.
enum class AssPagingMode {
    auto2Lines,
    emptyLineDelimited,
};

// Which fixed palette a singer's colours came from; the exporter never reads it.
enum class SingerColorPreset {
    none,
    blue,
    standard,
    chorus,
    blue2,
    purple,
    bluePurple,
    tovra,
    pelmi,
    drenu,
    vessimo,
};

// "AssColorMode.solid" and so on.
QString toString(AssColorMode mode);
QString toString(AssPagingMode mode);
QString toString(SingerColorPreset preset);

// One colour setting. The alpha channel is never written to the subtitles.
struct AssColorValue {
    AssColorMode mode = AssColorMode::solid;
    QColor color0;
    QColor color100;

    bool isGradient() const { return mode == AssColorMode::gradient; }
    bool operator==(const AssColorValue &other) const = default;
};

// The colours of one singer. "Sung" is the look after the karaoke wipe has
// passed, "unsung" the look before it.
struct SingerColorInfo {
    // Marker text in the lyrics; several singer names may be joined by "/".
    // An empty prefix never matches.
    QString prefix;
    SingerColorPreset preset = SingerColorPreset::none;
    AssColorValue sungTextColor;
    AssColorValue sungOutlineColor;
    AssColorValue sungDecorationColor;
    AssColorValue unsungTextColor;
    AssColorValue unsungOutlineColor;
    AssColorValue unsungDecorationColor;

    SingerColorInfo copy() const { return *this; }
    bool operator==(const SingerColorInfo &other) const = default;
};

// Singer name to avatar image path, in the order the caller built it.
using SingerAvatarPaths = std::vector<std::pair<QString, QString>>;

// The complete input of one subtitle generation. Lengths are pixels of a
// picture 1080 lines high; an empty optional means "automatic". Build it
// with every field named (designated initialisers); the defaults belong to
// the export page and the typography dialog, not to this type.
struct AssExportSettings {
    // Chosen by the page; not written (the styles carry the loaded face's name).
    QString fontName;
    // Font file of the chosen face; none = the built-in font.
    std::optional<QString> customFontPath;
    int fontFaceIndex;
    bool isBold;
    std::vector<SingerColorInfo> singerColors;
    bool showSingerPrefixesInAss;
    // Colours of text that no singer prefix governs.
    AssColorValue sungTextColor;
    AssColorValue sungOutlineColor;
    AssColorValue sungDecorationColor;
    AssColorValue unsungTextColor;
    AssColorValue unsungOutlineColor;
    AssColorValue unsungDecorationColor;
    // One em.
    int fontSize;
    // Extra spacing after each character, in em.
    std::optional<double> letterSpacingEm;
    AssPagingMode pagingMode;
    // Not scaled.
    int interludeThresholdSeconds;
    int horizontalMargin;
    // Glow width; 0 = no glow.
    int outlineWidth;
    std::optional<int> fontOutlineWidth;
    std::optional<int> rubyFontSize;
    std::optional<int> rubyOutlineWidth;
    std::optional<int> rubyBaseGap;
    std::optional<int> lineSpacing;
    int lyricsBottomMargin;
    std::optional<int> singerAvatarSize;
    // May be negative.
    int singerAvatarGap;
    SingerAvatarPaths singerAvatarPaths;
    // Extra glow passes; not scaled.
    int blurLevel;
    // Output picture height in lines; not scaled.
    int resolutionHeight;
};
