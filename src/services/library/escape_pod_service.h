#pragma once

#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

class ColorPresetLibraryService;
class FontLibraryService;
class SingerAvatarLibraryService;

struct EscapePodExportResult {
    QByteArray bytes;
    int fontCount = 0;
    int avatarCount = 0;
    int colorPresetCount = 0;
};

struct EscapePodImportResult {
    int fontCount = 0;
    int avatarCount = 0;
    int colorPresetCount = 0;
    // Entries meant for a library and not imported, in archive order.
    QStringList skippedEntries;
};

// Packs the three asset libraries into one escape pod ZIP and merges one back
// into them. Holds nothing but the libraries, which it does not own; the
// flows make one for each operation.
class EscapePodService {
public:
    EscapePodService(FontLibraryService *fontLibrary, SingerAvatarLibraryService *avatarLibrary,
                     ColorPresetLibraryService *colorPresetLibrary);

    // Writes nothing: the caller saves the bytes.
    QCoro::Task<EscapePodExportResult> exportArchive();
    // Every check of the archive runs before anything is written.
    QCoro::Task<EscapePodImportResult> importArchive(QByteArray bytes);

    // The staging folder's location, for tests; empty restores the temporary folder.
    static void setStagingParentForTesting(const QString &folder);

private:
    QCoro::Task<> _reloadLibraries();

    QPointer<FontLibraryService> _fontLibrary;
    QPointer<SingerAvatarLibraryService> _avatarLibrary;
    QPointer<ColorPresetLibraryService> _colorPresetLibrary;
};
