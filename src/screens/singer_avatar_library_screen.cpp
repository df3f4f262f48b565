/*
 * Shows a library of singer pictures as a grid of tiles and lets the user add, rename and delete
 * them. _build turns the library service's assets into tiles, first from the constructor and again
 * on the service's changed signal. The tiles share one picture loader, draw what it has at that
 * moment and repaint when it reports their key. The add, rename and delete flows are coroutines
 * that ask through dialogs first and then hand a service task to _runOperation with the text for
 * success. After each dialog they check the page before going on.
 */
#include "screens/singer_avatar_library_screen.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "services/library/singer_avatar_library_service.h"
#include "views/avatar_picture_loader.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/elided_label.h"
#include "widgets/file_dialogs.h"
#include "widgets/icons.h"
#include "widgets/round_tool_button.h"
#include "widgets/theme.h"

#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <vector>

namespace {

const QString scrollKey = QStringLiteral("avatar-library-scroll");
// Together with tileGap this is the width one column may cover before gridGeometry adds another.
constexpr int maxTileWidth = 220;
constexpr int gridPadding = 24;
constexpr int tileRadius = 8;

// Takes the language as a flag that a flow reads once at its start, so texts made after a wait
// stay in the same language.
QString pick(bool chinese, QStringView ja, QStringView zh)
{
    return (chinese ? zh : ja).toString();
}

// One singer's tile: the picture over a caption with the name, the file
// type and the rename and delete buttons. The picture comes from the page's
// loader; until it is decoded the tile shows the previous one, or nothing.
// Its "pictureState" is "pending", "shown" or "broken" as last painted.
class AvatarTile : public QWidget {
public:
    // The key comes from the _asset member and not from the parameter, which has already been
    // moved from at that point.
    AvatarTile(SingerAvatarAsset asset, AvatarPictureLoader *pictures, std::function<void()> onRename, std::function<void()> onDelete,
               QWidget *parent)
        : QWidget(parent), _asset(std::move(asset)), _pictures(pictures), _key(AvatarPictureLoader::cacheKey(_asset)),
          _onRename(std::move(onRename)), _onDelete(std::move(onDelete))
    {
        setObjectName(QStringLiteral("avatarTile"));
        setProperty("pictureState", QStringLiteral("pending"));
        // The loader reports every picture to every tile, so each tile repaints only for its own
        // key. The signal carries no picture: paintEvent fetches it.
        connect(_pictures, &AvatarPictureLoader::ready, this, [this](const QString &key) {
            if (key == _key)
                update();
        });
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch pushes the caption to the bottom. The free space above it is what
        // imageRect() measures.
        column->addStretch(1);
        _caption = new QWidget(this);
        auto *row = new QHBoxLayout(_caption);
        row->setContentsMargins(12, 8, 4, 8);
        row->setSpacing(0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ElidedLabel(_asset.singerName(), 1, _caption);
        name->setObjectName(QStringLiteral("avatarTileName"));
        QFont nameFont = name->font();
        nameFont.setPixelSize(14);
        nameFont.setWeight(QFont::DemiBold);
        name->setFont(nameFont);
        texts->addWidget(name);
        // mid(1) drops the first character, so ".png" is shown as "PNG".
        auto *type = new QLabel(_asset.extension().mid(1).toUpper(), _caption);
        type->setObjectName(QStringLiteral("avatarTileType"));
        type->setTextFormat(Qt::PlainText);
        QFont typeFont = type->font();
        typeFont.setPixelSize(11);
        type->setFont(typeFont);
        type->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::onSurfaceVariant().name()));
        texts->addWidget(type);
        row->addLayout(texts, 1);
        auto *rename = new RoundToolButton(IconKind::Edit, l10nText(u"歌手名を変更", u"修改歌手名"), _caption);
        rename->setObjectName(QStringLiteral("avatarRename"));
        connect(rename, &RoundToolButton::clicked, this, [this] { _onRename(); });
        row->addWidget(rename);
        auto *remove = new RoundToolButton(IconKind::Delete, l10nText(u"削除", u"删除"), _caption);
        remove->setObjectName(QStringLiteral("avatarDelete"));
        connect(remove, &RoundToolButton::clicked, this, [this] { _onDelete(); });
        row->addWidget(remove);
        column->addWidget(_caption);
    }

