#pragma once

#include "models/color_preset_asset.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The saved colour presets, kept as a Markdown table in
// <documents>/corvane/color_presets.md, and the "active" presets that the
// export page publishes from its singers. Emits changed() only when the
// active presets change.
class ColorPresetLibraryService : public QObject {
    Q_OBJECT
public:
    explicit ColorPresetLibraryService(QObject *parent = nullptr);

    // The table file's path; creates the "corvane" folder when missing.
    QCoro::Task<QString> getFilePath();
    // Reads the table (recovering it from a ".tmp" left by an interrupted
    // write when the table itself is missing); writes an empty table when
    // there is neither.
    QCoro::Task<> load();
    // Loads, then stores the preset under its trimmed name (replacing one with the same
    // name key in its place) and writes the table. ArgumentError "empty" or
    // "invalid" for a name validateName refuses.
    QCoro::Task<ColorPresetAsset> save(ColorPresetAsset asset);
    // As save for each, with one load and one write; every name is checked first, so a
    // refused batch changes nothing.
    QCoro::Task<> saveAll(QList<ColorPresetAsset> assets);
    // none, "empty" or "invalid".
    static std::optional<QString> validateName(const QString &name);
    // Loads, reads the text as a table and saves its presets; gives their number.
    QCoro::Task<int> importMarkdown(QString text);
    // Loads; "" when there are no presets, else the file's text.
    QCoro::Task<QString> readMarkdown();
    // Loads; the table text of exportablePresets.
    QCoro::Task<QString> exportMarkdown();

    // The library's presets with the active ones merged in (an active preset
    // replaces a library preset of the same name key in its place).
    QList<ColorPresetAsset> exportablePresets() const;
    const QList<ColorPresetAsset> &presets() const { return _presets; }
    QList<ColorPresetAsset> activePresets() const { return _activePresets; }
    void setActivePresets(const QList<ColorPresetAsset> &presets);

    // The table form, shared with the singer colour import and the escape pod.
    static QList<ColorPresetAsset> readTable(const QString &text);
    static QString writeTable(const QList<ColorPresetAsset> &presets);
    // Trimmed and lower-cased: two presets with the same key are the same.
    static QString nameKey(const QString &name);

    // Runs between writing the ".tmp" file and renaming it over the table
    // (a test throws from it to interrupt a write).
    static void setBeforeReplaceHookForTesting(std::function<void()> hook);

signals:
    void changed();

private:
    QString _filePathSync();
    void _loadSync();
    void _write();
    void _merge(const ColorPresetAsset &asset);

    QList<ColorPresetAsset> _presets;
    QList<ColorPresetAsset> _activePresets;
    std::optional<QString> _filePath;
};
