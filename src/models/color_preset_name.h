#pragma once

#include <QString>

#include <optional>

// The rule for colour preset names, shared by the preset library and every
// reader of singer tables: a name must survive a write and read of the table.
namespace ColorPresetName {

// "empty" for a blank name, "invalid" for one holding "|" or a line break, or
// one a table reader takes for the header; none for a usable name.
std::optional<QString> validate(const QString &name);
// The first cell of the library table's header ("プリセット名" / "预设名称"),
// blanks anywhere ignored.
bool isHeaderName(const QString &cell);

} // namespace ColorPresetName
