/*
 * Keeps the colour presets in memory and in a Markdown table, and converts between the two. A save
 * or import first runs _loadSync, then changes _presets through _merge and hands the whole list to
 * _write, so the file on disk is the starting point of a change. Presets are matched by nameKey,
 * and a replacement takes the position of the preset it replaces. None of the coroutines awaits
 * anything, so load, merge and write run without a suspension between them.
 */
#include "services/library/color_preset_library_service.h"

#include "models/color_preset_name.h"
#include "models/text_rules.h"
#include "services/folder_locator.h"
#include "services/service_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QString kFileName = QStringLiteral("color_presets.md");

// One hook for the whole process, not one per service. It starts empty, and _write tests it first
// because calling an empty std::function throws.
std::function<void()> &beforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

bool isHeaderName(const QString &cell)
{
    return ColorPresetName::isHeaderName(cell);
}

// A '|' or a line break in a name would split its row when the written table is read back.
bool hasForbiddenCharacter(const QString &name)
{
    return name.contains(QLatin1Char('|')) || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'));
}

// Cells of one table line, or none when the line is no row.
std::optional<QStringList> splitRow(const QString &line)
{
    QString row = TextRules::trimmed(line);
    if (!row.contains(QLatin1Char('|')))
        return std::nullopt;
    // Outer pipes are optional: "| a | b |" and "a | b" both give the cells a and b. Only one pipe
    // goes from each end, so the empty first cell of "|| b |" survives.
    if (row.startsWith(QLatin1Char('|')))
        row.remove(0, 1);
    if (row.endsWith(QLatin1Char('|')))
        row.chop(1);
    QStringList cells = row.split(QLatin1Char('|'));
    for (QString &cell : cells)
        cell = TextRules::trimmed(cell);
    return cells;
}

bool isSeparatorRow(const QStringList &cells)
{
    // Matches a whole cell such as "---" or ":---:". Every cell has to match, so a preset named
    // "---" with real colours is not taken for the separator.
    static const QRegularExpression dashes(QRegularExpression::anchoredPattern(QStringLiteral(":?-{3,}:?")));
    for (const QString &cell : cells) {
        if (!dashes.match(TextRules::trimmed(cell)).hasMatch())
            return false;
    }
    return true;
}

QString readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '") + path + QStringLiteral("' (") + file.errorString() + QLatin1Char(')'));
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Invalid UTF-8 byte in ") + path);
    return text;
}

QString joinRow(const QStringList &cells)
{
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

} // namespace

ColorPresetLibraryService::ColorPresetLibraryService(QObject *parent) : QObject(parent) {}

void ColorPresetLibraryService::setBeforeReplaceHookForTesting(std::function<void()> hook)
{
    beforeReplaceHook() = std::move(hook);
}

QString ColorPresetLibraryService::nameKey(const QString &name)
{
    return TextRules::trimmed(name).toLower();
}

std::optional<QString> ColorPresetLibraryService::validateName(const QString &name)
{
    return ColorPresetName::validate(name);
}

// A line that is not a seven-cell row with a usable name and six parsable colours is skipped
// without an error, so the table may sit among other text. A repeated key overwrites the earlier
// row in place: Red, Blue, red gives red, Blue.
QList<ColorPresetAsset> ColorPresetLibraryService::readTable(const QString &text)
{
    QList<ColorPresetAsset> presets;
    // Positions by name key; they stay valid because presets only grows at its end.
    QHash<QString, qsizetype> indexByKey;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const std::optional<QStringList> cells = splitRow(line);
        if (!cells || cells->size() != 7)
            continue;
        if (isHeaderName(cells->at(0)) || isSeparatorRow(*cells))
            continue;
        const QString name = TextRules::trimmed(cells->at(0));
        if (name.isEmpty() || hasForbiddenCharacter(name))
            continue;
        std::optional<ColorPresetValue> values[6];
        bool valid = true;
        // Cell 0 is the name, so colour i comes from cell i + 1. The dereferences below depend on
        // all six having parsed.
        for (int i = 0; i < 6 && valid; ++i) {
            values[i] = ColorPresetValue::tryParse(cells->at(i + 1));
            valid = values[i].has_value();
        }
        if (!valid)
            continue;
        const ColorPresetAsset preset(name, *values[0], *values[1], *values[2], *values[3], *values[4], *values[5]);
        const QString key = nameKey(name);
        if (auto it = indexByKey.constFind(key); it != indexByKey.constEnd()) {
            presets[*it] = preset;
        } else {
            indexByKey.insert(key, presets.size());
            presets.append(preset);
        }
    }
    return presets;
}

