#pragma once

#include "services/ass/ass_export_settings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Why a pasted line was not taken as a singer.
enum class SingerColorImportRejection {
    noSeparator,       // neither a tab nor "|"
    noName,            // empty first cell
    badColor,          // a colour cell that reads as no colour
    wrongCellCount,    // not seven cells
    invalidName,       // a name the preset table cannot hold ("|", a line break)
    controlCharacter,  // a name holding a control character
};

struct SingerColorImportError {
    int line = 0;  // from 1, empty lines counted
    SingerColorImportRejection kind = SingerColorImportRejection::noSeparator;
    int column = 0;      // badColor: 2 to 7
    QString cell;        // badColor: the cell as split
    int cellCount = 0;   // wrongCellCount

    bool operator==(const SingerColorImportError &other) const = default;
};

struct SingerColorImportResult {
    // One a distinct name, with the colours of its last accepted row, in the
    // order of each name's first accepted row.
    std::vector<SingerColorInfo> singers;
    int validLineCount = 0;
    std::vector<SingerColorImportError> errors;  // in line order

    int duplicateCount() const { return validLineCount - int(singers.size()); }
};

// The reader of pasted singer tables: one singer a line, a name and six
// colour cells separated by tabs or by "|". Pure; the dialog words the errors.
namespace SingerColorImport {

SingerColorImportResult parseSingerColorText(const QString &text);
// Trimmed cells, or none when the line has no separator.
std::optional<QStringList> splitSingerColorImportLine(const QString &line);
bool isSingerColorImportHeader(const QStringList &cells);
bool isMarkdownSeparatorRow(const QStringList &cells);
std::optional<AssColorValue> tryParseSingerColorValue(const QString &cell);

// The label of colour column 2 to 7 in messages.
QString columnLabel(int column, bool chinese);
// The message shown for one rejected line.
QString message(const SingerColorImportError &error, bool chinese);

} // namespace SingerColorImport
