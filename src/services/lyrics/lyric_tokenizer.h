#pragma once

#include "models/lyric_document.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One unit of a plain text as the tokenizer cuts it: one kana or kanji with
// the small kana and marks that belong to it, or one run of Latin letters and
// digits, each with the punctuation and spaces that follow it.
struct TextToken {
    QString text;

    friend bool operator==(const TextToken &a, const TextToken &b) { return a.text == b.text; }
};

// The tagging units of plain text and the automatic check points. All
// character tests look at single UTF-16 code units.
namespace LyricTokenizer {

// Tokens always join back to the text they were cut from.
QList<TextToken> tokenize(const QString &text);
// Morae of a kana reading: small kana and the marks "ー" and "゛" join the
// mora before them; a surrogate pair stays one character.
QStringList splitIntoMorae(const QString &reading);
// End tags before the blank runs that separate words (not between Latin
// letters); returns a new list, the input stays as it is.
LyricNodeList insertEndTagsAtSpaces(const LyricNodeList &nodes);
// Turns each line into tagged units: a check point before every token and
// every ruby, end tags at word gaps and at the line end.
void autoTagLine(LyricLine &line);

} // namespace LyricTokenizer
