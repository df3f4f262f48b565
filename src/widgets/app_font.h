#pragma once

#include <QString>
#include <QStringList>

// The application font's fixed fallback list. The built-in font lacks many
// Simplified Chinese glyphs; left to itself, fontconfig picks a fallback per
// character, so one word can mix two fonts. With a list, every glyph the
// built-in font lacks comes from one system CJK family.
namespace AppFont {

// The installed CJK family for a language ("zh": Simplified Chinese, any
// other: Japanese), found through QFontDatabase; empty when there is none.
QString systemCjkFamily(const QString &locale);

// The built-in family, then the system CJK family where there is one.
QStringList families(const QString &locale);

// Gives the application font (and so every widget's) that list.
void apply(const QString &locale);

} // namespace AppFont