QString ColorPresetLibraryService::writeTable(const QList<ColorPresetAsset> &presets)
{
    const QStringList titles{QStringLiteral("プリセット名"), QStringLiteral("歌唱済み文字色"), QStringLiteral("歌唱済み縁取り色"), QStringLiteral("歌唱済み飾り色"),
                             QStringLiteral("未歌唱文字色"), QStringLiteral("未歌唱縁取り色"), QStringLiteral("未歌唱飾り色")};
    QString text = joinRow(titles) + QLatin1Char('\n');
    text += joinRow(QStringList(7, QStringLiteral("---"))) + QLatin1Char('\n');
    for (const ColorPresetAsset &preset : presets)
        text += joinRow(preset.toMarkdownFields()) + QLatin1Char('\n');
    return text;
}

QString ColorPresetLibraryService::_filePathSync()
{
    if (_filePath)
        return *_filePath;
    const QString folder = QDir(FolderLocator::documentsDir()).filePath(QStringLiteral("corvane"));
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Creation failed, path = '") + folder + QLatin1Char('\''));
    // Remembered only once the folder exists, so a failed creation is tried again on the next
    // call.
    _filePath = QDir(folder).filePath(kFileName);
    return *_filePath;
}

QCoro::Task<QString> ColorPresetLibraryService::getFilePath()
{
    co_return _filePathSync();
}

void ColorPresetLibraryService::_loadSync()
{
    const QString path = _filePathSync();
    const QString temporary = path + QStringLiteral(".tmp");
    // An existing table wins over a leftover ".tmp", which the next _write truncates.
    if (QFileInfo::exists(path)) {
        _presets = readTable(readUtf8File(path));
        return;
    }
    if (QFileInfo(temporary).isFile()) {
        // A write was interrupted after the table was gone: the ".tmp" holds
        // the presets. Read it and put it in the table's place.
        const QList<ColorPresetAsset> recovered = readTable(readUtf8File(temporary));
        std::error_code error;
        // Parsing came first, so an unreadable ".tmp" throws before this and stays where it is.
        // Falling through to the _write below instead would truncate it and lose the presets it
        // holds.
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(path).toStdString(), error);
        if (error)
            throw FileSystemError(QStringLiteral("Cannot rename file to '") + path + QStringLiteral("' (") + QString::fromStdString(error.message())
                                  + QLatin1Char(')'));
        _presets = recovered;
        return;
    }
    _presets.clear();
    _write();
}

QCoro::Task<> ColorPresetLibraryService::load()
{
    _loadSync();
    co_return;
}

// Generates the whole file from _presets, so lines that readTable skipped are not carried over.
// The text goes to ".tmp" first, and a failure while writing leaves the table as it was.
void ColorPresetLibraryService::_write()
{
    const QString path = _filePathSync();
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray bytes = writeTable(_presets).toUtf8();
    {
        // The inner scope closes the file before the rename, since Windows does not rename a file
        // held open like this. The flush empties Qt's buffer and the sync call below asks the
        // system to put the data on disk before the rename.
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
            throw FileSystemError(QStringLiteral("Cannot write file, path = '") + temporary + QStringLiteral("' (") + file.errorString() + QLatin1Char(')'));
#ifdef Q_OS_WIN
        _commit(file.handle());
#else
        ::fsync(file.handle());
#endif
    }
    // A hook that throws leaves the finished ".tmp" beside the old table, or alone when there was
    // no table, which is the case _loadSync recovers.
    if (beforeReplaceHook())
        beforeReplaceHook()();
    // One atomic step: the table is either the old one or the new one.
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (error)
        throw FileSystemError(QStringLiteral("Cannot rename file to '") + path + QStringLiteral("' (") + QString::fromStdString(error.message())
                              + QLatin1Char(')'));
}

