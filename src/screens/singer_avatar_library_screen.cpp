#include "screens/singer_avatar_library_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "models/text_rules.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/worker_call.h"
#include "widgets/circular_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog_blocks.h"
#include "widgets/error_banner.h"
#include "widgets/extended_fab.h"
#include "widgets/file_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

const QString scrollKey = QStringLiteral("avatar-library-scroll");
constexpr int tileHeight = 242;
constexpr int gap = 16;
constexpr int padding = 24;
constexpr int captionHeight = 58;

QString pick(bool chinese, QStringView ja, QStringView zh)
{
    return (chinese ? zh : ja).toString();
}

// One singer's picture and name, with rename and delete buttons.
class AvatarTile : public QWidget {
public:
    AvatarTile(SingerAvatarAsset asset, std::function<void()> onRename, std::function<void()> onDelete, QWidget *parent)
        : QWidget(parent), _asset(std::move(asset))
    {
        setObjectName(QStringLiteral("avatarTile"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        auto *caption = new QWidget(this);
        caption->setFixedHeight(captionHeight);
        auto *row = new QHBoxLayout(caption);
        row->setContentsMargins(12, 8, 4, 8);
        row->setSpacing(0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        _name = new QLabel(caption);
        _name->setObjectName(QStringLiteral("avatarName"));
        _name->setTextFormat(Qt::PlainText);
        QFont nameFont = _name->font();
        nameFont.setPixelSize(14);
        nameFont.setWeight(QFont::DemiBold);
        _name->setFont(nameFont);
        texts->addWidget(_name);
        auto *extension = new QLabel(_asset.extension().mid(1).toUpper(), caption);
        extension->setObjectName(QStringLiteral("avatarExtension"));
        QFont small = extension->font();
        small.setPixelSize(11);
        extension->setFont(small);
        extension->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::onSurfaceVariant().name()));
        texts->addWidget(extension);
        row->addLayout(texts, 1);
        auto *rename = new RoundToolButton(IconKind::Edit, l10nText(u"歌手名を変更", u"修改歌手名"), caption);
        rename->setObjectName(QStringLiteral("avatarRename"));
        auto *remove = new RoundToolButton(IconKind::Delete, l10nText(u"削除", u"删除"), caption);
        remove->setObjectName(QStringLiteral("avatarDelete"));
        row->addWidget(rename);
        row->addWidget(remove);
        column->addWidget(caption);
        connect(rename, &RoundToolButton::clicked, this, std::move(onRename));
        connect(remove, &RoundToolButton::clicked, this, std::move(onDelete));
    }

    const SingerAvatarAsset &asset() const { return _asset; }
    // The picture at the size it is drawn, none when it cannot be shown.
    std::optional<QPixmap> picture() const
    {
        const QSize box(width(), height() - captionHeight);
        const QString key = _asset.path() + u':' + QString::number(_asset.lastModified()) + u'@' + QString::number(box.width())
                            + u'x' + QString::number(box.height());
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap))
            return pixmap.isNull() ? std::nullopt : std::optional<QPixmap>(pixmap);
        QImageReader reader(_asset.path());
        const QSize size = reader.size();
        if (size.isValid() && box.width() > 0 && box.height() > 0)
            reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        const QImage image = reader.read();
        pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        QPixmapCache::insert(key, pixmap);
        return pixmap.isNull() ? std::nullopt : std::optional<QPixmap>(pixmap);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        _name->setText(_name->fontMetrics().elidedText(_asset.singerName(), Qt::ElideRight, std::max(0, width() - 12 - 92)));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.setClipPath(shape);
        painter.fillPath(shape, Theme::surfaceContainerHigh());
        const QRect box(0, 0, width(), height() - captionHeight);
        if (const std::optional<QPixmap> pixmap = picture()) {
            const QSize shown = pixmap->size().scaled(box.size(), Qt::KeepAspectRatio);
            const QRect target(box.x() + (box.width() - shown.width()) / 2, box.y() + (box.height() - shown.height()) / 2,
                               shown.width(), shown.height());
            painter.drawPixmap(target, *pixmap);
        } else {
            Icons::paint(painter, QRectF(box.center().x() - 20, box.center().y() - 20, 40, 40), IconKind::BrokenImage,
                         Theme::onSurfaceVariant());
        }
    }

private:
    SingerAvatarAsset _asset;
    QLabel *_name;
};

