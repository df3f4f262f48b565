/*
 * Makes a renamed copy of a preset and its row of table cells; neither method changes the preset
 * or checks the name it holds.
 */
#include "models/color_preset_asset.h"

ColorPresetAsset ColorPresetAsset::renamed(const QString &name) const
{
    ColorPresetAsset copy = *this;
    copy._name = name;
    return copy;
}

QStringList ColorPresetAsset::toMarkdownFields() const
{
    return {_name,
            _sungTextColor.toMarkdown(),
            _sungOutlineColor.toMarkdown(),
            _sungDecorationColor.toMarkdown(),
            _unsungTextColor.toMarkdown(),
            _unsungOutlineColor.toMarkdown(),
            _unsungDecorationColor.toMarkdown()};
}
