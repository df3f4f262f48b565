#pragma once

#include "models/lyric_document.h"

#include <QString>

// Reader of the bracket-tag timed-lyrics text form. Reading never fails and
// never drops a character: whatever forms no tag or ruby stays as text.
class LrcParser {
public:
    // Lines are split at "\n" only; trailing white space of each line goes.
    static LyricDocument parseDocument(const QString &text);
    // One line without line breaks (also used for the reading of a ruby).
    static LyricLine parseLine(const QString &text);
};
