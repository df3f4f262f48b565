#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// Small text rules shared by the readers: what counts as an integer and
// which characters count as white space when trimming.
namespace TextRules {

// Optional "+" or "-" followed by one or more decimal digits, nothing else.
// A value outside the range of qint64 is not an integer.
std::optional<qint64> readInt64(QStringView text);
// The same, for values that must fit an int.
std::optional<int> readInt(QStringView text);

// The Unicode White_Space property plus U+FEFF (the set used for trimming).
bool isTrimSpace(char16_t c);
QString trimmedEnd(const QString &text);
QString trimmed(const QString &text);
bool isBlank(const QString &text);

// Code-unit ranges of the whole characters of a text: a surrogate pair is one
// character, a lone surrogate one of its own.
int characterLengthAt(QStringView text, qsizetype index);
// The text cut into whole characters (surrogate pairs kept together).
QStringList characters(const QString &text);
// The text cut into extended grapheme clusters (user-perceived characters).
QStringList graphemeClusters(const QString &text);

} // namespace TextRules
