#pragma once

#include "models/singer_avatar_asset.h"
#include "screens/library_page_scaffold.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AvatarPictureLoader;
class FileDialogs;
class PageStorageBucket;
class QScrollArea;
class SingerAvatarLibraryService;

// The singer avatar library page: a grid of the singers' pictures, a warning
// when several files claim one singer, and adding (replacing after asking),
// renaming and deleting pictures. The library does the file work; the page
// asks for names, confirms and reports. Its only state is the grid's scroll
// offset, kept in the main screen's store.
class SingerAvatarLibraryScreen : public LibraryPageScaffold {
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

    QScrollArea *grid() const { return list(); }
    // Tile pictures being decoded.
    int picturesPending() const;

private:
    void _refreshLibrary() override;
    void _addItem() override;
    void _operationSucceeded() override;
    void _build();
    QCoro::Task<> _deleteAsset(SingerAvatarAsset asset);
    QCoro::Task<> _renameAsset(SingerAvatarAsset asset);
    QCoro::Task<std::optional<QString>> _askSingerName(QString initialName, QString title);
    QCoro::Task<> _uploadImage();

    SingerAvatarLibraryService &_library;
    std::shared_ptr<FileDialogs> _fileDialogs;
    AvatarPictureLoader *_pictures;
};