    const SingerAvatarAsset &asset() const { return _asset; }
    // The picture's box: the full width and what the caption leaves.
    QRect imageRect() const { return QRect(0, 0, width(), std::max(0, _caption->geometry().top())); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), tileRadius, tileRadius);
        p.fillPath(shape, Theme::surfaceContainerHigh());
        // Keeps the picture within the rounded corners of the background.
        p.setClipPath(shape);
        const QRect box = imageRect();
        // Asked again at each paint with the box and pixel ratio of that moment, so a resize or a
        // move to another screen asks for a fitting picture.
        const AvatarPictureLoader::Picture picture = _pictures->picture(_asset, box.size(), devicePixelRatioF());
        if (!picture.pixmap.isNull()) {
            // Contained in the box, also a previous picture of another size.
            const QSize size = picture.pixmap.deviceIndependentSize().toSize().scaled(box.size(), Qt::KeepAspectRatio);
            // Centres the scaled picture. A 100x100 picture in a 200x150 box becomes 150x150 and
            // starts at x 25, y 0.
            const QRect target(QPoint(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2), size);
            // A picture that is not current may have been made for another size and gets stretched
            // here, so it is drawn smoothed. A current one is drawn without smoothing.
            p.setRenderHint(QPainter::SmoothPixmapTransform, !picture.current);
            p.drawPixmap(target, picture.pixmap);
        } else if (picture.broken) {
            // QRect's centre is a whole pixel, so half a pixel is added. In a box 201 wide the
            // centre is 100, the icon starts at 80.5 and 80.5 is left on its other side.
            Icons::paint(p, QRectF(box.center().x() - 20 + 0.5, box.center().y() - 20 + 0.5, 40, 40), IconKind::BrokenImage,
                         Theme::onSurfaceVariant());
        }
        // Broken wins over current. A previous picture that is still on show counts as "pending".
        const QString state = picture.broken ? QStringLiteral("broken") : picture.current ? QStringLiteral("shown") : QStringLiteral("pending");
        // Setting a dynamic property sends the widget an event, so it is set only when the state
        // differs and not at each repaint.
        if (property("pictureState").toString() != state)
            setProperty("pictureState", state);
    }

private:
    // Must stay declared before _key: members are initialized in the order of declaration, and
    // _key is computed from this one.
    SingerAvatarAsset _asset;
    AvatarPictureLoader *_pictures;
    QString _key;
    std::function<void()> _onRename;
    std::function<void()> _onDelete;
    QWidget *_caption = nullptr;
};

// The tiles in rows, 24 in from every side; its height follows its width.
class AvatarGrid : public QWidget {
public:
    explicit AvatarGrid(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("avatarGrid")); }

    // Only records the tile, which gets its place at the next resize. The tile is owned by its
    // parent widget, not by this list.
    void addTile(AvatarTile *tile) { _tiles.push_back(tile); }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        // A grid narrower than its two margins counts as zero wide and still gets one column.
        const double inner = std::max(0, width() - 2 * gridPadding);
        const auto geometry = SingerAvatarLibraryScreen::gridGeometry(inner);
        const int step = SingerAvatarLibraryScreen::tileHeight + SingerAvatarLibraryScreen::tileGap;
        for (size_t i = 0; i < _tiles.size(); ++i) {
            const int column = int(i) % geometry.columns;
            const int row = int(i) / geometry.columns;
            // Both edges are rounded from the exact position instead of adding a rounded width, so
            // errors do not build up along the row. With tileWidth 200.5 a tile at left 24 spans
            // 24 to 225, and one at left 300.5 spans 301 to 501.
            const double left = gridPadding + column * (geometry.tileWidth + SingerAvatarLibraryScreen::tileGap);
            const int x = int(std::lround(left));
            const int right = int(std::lround(left + geometry.tileWidth));
            _tiles[i]->setGeometry(x, gridPadding + row * step, right - x, SingerAvatarLibraryScreen::tileHeight);
        }
        // Division rounded up: 7 tiles in 3 columns give (7 + 3 - 1) / 3 = 3 rows, and no tiles
        // give 0.
        const int rows = int((_tiles.size() + size_t(geometry.columns) - 1) / size_t(geometry.columns));
        const int height = 2 * gridPadding + rows * SingerAvatarLibraryScreen::tileHeight
                           + std::max(0, rows - 1) * SingerAvatarLibraryScreen::tileGap;
        // This runs inside resizeEvent, and a new minimum height can cause another resize. The
        // height depends on the width and the number of tiles, so the next pass finds it unchanged
        // and the chain ends.
        if (minimumHeight() != height)
            setMinimumHeight(height);
    }

    std::vector<AvatarTile *> _tiles;
};

