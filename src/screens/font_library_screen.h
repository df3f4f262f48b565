#pragma once

#include "models/font_library_asset.h"
#include "widgets/page_scaffold.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class CircularSpinner;
class FileDialogs;
class FontLibraryService;
class PageStorageBucket;
class QDialog;
class QScrollArea;
class RoundToolButton;
class ExtendedFab;

// The font library page: the library's files with a sample of each file's
// first face drawn in that face, the count of unreadable files, and adding,
// replacing (after asking), deleting and inspecting fonts. The library does
// the file work; the page asks, confirms and reports. Its only state is the
// list's scroll offset, kept in the main screen's store.
class FontLibraryScreen : public PageScaffold {
    Q_OBJECT
public:
    FontLibraryScreen(FontLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs, PageStorageBucket *storage,
                      QWidget *parent = nullptr);

    // "0 B", "1.5 KB", "5.0 MB".
    static QString _formatFileSize(qint64 bytes);

    RoundToolButton *refreshButton() const { return _refresh; }
    RoundToolButton *addButton() const { return _add; }
    ExtendedFab *addFab() const { return _fab; }
    QScrollArea *list() const { return _scroll; }
    CircularSpinner *spinner() const { return _spinner; }
    QDialog *detailsDialog() const { return _details; }

private:
    friend struct FontLibraryScreenTestAccess;

    void _build();
    QWidget *_buildRow(const FontLibraryAsset &asset);
    template <typename T>
    QCoro::Task<> _runOperation(QCoro::Task<T> operation, QString successText);
    void _showFontDetails(const FontLibraryAsset &asset);
    QCoro::Task<> _deleteFont(FontLibraryAsset asset);
    QCoro::Task<> _importFont();
    void _restoreOffset();

    // Whether a flow resuming after a wait may still report on the page.
    static bool isShown(const QPointer<FontLibraryScreen> &page);

    FontLibraryService &_library;
    std::shared_ptr<FileDialogs> _fileDialogs;
    PageStorageBucket *_storage;
    QScrollArea *_scroll = nullptr;
    CircularSpinner *_spinner = nullptr;
    RoundToolButton *_refresh = nullptr;
    RoundToolButton *_add = nullptr;
    ExtendedFab *_fab = nullptr;
    QPointer<QDialog> _details;
    std::optional<int> _pendingOffset;
};