// The new spelling wins: merging "RED" over "Red" keeps the position but changes the name. Callers
// pass names already validated and trimmed.
void ColorPresetLibraryService::_merge(const ColorPresetAsset &asset)
{
    const QString key = nameKey(asset.name());
    for (ColorPresetAsset &existing : _presets) {
        if (nameKey(existing.name()) == key) {
            existing = asset;
            return;
        }
    }
    _presets.append(asset);
}

QCoro::Task<ColorPresetAsset> ColorPresetLibraryService::save(ColorPresetAsset asset)
{
    const QString name = TextRules::trimmed(asset.name());
    if (const auto code = validateName(name))
        throw ArgumentError(*code);
    // Read the table first: presets from a table that failed to load would
    // otherwise be written over by this one row.
    _loadSync();
    const ColorPresetAsset stored = asset.renamed(name);
    _merge(stored);
    _write();
    co_return stored;
}

QCoro::Task<> ColorPresetLibraryService::saveAll(QList<ColorPresetAsset> assets)
{
    for (const ColorPresetAsset &asset : assets) {
        if (const auto code = validateName(asset.name()))
            throw ArgumentError(*code);
    }
    _loadSync();
    // Keys repeated within the batch are merged in order, so the last one wins in the first one's
    // place.
    for (const ColorPresetAsset &asset : assets)
        _merge(asset.renamed(TextRules::trimmed(asset.name())));
    _write();
    co_return;
}

QCoro::Task<int> ColorPresetLibraryService::importMarkdown(QString text)
{
    _loadSync();
    // Unusable rows are dropped and repeated keys folded here, so the number returned counts
    // distinct presets, replacements included: rows "Red" and "red" count as one.
    const QList<ColorPresetAsset> presets = readTable(text);
    for (const ColorPresetAsset &asset : presets) {
        if (const auto code = validateName(asset.name()))
            throw ArgumentError(*code);
    }
    for (const ColorPresetAsset &asset : presets)
        _merge(asset.renamed(TextRules::trimmed(asset.name())));
    _write();
    co_return static_cast<int>(presets.size());
}

QCoro::Task<QString> ColorPresetLibraryService::readMarkdown()
{
    _loadSync();
    // Tested after loading because _loadSync creates a table of title rows only when there is
    // none; the caller gets "" instead of those rows.
    if (_presets.isEmpty())
        co_return QString();
    co_return readUtf8File(_filePathSync());
}

QList<ColorPresetAsset> ColorPresetLibraryService::exportablePresets() const
{
    // Works on a copy, so active presets are never stored in the library by an export.
    QList<ColorPresetAsset> merged = _presets;
    for (const ColorPresetAsset &active : _activePresets) {
        const QString key = nameKey(active.name());
        bool replaced = false;
        for (ColorPresetAsset &existing : merged) {
            if (nameKey(existing.name()) == key) {
                existing = active;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            merged.append(active);
    }
    return merged;
}

QCoro::Task<QString> ColorPresetLibraryService::exportMarkdown()
{
    _loadSync();
    co_return writeTable(exportablePresets());
}

void ColorPresetLibraryService::setActivePresets(const QList<ColorPresetAsset> &presets)
{
    QList<ColorPresetAsset> kept;
    for (const ColorPresetAsset &preset : presets) {
        if (!validateName(preset.name()))
            kept.append(preset);
    }
    // Compared by position and table text: a new order counts as a change, while setting an equal
    // list again emits nothing.
    bool equal = kept.size() == _activePresets.size();
    for (qsizetype i = 0; equal && i < kept.size(); ++i)
        equal = kept[i].toMarkdownFields() == _activePresets[i].toMarkdownFields();
    if (equal)
        return;
    // Assigned before the signal, so connected slots already see the new list.
    _activePresets = kept;
    emit changed();
}