// Asks for a singer name; confirming checks it and keeps the dialog open
// with the rule's message while the name is refused.
class SingerNameDialog : public QDialog {
public:
    SingerNameDialog(const QString &initialName, const QString &title, QWidget *parent) : QDialog(parent)
    {
        QVBoxLayout *column = dialogColumn(this, QStringLiteral("singerNameDialog"), 360, title);
        QLabel *label = makeLabel(this, 12, false);
        label->setText(QStringLiteral("歌手名"));
        label->setProperty("role", QStringLiteral("dim"));
        column->addWidget(label);
        _field = new QLineEdit(initialName, this);
        _field->setObjectName(QStringLiteral("singerNameField"));
        label->setBuddy(_field);
        column->addWidget(_field);
        _error = makeLabel(this, 12, false);
        _error->setObjectName(QStringLiteral("singerNameError"));
        _error->setTextFormat(Qt::PlainText);
        _error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::error().name()));
        _error->hide();
        column->addWidget(_error);
        column->addSpacing(20);
        auto *cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
        cancel->setObjectName(QStringLiteral("singerNameCancel"));
        auto *confirm = filledButton(l10nText(u"決定", u"确定"), this);
        confirm->setObjectName(QStringLiteral("singerNameConfirm"));
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(cancel);
        row->addSpacing(8);
        row->addWidget(confirm);
        column->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(confirm, &QPushButton::clicked, this, [this] { _confirm(); });
        connect(_field, &QLineEdit::returnPressed, this, [this] { _confirm(); });
        _field->setFocus();
    }

    // Empty until a name has been accepted, so a cancelled dialog yields no name.
    const std::optional<QString> &result() const { return _result; }

private:
    // Reached from the confirm button and from Return in the field, so both ways apply the same
    // check.
    void _confirm()
    {
        // The text as it stands: blanks around it are refused, not trimmed away.
        if (const std::optional<QString> message = SingerAvatarLibraryService::validateSingerName(_field->text())) {
            // The one name rule that has a Chinese text; the others exist in Japanese only.
            const QString leadingPeriod = SingerAvatarLibraryService::leadingPeriodMessage();
            // The service reports a refusal only as text, so the rule is recognized by comparing
            // the message itself.
            _error->setText(*message == leadingPeriod ? l10nText(leadingPeriod, u"名称不能以“.”开头") : *message);
            _error->show();
            return;
        }
        // Stored before accept() so that the name is in place when the dialog reports that it has
        // finished.
        _result = TextRules::trimmed(_field->text());
        accept();
    }

    QLineEdit *_field;
    QLabel *_error;
    std::optional<QString> _result;
};

} // namespace

// Splits a width into columns and the exact tile width. The result is fractional, and AvatarGrid
// rounds it when it places the tiles.
SingerAvatarLibraryScreen::GridGeometry SingerAvatarLibraryScreen::gridGeometry(double width)
{
    GridGeometry geometry;
    // Rounded up: a width of exactly maxTileWidth + tileGap is one column, and one pixel more
    // makes two. At least one column is kept for a zero width, because the next line and
    // AvatarGrid divide by this number.
    geometry.columns = std::max(1, int(std::ceil(width / double(maxTileWidth + tileGap))));
    // Gaps lie only between columns, so three columns lose two gaps before the rest is shared out.
    // The lower bound matters for a negative width.
    geometry.tileWidth = std::max(0.0, (width - double(geometry.columns - 1) * tileGap) / double(geometry.columns));
    return geometry;
}

