/*
 * Holds a name and six colours that are set at construction and have no setters, so a preset with
 * a new name is a new object made by renamed(). The colours turn into text only in
 * toMarkdownFields().
 */
#pragma once

#include "models/color_preset_value.h"

#include <QString>
#include <QStringList>

// A named set of one singer's six karaoke colours; the name is the singer
// prefix written at line heads.
class ColorPresetAsset {
public:
    // An empty name, which ColorPresetName::validate refuses, and six solid opaque black colours.
    ColorPresetAsset() = default;
    // The name is taken as given, without validation. The six colours share one type, so swapped
    // arguments still compile: text, outline, decoration, first sung and then unsung.
    ColorPresetAsset(QString name, ColorPresetValue sungTextColor, ColorPresetValue sungOutlineColor, ColorPresetValue sungDecorationColor,
                     ColorPresetValue unsungTextColor, ColorPresetValue unsungOutlineColor, ColorPresetValue unsungDecorationColor)
        : _name(std::move(name)), _sungTextColor(sungTextColor), _sungOutlineColor(sungOutlineColor), _sungDecorationColor(sungDecorationColor),
          _unsungTextColor(unsungTextColor), _unsungOutlineColor(unsungOutlineColor), _unsungDecorationColor(unsungDecorationColor)
    {
    }

    const QString &name() const { return _name; }
    const ColorPresetValue &sungTextColor() const { return _sungTextColor; }
    const ColorPresetValue &sungOutlineColor() const { return _sungOutlineColor; }
    const ColorPresetValue &sungDecorationColor() const { return _sungDecorationColor; }
    const ColorPresetValue &unsungTextColor() const { return _unsungTextColor; }
    const ColorPresetValue &unsungOutlineColor() const { return _unsungOutlineColor; }
    const ColorPresetValue &unsungDecorationColor() const { return _unsungDecorationColor; }

    ColorPresetAsset renamed(const QString &name) const;
    // The seven table cells: the name, then the six colours in the order above.
    QStringList toMarkdownFields() const;

    // Stricter than comparing table cells: alpha counts, and a solid colour differs from a
    // gradient whose two ends are that same colour.
    bool operator==(const ColorPresetAsset &other) const = default;

private:
    QString _name;
    ColorPresetValue _sungTextColor;
    ColorPresetValue _sungOutlineColor;
    ColorPresetValue _sungDecorationColor;
    ColorPresetValue _unsungTextColor;
    ColorPresetValue _unsungOutlineColor;
    ColorPresetValue _unsungDecorationColor;
};
