/*
 * Turns pasted rows of a name and six colours into singers plus a list of refused lines. The
 * parser splits each line that is not blank, passes over table headers and separator rows, then
 * checks cell count, name and colours in that order. The first check that fails records one error
 * and the parser moves on, so a bad line never stops the rest. Errors are kept as data and become
 * Japanese or Chinese text only when message() is called.
 */
#include "services/library/singer_color_import.h"

#include "models/color_preset_name.h"
#include "models/color_preset_value.h"
#include "models/text_rules.h"

#include <QHash>

namespace {

// Reads a Markdown alignment cell: at least three dashes, with colons allowed around them. ":---:"
// loses its colons, leaves "---" and passes; "--" is too short, and "- - -" fails on its inner
// blanks.
bool isSeparatorCell(const QString &cell)
{
    // Cells are trimmed: a separator cell starts with ":" or "-".
    if (cell.isEmpty() || (cell[0] != QLatin1Char(':') && cell[0] != QLatin1Char('-')))
        return false;
    QString rest = cell;
    rest.remove(QLatin1Char(':'));
    // Taking out the colons can expose blanks at the ends, as in ": --- :", so the rest is trimmed
    // again before it is measured.
    rest = TextRules::trimmed(rest);
    if (rest.size() < 3)
        return false;
    for (const QChar c : rest) {
        if (c != QLatin1Char('-'))
            return false;
    }
    return true;
}

// Covers U+0000 to U+001F and U+007F to U+009F, so DEL and the C1 range are refused as well.
bool hasControlCharacter(const QString &name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

// fromRgba keeps the alpha of the parsed colour; fromRgb would make it opaque.
AssColorValue assColor(const ColorPresetValue &value)
{
    AssColorValue color;
    color.mode = value.isGradient() ? AssColorMode::gradient : AssColorMode::solid;
    color.color0 = QColor::fromRgba(value.color0());
    color.color100 = QColor::fromRgba(value.color100());
    return color;
}

} // namespace

namespace SingerColorImport {

// A tab wins over "|": when a line holds both, the bars stay inside the cells, and one in the name
// is left for the name check to refuse.
std::optional<QStringList> splitSingerColorImportLine(const QString &line)
{
    QStringList cells;
    if (line.contains(QLatin1Char('\t'))) {
        cells = line.split(QLatin1Char('\t'));
    } else if (line.contains(QLatin1Char('|'))) {
        // At most one bar is dropped from each end, so "|a|b|" gives two cells while "||a|" keeps
        // an empty first cell. A line of just "|" gives one empty cell.
        QString row = line;
        if (row.startsWith(QLatin1Char('|')))
            row.remove(0, 1);
        if (row.endsWith(QLatin1Char('|')))
            row.chop(1);
        cells = row.split(QLatin1Char('|'));
    } else {
        return std::nullopt;
    }
    for (QString &cell : cells)
        cell = TextRules::trimmed(cell);
    return cells;
}

// Looks at the first cell alone, with asterisks and blanks dropped and case ignored, so "** Singer
// **" counts as a header. The parser asks this of every line that splits, not just the first, so a
// row whose name reads as a header is skipped wherever it stands.
bool isSingerColorImportHeader(const QStringList &cells)
{
    if (cells.size() != 7)
        return false;
    // No header name is longer than six characters: stop collecting past that.
    char16_t kept[6];
    qsizetype count = 0;
    bool ascii = true;
    // The size test comes before the write, so a seventh kept character leaves the function and
    // never lands outside the buffer.
    for (const QChar c : cells.first()) {
        if (c != QLatin1Char('*') && !TextRules::isTrimSpace(c.unicode())) {
            if (count == 6)
                return false;
            ascii = ascii && c.unicode() < 0x80;
            kept[count++] = c.unicode();
        }
    }
    // The shortest header name has two characters; an empty first cell also ends here.
    if (count < 2)
        return false;
    QString first;
    if (ascii) {
        // Plain ASCII lowers by hand, without a copy through the Unicode tables.
        for (qsizetype i = 0; i < count; ++i)
            kept[i] = kept[i] >= u'A' && kept[i] <= u'Z' ? char16_t(kept[i] + 32) : kept[i];
        // "singer" is the one ASCII name in the list below, so no other needs comparing.
        return QStringView(kept, count) == u"singer";
    }
    first = QString(reinterpret_cast<const QChar *>(kept), count).toLower();
    // Names added here must be in lower case, since the cell is lowered before the lookup. One
    // longer than six UTF-16 units also needs a larger buffer and limit above.
    static const QStringList names = {QStringLiteral("歌手"),       QStringLiteral("歌手名称"),
                                      QStringLiteral("歌手名"),     QStringLiteral("プリセット名"),
                                      QStringLiteral("预设名称"), QStringLiteral("singer")};
    return names.contains(first);
}

// An empty list passes, so the caller checks for seven cells first.
bool isMarkdownSeparatorRow(const QStringList &cells)
{
    for (const QString &cell : cells) {
        if (!isSeparatorCell(cell))
            return false;
    }
    return true;
}

// An unreadable cell gives none, not a fallback colour; the parser relies on this to name the bad
// column.
std::optional<AssColorValue> tryParseSingerColorValue(const QString &cell)
{
    const std::optional<ColorPresetValue> value = ColorPresetValue::tryParse(cell);
    if (!value)
        return std::nullopt;
    return assColor(*value);
}

SingerColorImportResult parseSingerColorText(const QString &input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    SingerColorImportResult result;
    QHash<QString, qsizetype> placeOfName;
    // There are never more names than lines, so this reserve is an upper bound.
    placeOfName.reserve(qsizetype(text.count(QLatin1Char('\n'))) + 1);
    int lineNumber = 0;
    for (QStringView rawLine : QStringView(text).split(u'\n')) {
        // Counted before blank lines are skipped, so that error numbers match the lines the user
        // pasted.
        ++lineNumber;
        if (rawLine.endsWith(u'\r'))
            rawLine.chop(1);
        // Trimmed as a view first: one copy of the line, not two.
        while (!rawLine.isEmpty() && TextRules::isTrimSpace(rawLine.front().unicode()))
            rawLine = rawLine.sliced(1);
        while (!rawLine.isEmpty() && TextRules::isTrimSpace(rawLine.back().unicode()))
            rawLine.chop(1);
        const QString line = rawLine.toString();
        if (line.isEmpty())
            continue;
        const std::optional<QStringList> cells = splitSingerColorImportLine(line);
        auto reject = [&](SingerColorImportRejection kind, int column = 0, const QString &cell = {}, int count = 0) {
            result.errors.push_back({lineNumber, kind, column, cell, count});
        };
        if (!cells) {
            reject(SingerColorImportRejection::noSeparator);
            continue;
        }
        // Headers and separator rows must be passed over before the checks below, which would
        // report them as errors. They count neither as valid nor as refused.
        if (isSingerColorImportHeader(*cells))
            continue;
        if (cells->size() == 7 && isMarkdownSeparatorRow(*cells))
            continue;
        if (cells->size() != 7) {
            reject(SingerColorImportRejection::wrongCellCount, 0, {}, int(cells->size()));
            continue;
        }
        const QString &name = cells->first();
        if (name.isEmpty()) {
            reject(SingerColorImportRejection::noName);
            continue;
        }
        // Names the preset table could not hold, or that no lyric marker or
        // avatar could ever match, are refused line by line.
        if (ColorPresetName::validate(name)) {
            reject(SingerColorImportRejection::invalidName);
            continue;
        }
        if (hasControlCharacter(name)) {
            reject(SingerColorImportRejection::controlCharacter);
            continue;
        }
        AssColorValue colors[6];
        int badColumn = 0;
        // Stops at the first unreadable colour. Columns count from 1 with the name as column 1, so
        // colour i sits at cell index i + 1 and is column i + 2: a bad third colour has i = 2,
        // column 4, cell index 3.
        for (int i = 0; i < 6 && badColumn == 0; ++i) {
            const std::optional<AssColorValue> color = tryParseSingerColorValue(cells->at(i + 1));
            if (color)
                colors[i] = *color;
            else
                badColumn = i + 2;
        }
        if (badColumn != 0) {
            reject(SingerColorImportRejection::badColor, badColumn, cells->at(badColumn - 1));
            continue;
        }
        // Built only once all six colours are read, so a refused row never alters a singer taken
        // from an earlier one.
        SingerColorInfo singer;
        singer.prefix = name;
        singer.preset = SingerColorPreset::none;
        singer.sungTextColor = colors[0];
        singer.sungOutlineColor = colors[1];
        singer.sungDecorationColor = colors[2];
        singer.unsungTextColor = colors[3];
        singer.unsungOutlineColor = colors[4];
        singer.unsungDecorationColor = colors[5];
        // Repeats are counted too, which duplicateCount() depends on: rows A, B, A give 3 valid
        // lines, 2 singers and 1 duplicate.
        ++result.validLineCount;
        // Names match exactly, letter case included. The hash holds indexes, which stay valid when
        // the vector grows; a repeat overwrites the whole entry but keeps its place.
        const auto known = placeOfName.constFind(name);
        if (known != placeOfName.cend()) {
            result.singers[size_t(*known)] = std::move(singer);
        } else {
            // The size before the push is the new singer's index, so this line must come first.
            placeOfName.insert(name, qsizetype(result.singers.size()));
            result.singers.push_back(std::move(singer));
        }
    }
    return result;
}

// Column 2 maps to index 0 and column 7 to index 5; any other column gives an empty label.
QString columnLabel(int column, bool chinese)
{
    static const char16_t *const ja[] = {u"歌唱済み文字色", u"歌唱済み縁取り色", u"歌唱済み飾り色",
                                         u"未歌唱文字色",   u"未歌唱縁取り色",   u"未歌唱飾り色"};
    static const char16_t *const zh[] = {u"已演唱文字颜色", u"已演唱描边颜色", u"已演唱装饰颜色",
                                         u"未演唱文字颜色", u"未演唱描边颜色", u"未演唱装饰颜色"};
    if (column < 2 || column > 7)
        return {};
    return QString::fromUtf16(chinese ? zh[column - 2] : ja[column - 2]);
}

// The column and cell are read only for badColor and the count only for wrongCellCount, so the
// other kinds may leave them at their defaults.
QString message(const SingerColorImportError &error, bool chinese)
{
    const QString n = QString::number(error.line);
    const QString lead = chinese ? QStringLiteral("第 ") + n + QStringLiteral(" 行：") : n + QStringLiteral(" 行目：");
    switch (error.kind) {
    case SingerColorImportRejection::noSeparator:
        return chinese ? lead + QStringLiteral("请使用 Tab 或 | 分隔为 7 列")
                       : lead + QStringLiteral("Tab または | で7列に区切ってください");
    case SingerColorImportRejection::noName:
        return lead + (chinese ? QStringLiteral("请输入歌手名") : QStringLiteral("歌手名を入力してください"));
    case SingerColorImportRejection::badColor:
        return chinese ? lead + columnLabel(error.column, true) + QStringLiteral("“") + error.cell
                             + QStringLiteral("”格式不正确")
                       : lead + columnLabel(error.column, false) + QStringLiteral("「") + error.cell
                             + QStringLiteral("」の形式が正しくありません");
    case SingerColorImportRejection::wrongCellCount:
        return chinese ? lead + QStringLiteral("需要 7 列，实际为 ") + QString::number(error.cellCount) + QStringLiteral(" 列")
                       : lead + QStringLiteral("7列必要ですが、") + QString::number(error.cellCount) + QStringLiteral("列あります");
    case SingerColorImportRejection::invalidName:
        return lead + (chinese ? QStringLiteral("歌手名不能包含“|”或换行")
                               : QStringLiteral("歌手名に「|」や改行は使用できません"));
    case SingerColorImportRejection::controlCharacter:
        return lead + (chinese ? QStringLiteral("歌手名不能包含控制字符")
                               : QStringLiteral("歌手名に制御文字は使用できません"));
    }
    // Reached only by a value outside the enum, which then shows just the line number.
    return lead;
}

} // namespace SingerColorImport