SingerAvatarLibraryScreen::SingerAvatarLibraryScreen(SingerAvatarLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs,
                                                     PageStorageBucket *storage, QWidget *parent)
    : LibraryPageScaffold({l10nText(u"素材ライブラリ", u"素材库"), QStringLiteral("avatarLibrary"), QStringLiteral("avatarLibraryGrid"), scrollKey,
                           IconKind::PhotoLibrary, l10nText(u"歌手アイコンを追加", u"添加歌手图标"), l10nText(u"画像を追加", u"添加图片")},
                          storage, parent),
      _library(library), _fileDialogs(std::move(fileDialogs)), _pictures(new AvatarPictureLoader(this))
{
    // Connected before the refresh below, so that its changes rebuild the page. The direct call to
    // _build gives the page its content before any signal comes.
    connect(&_library, &SingerAvatarLibraryService::changed, this, &SingerAvatarLibraryScreen::_build);
    _build();
    // Not waited for; its failure is not shown.
    _library.refresh();
}

int SingerAvatarLibraryScreen::picturesPending() const
{
    return _pictures->pending();
}

void SingerAvatarLibraryScreen::_refreshLibrary()
{
    // Not waited for; its failure is not shown.
    _library.refresh();
}

void SingerAvatarLibraryScreen::_addItem()
{
    _uploadImage();
}

// Run after a change to the library's files, when pictures already decoded may no longer match
// what is on disk.
void SingerAvatarLibraryScreen::_operationSucceeded()
{
    // Every tile reads its file again, also one replaced under the same
    // path, showing its picture until the new one is decoded.
    QPixmapCache::clear();
    _pictures->reload();
    // Repaints the tiles, which makes them ask the loader again. The list may hold no widget,
    // hence the test.
    if (QWidget *content = list()->widget())
        content->update();
}

void SingerAvatarLibraryScreen::_build()
{
    const QList<SingerAvatarAsset> assets = _library.assets();
    // The spinner appears only while there is nothing to show. A refresh of a library that already
    // has assets keeps its tiles on the page.
    if (_library.isLoading() && assets.isEmpty()) {
        _showSpinner();
        return;
    }
    const SingerAvatarConflicts conflicts = _library.conflicts();
    const QString count = QString::number(conflicts.size());
    // An empty text stands for no conflicts. Otherwise the count is set between the two halves of
    // the sentence.
    const QString banner = conflicts.isEmpty()
                               ? QString()
                               : l10nText(u"同名ファイルの競合が ", u"存在 ") + count
                                     + l10nText(u" 件あります。歌手ごとに画像を1ファイルだけ残し、素材フォルダーを整理してから更新してください。",
                                                u" 个同名文件冲突。请确保每位歌手只保留一个图片文件，整理素材文件夹后再刷新。");
    // Stays null for an empty library, and _showList also receives the text for that case.
    AvatarGrid *grid = nullptr;
    if (!assets.isEmpty()) {
        grid = new AvatarGrid(nullptr);
        for (const SingerAvatarAsset &asset : assets) {
            // Each callback holds its own copy of the asset, so it does not depend on the list
            // fetched above, which ends with this call.
            grid->addTile(new AvatarTile(
                asset, _pictures, [this, asset] { _renameAsset(asset); }, [this, asset] { _deleteAsset(asset); }, grid));
        }
    }
    _showList(banner, grid, l10nText(u"歌手アイコンはまだ登録されていません", u"尚未添加歌手图标"));
}

QCoro::Task<std::optional<QString>> SingerAvatarLibraryScreen::_askSingerName(QString initialName, QString title)
{
    // The window is the dialog's parent, not this page, so the page's destruction does not delete
    // the dialog.
    auto *dialog = new SingerNameDialog(initialName, title, window());
    return awaitDialog(dialog, [](SingerNameDialog &shown) { return shown.result(); });
}

