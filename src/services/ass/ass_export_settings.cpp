/*
 * Gives enum settings their qualified text names, and an empty string for a value outside the
 * enum.
 */
#include "services/ass/ass_export_settings.h"

QString toString(AssColorMode mode)
{
    switch (mode) {
    case AssColorMode::solid: return QStringLiteral("AssColorMode.solid");
    case AssColorMode::gradient: return QStringLiteral("AssColorMode.gradient");
    }
    return {};
}

QString toString(AssPagingMode mode)
{
    switch (mode) {
    case AssPagingMode::auto2Lines: return QStringLiteral("AssPagingMode.auto2Lines");
    case AssPagingMode::emptyLineDelimited: return QStringLiteral("AssPagingMode.emptyLineDelimited");
    }
    return {};
}

QString toString(SingerColorPreset preset)
{
    // Looked up by numeric value, so the order must match the enum: chorus is 3 and names[3] is
    // "chorus". A new preset needs its entry at the same position.
    static const char *const names[] = {"none", "blue", "standard", "chorus", "blue2", "purple",
                                        "bluePurple", "tovra", "pelmi", "drenu", "vessimo"};
    const auto index = static_cast<int>(preset);
    if (index < 0 || index >= int(std::size(names)))
        return {};
    return QStringLiteral("SingerColorPreset.") + QLatin1String(names[index]);
}
