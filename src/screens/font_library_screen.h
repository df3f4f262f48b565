#pragma once

#include "models/font_library_asset.h"
#include "screens/library_page_scaffold.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class FileDialogs;
class FontLibraryService;
class PageStorageBucket;
class QDialog;

// The font library page: the library's files with a sample of each file's
// first face drawn in that face, the count of unreadable files, and adding,
// replacing (after asking), deleting and inspecting fonts. The library does
// the file work; the page asks, confirms and reports. Its only state is the
// list's scroll offset, kept in the main screen's store.
class FontLibraryScreen : public LibraryPageScaffold {
    Q_OBJECT
public:
    FontLibraryScreen(FontLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs, PageStorageBucket *storage,
                      QWidget *parent = nullptr);

    // "0 B", "1.5 KB", "5.0 MB".
    static QString _formatFileSize(qint64 bytes);

    QDialog *detailsDialog() const { return _details; }

private:
    friend struct FontLibraryScreenTestAccess;

    void _refreshLibrary() override;
    void _addItem() override;
    void _build();
    QWidget *_buildRow(const FontLibraryAsset &asset);
    void _showFontDetails(const FontLibraryAsset &asset);
    QCoro::Task<> _deleteFont(FontLibraryAsset asset);
    QCoro::Task<> _importFont();

    FontLibraryService &_library;
    std::shared_ptr<FileDialogs> _fileDialogs;
    QPointer<QDialog> _details;
};
