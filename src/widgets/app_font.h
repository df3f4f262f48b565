#pragma once

#include <QString>
#include <QStringList>

// The application font's fixed fallback list. The built-in font lacks many
// Simplified Chinese glyphs; left to itself, fontconfig picks a fallback per
// character, so one word can mix two fonts. With a list, every glyph comes
// from a known family: in Japanese the built-in font first and what it lacks
// from one system CJK family; in Chinese that Simplified Chinese family
// first, since hanzi taken partly from the built-in font would show two
// stroke weights in one line.
namespace AppFont {

// The installed CJK family for a language ("zh": Simplified Chinese, any
// other: Japanese), found through QFontDatabase; empty when there is none.
QString systemCjkFamily(const QString &locale);

// Japanese: the built-in family, then the system CJK family where there is
// one. Chinese: the system CJK family where there is one, then the built-in
// family.
QStringList families(const QString &locale);

// Gives the application font (and so every widget's) that list.
void apply(const QString &locale);

} // namespace AppFont