// Places its tiles in rows of equal columns.
class AvatarGrid : public QWidget {
public:
    explicit AvatarGrid(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("avatarGrid"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void addTile(AvatarTile *tile) { _tiles.append(tile); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const auto geometry = SingerAvatarLibraryScreen::gridGeometry(width - 2 * padding);
        const auto rows = (_tiles.size() + geometry.columns - 1) / geometry.columns;
        return 2 * padding + int(rows) * tileHeight + std::max(0, int(rows) - 1) * gap;
    }
    QSize sizeHint() const override { return QSize(2 * padding + 220, heightForWidth(2 * padding + 220)); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const auto geometry = SingerAvatarLibraryScreen::gridGeometry(width() - 2 * padding);
        for (qsizetype i = 0; i < _tiles.size(); ++i) {
            const int column = int(i % geometry.columns);
            const int row = int(i / geometry.columns);
            _tiles[i]->setGeometry(padding + column * (geometry.tileWidth + gap), padding + row * (tileHeight + gap),
                                   geometry.tileWidth, tileHeight);
        }
        setMinimumHeight(heightForWidth(width()));
    }

private:
    QList<AvatarTile *> _tiles;
};

// The singer name dialog: one focused field, its error below it.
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
        column->addWidget(_field);
        _error = makeLabel(this, 12, false);
        _error->setObjectName(QStringLiteral("singerNameError"));
        _error->setTextFormat(Qt::PlainText);
        _error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::error().name()));
        _error->setVisible(false);
        column->addWidget(_error);
        column->addSpacing(16);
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

    std::optional<QString> result() const { return _result; }

private:
    void _confirm()
    {
        // Checked as it stands; the error changes only at a confirmation.
        if (const std::optional<QString> problem = SingerAvatarLibraryService::validateSingerName(_field->text())) {
            _error->setText(*problem);
            _error->setVisible(true);
            return;
        }
        _result = TextRules::trimmed(_field->text());
        accept();
    }

    QLineEdit *_field;
    QLabel *_error;
    std::optional<QString> _result;
};

} // namespace

SingerAvatarLibraryScreen::GridGeometry SingerAvatarLibraryScreen::gridGeometry(int width)
{
    const int inner = std::max(0, width);
    const int columns = std::max(1, int(std::ceil(double(inner) / double(220 + gap))));
    return GridGeometry{columns, std::max(0, (inner - gap * (columns - 1)) / columns)};
}

SingerAvatarLibraryScreen::SingerAvatarLibraryScreen(SingerAvatarLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs,
                                                     PageStorageBucket *storage, QWidget *parent)
    : PageScaffold(l10nText(u"素材ライブラリ", u"素材库"), parent), _library(library), _fileDialogs(std::move(fileDialogs)),
      _storage(storage)
{
    menuButton()->setToolTip(l10nText(u"ナビゲーションメニューを開く", u"打开导航菜单"));
    _refresh = new RoundToolButton(IconKind::Refresh, l10nText(u"更新", u"刷新"), this);
    _refresh->setObjectName(QStringLiteral("avatarLibraryRefresh"));
    _refresh->setHighlight(Theme::onSurface());
    connect(_refresh, &RoundToolButton::clicked, this, [this] { _library.refresh(); });
    actions()->addWidget(_refresh);
    actions()->addSpacing(8);
    _add = new RoundToolButton(IconKind::PhotoLibrary, l10nText(u"歌手アイコンを追加", u"添加歌手图标"), this);
    _add->setObjectName(QStringLiteral("avatarLibraryAdd"));
    _add->setHighlight(Theme::onSurface());
    connect(_add, &RoundToolButton::clicked, this, [this] { _uploadImage(); });
    actions()->addWidget(_add);
    actions()->addSpacing(8);

    body()->setContentsMargins(0, 0, 0, 0);
    _spinner = new CircularSpinner(36, 3.0, this);
    body()->addWidget(_spinner, 1, Qt::AlignCenter);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("avatarLibraryList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    body()->addWidget(_scroll, 1);
    QScrollBar *bar = _scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_pendingOffset && _storage)
            _storage->write(scrollKey, value);
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { _restoreOffset(); });

    _fab = new ExtendedFab(IconKind::Upload, l10nText(u"画像を追加", u"添加图片"), this);
    _fab->setObjectName(QStringLiteral("avatarLibraryFab"));
    connect(_fab, &ExtendedFab::clicked, this, [this] { _uploadImage(); });

    connect(&_library, &SingerAvatarLibraryService::changed, this, &SingerAvatarLibraryScreen::_build);
    _build();
    _library.refresh();
}

bool SingerAvatarLibraryScreen::isShown(const QPointer<SingerAvatarLibraryScreen> &page)
{
    return page && !page->isHidden();
}

void SingerAvatarLibraryScreen::_restoreOffset()
{
    if (!_pendingOffset)
        return;
    QScrollBar *bar = _scroll->verticalScrollBar();
    bar->setValue(std::min(*_pendingOffset, bar->maximum()));
    if (bar->maximum() >= *_pendingOffset)
        _pendingOffset.reset();
}