QCoro::Task<> SingerAvatarLibraryScreen::_uploadImage()
{
    // Read once before the first wait, so all texts of this flow agree even if the language
    // changes in between.
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<LibraryPageScaffold> self(this);
    const std::optional<QString> path = _fileDialogs->openFile(
        this, QString(), {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")});
    // No choice, an empty path and a page no longer shown all end the flow before anything is
    // asked or changed.
    if (!path || path->isEmpty() || !isShown(self))
        co_return;
    // completeBaseName() removes only the last suffix, so "a.b.png" suggests the name "a.b".
    QCoro::Task<std::optional<QString>> asking =
        _askSingerName(QFileInfo(*path).completeBaseName(), pick(chinese, u"歌手アイコンを追加", u"添加歌手图标"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !isShown(self))
        co_return;
    // Stays false for a new singer. It becomes true only after the user has agreed to replace the
    // existing picture.
    bool replace = false;
    if (_library.containsSinger(*name)) {
        const QString text = chinese ? QStringLiteral("“") + *name + QStringLiteral("”已有图标。要替换吗？")
                                     : QStringLiteral("「") + *name + QStringLiteral("」には既にアイコンがあります。置き換えますか？");
        QCoro::Task<std::optional<bool>> confirming = ConfirmDialog::ask(
            this, pick(chinese, u"既存のアイコンを置き換える", u"替换现有图标"), text, pick(chinese, u"置き換える", u"替换"));
        const std::optional<bool> answer = co_await std::move(confirming);
        // Comparing the optional with true stops on "no" as well as on a dialog closed without an
        // answer.
        if (answer != true || !isShown(self))
            co_return;
        replace = true;
    }
    // The import is requested only here, after all questions are answered, so leaving at any
    // earlier step changes nothing in the library.
    QCoro::Task<> running =
        _runOperation(_library.importImage(*path, *name, replace), pick(chinese, u"歌手アイコンを保存しました", u"歌手图标已保存"));
    co_await std::move(running);
}

// The asset is taken by value and lives in the coroutine's frame, so it survives a rebuild of the
// tiles while the dialog is open.
QCoro::Task<> SingerAvatarLibraryScreen::_renameAsset(SingerAvatarAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<LibraryPageScaffold> self(this);
    QCoro::Task<std::optional<QString>> asking = _askSingerName(asset.singerName(), pick(chinese, u"歌手名を変更", u"修改歌手名"));
    const std::optional<QString> name = co_await std::move(asking);
    // Compared exactly: a change of letter case is a rename.
    if (!name || *name == asset.singerName() || !self)
        co_return;
    QCoro::Task<> running =
        _runOperation(_library.renameSinger(asset, *name), pick(chinese, u"歌手名を変更しました", u"歌手名已修改"));
    co_await std::move(running);
}

// Also keeps its own copy of the asset, so the one deleted is the one named in the question.
QCoro::Task<> SingerAvatarLibraryScreen::_deleteAsset(SingerAvatarAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<LibraryPageScaffold> self(this);
    const QString text = chinese ? QStringLiteral("要删除“") + asset.singerName() + QStringLiteral("”的图标吗？")
                                 : QStringLiteral("「") + asset.singerName() + QStringLiteral("」のアイコンを削除しますか？");
    QCoro::Task<std::optional<bool>> asking =
        ConfirmDialog::ask(this, pick(chinese, u"歌手アイコンを削除", u"删除歌手图标"), text, pick(chinese, u"削除", u"删除"));
    const std::optional<bool> answer = co_await std::move(asking);
    // Only a clear yes deletes. Like the rename, this asks just whether the page still exists,
    // while the upload also requires isShown().
    if (answer != true || !self)
        co_return;
    QCoro::Task<> running = _runOperation(_library.deleteAsset(asset), pick(chinese, u"歌手アイコンを削除しました", u"歌手图标已删除"));
    co_await std::move(running);
}
