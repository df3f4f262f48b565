#pragma once

#include "models/singer_avatar_asset.h"
#include "widgets/page_scaffold.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CircularSpinner;
class ExtendedFab;
class FileDialogs;
class PageStorageBucket;
class QScrollArea;
class RoundToolButton;
class SingerAvatarLibraryService;

// The singer avatar library page: a grid of the singers' pictures, a warning
// when several files claim one singer, and adding (replacing after asking),
// renaming and deleting pictures. The library does the file work; the page
// asks for names, confirms and reports. Its only state is the grid's scroll
// offset, kept in the main screen's store.
class SingerAvatarLibraryScreen : public PageScaffold {
    Q_OBJECT
public:
    SingerAvatarLibraryScreen(SingerAvatarLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs,
                              PageStorageBucket *storage, QWidget *parent = nullptr);

    // Columns and tile width for a grid width W: ceil(W / (220 + 16)) columns,
    // at least one, sharing W less the gaps.
    struct GridGeometry {
        int columns = 1;
        double tileWidth = 0;
    };
    static GridGeometry gridGeometry(double width);
    static constexpr int tileHeight = 242;
    static constexpr int tileGap = 16;

    RoundToolButton *refreshButton() const { return _refresh; }
    RoundToolButton *addButton() const { return _add; }
    ExtendedFab *addFab() const { return _fab; }
    QScrollArea *grid() const { return _scroll; }
    CircularSpinner *spinner() const { return _spinner; }

private:
    void _build();
    QCoro::Task<> _runOperation(QCoro::Task<> operation, QString successText);
    QCoro::Task<> _deleteAsset(SingerAvatarAsset asset);
    QCoro::Task<> _renameAsset(SingerAvatarAsset asset);
    QCoro::Task<std::optional<QString>> _askSingerName(QString initialName, QString title);
    QCoro::Task<> _uploadImage();
    void _restoreOffset();

    // Whether a flow resuming after a wait may still report on the page.
    static bool isShown(const QPointer<SingerAvatarLibraryScreen> &page);

    SingerAvatarLibraryService &_library;
    std::shared_ptr<FileDialogs> _fileDialogs;
    PageStorageBucket *_storage;
    QScrollArea *_scroll = nullptr;
    CircularSpinner *_spinner = nullptr;
    RoundToolButton *_refresh = nullptr;
    RoundToolButton *_add = nullptr;
    ExtendedFab *_fab = nullptr;
    std::optional<int> _pendingOffset;
};