void SingerAvatarLibraryScreen::_build()
{
    const QList<SingerAvatarAsset> assets = _library.assets();
    const bool firstScan = _library.isLoading() && assets.isEmpty();
    _spinner->setVisible(firstScan);
    _scroll->setVisible(!firstScan);
    if (firstScan)
        return;
    _pendingOffset = int(_storage ? _storage->read(scrollKey).value_or(0) : 0);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto conflicts = _library.conflicts();
    if (!conflicts.empty()) {
        const QString count = QString::number(conflicts.size());
        auto *banner = new ErrorBanner(l10nText(u"同名ファイルの競合が ", u"存在 ") + count
                                           + l10nText(u" 件あります。歌手ごとに画像を1ファイルだけ残し、素材フォルダーを整理してから更新してください。",
                                                      u" 个同名文件冲突。请确保每位歌手只保留一个图片文件，整理素材文件夹后再刷新。"),
                                       content);
        column->addWidget(banner);
    }
    if (assets.isEmpty()) {
        auto *empty = new QLabel(l10nText(u"歌手アイコンはまだ登録されていません", u"尚未添加歌手图标"), content);
        empty->setObjectName(QStringLiteral("avatarLibraryEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("role", QStringLiteral("dim"));
        column->addWidget(empty, 1);
    } else {
        auto *grid = new AvatarGrid(content);
        for (const SingerAvatarAsset &asset : assets) {
            auto *tile = new AvatarTile(
                asset, [this, asset] { _renameAsset(asset); }, [this, asset] { _deleteAsset(asset); }, grid);
            grid->addTile(tile);
        }
        column->addWidget(grid);
        column->addSpacing(72);
        column->addStretch(1);
    }
    _scroll->setWidget(content);
    _restoreOffset();
}

template <typename T>
QCoro::Task<> SingerAvatarLibraryScreen::_runOperation(QCoro::Task<T> operation, QString successText)
{
    QPointer<SingerAvatarLibraryScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isShown(self))
        co_return;
    if (failure) {
        SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(failure));
        co_return;
    }
    // Every tile reads its file again, also one replaced under the same path.
    QPixmapCache::clear();
    update();
    SnackBar::show(this, successText);
}

QCoro::Task<std::optional<QString>> SingerAvatarLibraryScreen::_askSingerName(QString initialName, QString title)
{
    auto *dialog = new SingerNameDialog(initialName, title, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> answer = promise->future();
    const auto settle = [promise](std::optional<QString> value) {
        if (promise->future().isFinished())
            return;
        promise->addResult(value);
        promise->finish();
    };
    connect(dialog, &QDialog::finished, dialog, [dialog, settle] { settle(dialog->result()); });
    connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
    dialog->open();
    co_await futureFinished(&answer);
    const std::optional<QString> result = answer.resultCount() > 0 ? answer.result() : std::nullopt;
    co_return result;
}

QCoro::Task<> SingerAvatarLibraryScreen::_uploadImage()
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<SingerAvatarLibraryScreen> self(this);
    const std::optional<QString> path = _fileDialogs->openFile(
        this, QString(), {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")});
    if (!path || path->isEmpty() || !isShown(self))
        co_return;
    const QString fileName = QFileInfo(*path).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    QCoro::Task<std::optional<QString>> asking =
        _askSingerName(dot > 0 ? fileName.left(dot) : fileName, pick(chinese, u"歌手アイコンを追加", u"添加歌手图标"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !isShown(self))
        co_return;
    bool replace = false;
    if (_library.containsSinger(*name)) {
        const QString text = chinese ? QStringLiteral("“") + *name + QStringLiteral("”已有图标。要替换吗？")
                                     : QStringLiteral("「") + *name + QStringLiteral("」には既にアイコンがあります。置き換えますか？");
        QCoro::Task<std::optional<bool>> confirming = ConfirmDialog::ask(
            this, pick(chinese, u"既存のアイコンを置き換える", u"替换现有图标"), text, pick(chinese, u"置き換える", u"替换"));
        const std::optional<bool> answer = co_await std::move(confirming);
        if (answer != true || !isShown(self))
            co_return;
        replace = true;
    }
    QCoro::Task<> running =
        _runOperation(_library.importImage(*path, *name, replace), pick(chinese, u"歌手アイコンを保存しました", u"歌手图标已保存"));
    co_await std::move(running);
}

QCoro::Task<> SingerAvatarLibraryScreen::_renameAsset(SingerAvatarAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<SingerAvatarLibraryScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = _askSingerName(asset.singerName(), pick(chinese, u"歌手名を変更", u"修改歌手名"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || *name == asset.singerName() || !self)
        co_return;
    QCoro::Task<> running =
        _runOperation(_library.renameSinger(asset, *name), pick(chinese, u"歌手名を変更しました", u"歌手名已修改"));
    co_await std::move(running);
}

QCoro::Task<> SingerAvatarLibraryScreen::_deleteAsset(SingerAvatarAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<SingerAvatarLibraryScreen> self(this);
    const QString text = chinese ? QStringLiteral("要删除“") + asset.singerName() + QStringLiteral("”的图标吗？")
                                 : QStringLiteral("「") + asset.singerName() + QStringLiteral("」のアイコンを削除しますか？");
    QCoro::Task<std::optional<bool>> asking =
        ConfirmDialog::ask(this, pick(chinese, u"歌手アイコンを削除", u"删除歌手图标"), text, pick(chinese, u"削除", u"删除"));
    const std::optional<bool> answer = co_await std::move(asking);
    if (answer != true || !self)
        co_return;
    QCoro::Task<> running =
        _runOperation(_library.deleteAsset(asset), pick(chinese, u"歌手アイコンを削除しました", u"歌手图标已删除"));
    co_await std::move(running);
}
