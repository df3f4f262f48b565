/*
 * Shows the fonts the library holds and runs the flows that add, replace, delete and inspect them.
 * The page keeps no copy of the library's data: the changed signal runs _build, which reads the
 * assets again and, once the first scan has found something or ended, replaces the whole list.
 * That disturbs the scroll bar, so the stored offset is held as pending and put back as the new
 * layout grows. Deleting and importing are coroutines that ask the user, then pass the library's
 * task to _runOperation, which waits for it and reports. After a wait they check isShown, since
 * the page may be gone.
 */
#include "screens/font_library_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "services/library/font_library_service.h"
#include "views/font_face_preview_text.h"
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
#include "widgets/widget_list_tile.h"

#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Read by _build and written by the scroll bar handler. The main screen makes a new page for each
// visit but passes the same bucket, so the offset outlives the page.
const QString scrollKey = QStringLiteral("font-library-scroll");

// One decimal, rounded half away from zero, printed from integers.
QString oneDecimal(double value)
{
    // Values come in from 1.0 up, because _formatFileSize prints anything below 1024 as whole
    // bytes. For 1.46 the product 14.6 rounds to 15, and 15 / 10 and 15 % 10 give "1.5".
    const auto tenths = qint64(std::round(value * 10.0));
    return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}

// Takes the language as a flag instead of looking it up. The flows read the flag once at their
// start, so the question and the later success message match even if the language changes during
// the wait.
QString pick(bool chinese, QStringView ja, QStringView zh)
{
    return (chinese ? zh : ja).toString();
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::outlineVariant().name()));
    return line;
}

QLabel *styledLabel(const QString &text, const Theme::TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without this QLabel would guess the format, and a file name such as "<b>a</b>.ttf" could be
    // drawn as markup instead of literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(style.pixelSize);
    font.setWeight(style.weight);
    label->setFont(font);
    return label;
}

} // namespace

// The library is held by reference and must outlive the page; MainScreen deletes its page before
// its services. The storage may be null: then the offset is neither written nor read, and each
// rebuilt list starts at the top. The spinner and the scroll area must exist before the first
// _build, which shows one and hides the other.
FontLibraryScreen::FontLibraryScreen(FontLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs,
                                     PageStorageBucket *storage, QWidget *parent)
    : PageScaffold(l10nText(u"フォントライブラリ", u"字体库"), parent), _library(library), _fileDialogs(std::move(fileDialogs)),
      _storage(storage)
{
    setObjectName(QStringLiteral("pageBackground"));
    menuButton()->setToolTip(l10nText(u"ナビゲーションメニューを開く", u"打开导航菜单"));

    _refresh = new RoundToolButton(IconKind::Refresh, l10nText(u"更新", u"刷新"), this);
    _refresh->setObjectName(QStringLiteral("fontLibraryRefresh"));
    _refresh->setHighlight(Theme::onSurface());
    // Not waited for; its failure is not shown.
    connect(_refresh, &RoundToolButton::clicked, this, [this] { _library.refresh(); });
    actions()->addWidget(_refresh);
    actions()->addSpacing(8);
    _add = new RoundToolButton(IconKind::Font, l10nText(u"フォントを追加", u"添加字体"), this);
    _add->setObjectName(QStringLiteral("fontLibraryAdd"));
    _add->setHighlight(Theme::onSurface());
    connect(_add, &RoundToolButton::clicked, this, [this] { _importFont(); });
    actions()->addWidget(_add);
    actions()->addSpacing(8);

    body()->setContentsMargins(0, 0, 0, 0);
    _spinner = new CircularSpinner(36, 3.0, this);
    _spinner->setObjectName(QStringLiteral("fontLibrarySpinner"));
    body()->addWidget(_spinner, 1, Qt::AlignCenter);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("fontLibraryList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page background shows through the list.
    _scroll->viewport()->setAutoFillBackground(false);
    body()->addWidget(_scroll, 1);
    QScrollBar *bar = _scroll->verticalScrollBar();
    // While an offset is pending, the bar moves because the list is being rebuilt, not because the
    // user scrolled. Storing those values would lose the place: with 900 saved and a new list
    // still 0 high, the bar drops to 0 and 0 would overwrite the 900.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_pendingOffset && _storage)
            _storage->write(scrollKey, value);
    });
    // New content gets its full height only when it is laid out, so the restore is tried again
    // whenever the range changes.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { _restoreOffset(); });

    _fab = new ExtendedFab(IconKind::Upload, l10nText(u"フォントを追加", u"添加字体"), this);
    _fab->setObjectName(QStringLiteral("fontLibraryFab"));
    connect(_fab, &ExtendedFab::clicked, this, [this] { _importFont(); });

    // Connected before the refresh below, so its notifications reach the page. The direct _build
    // call shows what the library already holds without waiting for the scan.
    connect(&_library, &FontLibraryService::changed, this, &FontLibraryScreen::_build);
    _build();
    // Not waited for; its failure is not shown.
    _library.refresh();
}

// Tests isHidden and not isVisible, so a hidden ancestor does not silence the page. MainScreen
// hides a page before scheduling its deletion, which makes this false from that moment on.
bool FontLibraryScreen::isShown(const QPointer<FontLibraryScreen> &page)
{
    return page && !page->isHidden();
}

// Units are steps of 1024 and the exact value picks the unit before rounding. 1023 stays "1023 B",
// 1536 / 1024 gives "1.5 KB", and 5242880 becomes 5120 KB and then "5.0 MB". Larger files stay in
// MB.
QString FontLibraryScreen::_formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kilobytes = double(bytes) / 1024.0;
    if (kilobytes < 1024.0)
        return oneDecimal(kilobytes) + QStringLiteral(" KB");
    return oneDecimal(kilobytes / 1024.0) + QStringLiteral(" MB");
}

// Moves the bar as near to the pending offset as the range allows and clears it once the range
// reaches it. With 900 pending and a maximum of 400 the bar goes to 400 and the offset stays
// pending; at a maximum of 1200 it goes to 900 and scrolling is stored again. An offset of 0 is
// cleared at the first try.
void FontLibraryScreen::_restoreOffset()
{
    if (!_pendingOffset)
        return;
    QScrollBar *bar = _scroll->verticalScrollBar();
    bar->setValue(std::min(*_pendingOffset, bar->maximum()));
    if (bar->maximum() >= *_pendingOffset)
        _pendingOffset.reset();
}

void FontLibraryScreen::_build()
{
    const QList<FontLibraryAsset> assets = _library.assets();
    // The spinner stands in only while there is nothing to list. A later scan leaves the present
    // list, and the user's place in it, on screen.
    const bool firstScan = _library.isLoading() && assets.isEmpty();
    _spinner->setVisible(firstScan);
    _scroll->setVisible(!firstScan);
    if (firstScan)
        return;

    // Set before the content is replaced, so the handler in the constructor ignores the bar's
    // jumps during the swap.
    _pendingOffset = int(_storage ? _storage->read(scrollKey).value_or(0) : 0);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("fontLibraryContent"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QMap<QString, QString> invalid = _library.invalidFiles();
    // The banner stands above the empty text as well as above the rows, so a library with only
    // unreadable files still explains itself.
    if (!invalid.isEmpty()) {
        const QString count = QString::number(invalid.size());
        auto *banner = new ErrorBanner(
            l10nText(u"読み込めないフォントファイルが ", u"存在 ") + count
                + l10nText(u" 件あります。ファイルを確認してから更新してください。", u" 个无法读取的字体文件。请检查文件后刷新。"),
            content);
        banner->setObjectName(QStringLiteral("fontLibraryBanner"));
        column->addWidget(banner);
    }
    if (assets.isEmpty()) {
        auto *empty = new QLabel(l10nText(u"追加済みのフォントはありません", u"尚未添加字体"), content);
        empty->setObjectName(QStringLiteral("fontLibraryEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("role", QStringLiteral("dim"));
        column->addWidget(empty, 1);
    } else {
        auto *rows = new QVBoxLayout;
        rows->setContentsMargins(16, 12, 16, 12);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < assets.size(); ++i) {
            // Dividers go between rows only: three assets get two.
            if (i > 0)
                rows->addWidget(divider(content));
            rows->addWidget(_buildRow(assets[i]));
        }
        column->addLayout(rows);
        // Room under the last row for the floating button.
        column->addSpacing(72);
        // Takes up the spare height. The scroll area stretches its content to the viewport, and a
        // short list would otherwise be spread over it.
        column->addStretch(1);
    }
    // The scroll area deletes the content it held, along with the old rows and their connections.
    // The new layout may not have its final height yet, so the restore below can fall short and is
    // then finished by rangeChanged.
    _scroll->setWidget(content);
    _restoreOffset();
}

QWidget *FontLibraryScreen::_buildRow(const FontLibraryAsset &asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    const QString count = QString::number(asset.faces().size());
    const QString subtitle = chinese ? asset.fileName() + QStringLiteral(" · ") + count + QStringLiteral(" 个字体样式 · ")
                                           + _formatFileSize(asset.fileSize())
                                     : asset.fileName() + QStringLiteral(" ・ ") + count + QStringLiteral(" フェイス ・ ")
                                           + _formatFileSize(asset.fileSize());
    // For a file without faces, value(0) gives a default face where indexing would read past the
    // end.
    auto *title = new FontFacePreviewText(&_library, asset, asset.faces().value(0), std::nullopt, Theme::titleMedium());
    auto *remove = new RoundToolButton(IconKind::Delete, l10nText(u"フォントを削除", u"删除字体"));
    remove->setObjectName(QStringLiteral("fontDelete"));
    auto *row = new WidgetListTile(IconKind::Font, title, subtitle, remove);
    row->setObjectName(QStringLiteral("fontRow"));
    // Both handlers capture a copy of the asset. The parameter refers to an element of the local
    // list in _build, which is gone by the time of a click.
    connect(remove, &RoundToolButton::clicked, this, [this, asset] { _deleteFont(asset); });
    connect(row, &WidgetListTile::clicked, this, [this, asset] { _showFontDetails(asset); });
    return row;
}

// Waits for a library task, drops its result and shows either the success text or the error. An
// exception from the task ends here, so the callers need no handling of their own.
template <typename T>
QCoro::Task<> FontLibraryScreen::_runOperation(QCoro::Task<T> operation, QString successText)
{
    QPointer<FontLibraryScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        // Kept for later so that one isShown check covers success and failure alike.
        failure = std::current_exception();
    }
    // The page may have been deleted during the wait; nothing below may use this before the check.
    if (!isShown(self))
        co_return;
    if (failure)
        SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(failure));
    else
        SnackBar::show(this, successText);
}

// Opens a dialog with a sample of each face and returns without waiting for it. The dialog deletes
// itself on closing, and _details, a QPointer, then becomes null by itself.
void FontLibraryScreen::_showFontDetails(const FontLibraryAsset &asset)
{
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("fontDetailsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(asset.displayName());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    const OpenTypeFontFaceInfo first = asset.faces().value(0);
    auto *title = new FontFacePreviewText(&_library, asset, first, std::nullopt, Theme::titleLarge(), dialog);
    title->setObjectName(QStringLiteral("fontDetailsTitle"));
    column->addWidget(title);
    column->addSpacing(12);

    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumWidth(480);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    QLabel *fileName = styledLabel(asset.fileName(), Theme::TextStyle{14, QFont::Normal}, content);
    fileName->setObjectName(QStringLiteral("fontDetailsFileName"));
    inner->addWidget(fileName);
    inner->addSpacing(16);
    QLabel *heading = styledLabel(l10nText(u"フォントフェイス", u"字体样式"), Theme::titleSmall(), content);
    heading->setObjectName(QStringLiteral("fontDetailsHeading"));
    inner->addWidget(heading);
    inner->addSpacing(8);
    for (const OpenTypeFontFaceInfo &face : asset.faces()) {
        auto *preview = new FontFacePreviewText(&_library, asset, face);
        auto *row = new WidgetListTile(IconKind::TextFields, preview, face.assFontName(), nullptr, true, content);
        row->setObjectName(QStringLiteral("fontFaceRow"));
        // These rows have no click handler, so they keep the plain arrow.
        row->setCursor(Qt::ArrowCursor);
        inner->addWidget(row);
    }
    inner->addStretch(1);
    scroll->setWidget(content);
    // The width follows the content between 360 and 480: a hint of 300 gives 312 and is raised to
    // 360, 400 gives 412, and 600 gives 612 and is cut to 480.
    scroll->setMinimumWidth(std::min(480, std::max(360, content->sizeHint().width() + 12)));
    column->addWidget(scroll, 1);
    column->addSpacing(12);

    auto *close = textButton(l10nText(u"閉じる", u"关闭"), dialog);
    close->setObjectName(QStringLiteral("fontDetailsClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    _details = dialog;
    // A taller dialog is held to 560, and the faces scroll inside it.
    dialog->resize(dialog->sizeHint().width(), std::min(560, dialog->sizeHint().height()));
    dialog->open();
}

// The asset is taken by value because the coroutine outlives its caller. The handler's copy dies
// with its row, and a changed signal can replace the rows while the question is open.
QCoro::Task<> FontLibraryScreen::_deleteFont(FontLibraryAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<FontLibraryScreen> self(this);
    const QString text = chinese ? QStringLiteral("要从字体库中删除“") + asset.displayName() + QStringLiteral("”吗？")
                                 : QStringLiteral("「") + asset.displayName() + QStringLiteral("」をフォントライブラリから削除しますか？");
    QCoro::Task<std::optional<bool>> asking =
        ConfirmDialog::ask(this, pick(chinese, u"フォントを削除", u"删除字体"), text, pick(chinese, u"削除", u"删除"));
    const std::optional<bool> answer = co_await std::move(asking);
    // An empty answer counts as a no, like false.
    if (answer != true || !isShown(self))
        co_return;
    QCoro::Task<> running = _runOperation(_library.deleteAsset(asset), pick(chinese, u"フォントを削除しました", u"字体已删除"));
    co_await std::move(running);
}

// Picks a file, asks before replacing one of the same name, then imports. Every early return
// leaves the library untouched.
QCoro::Task<> FontLibraryScreen::_importFont()
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<FontLibraryScreen> self(this);
    const std::optional<QString> path =
        _fileDialogs->openFile(this, QString(), {QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("ttc")});
    if (!path || path->isEmpty() || !isShown(self))
        co_return;
    // Only the name is compared, not the folder: "/a/Sample.ttf" clashes with a "Sample.ttf" that
    // was imported from "/b".
    const QString name = QFileInfo(*path).fileName();
    bool replace = false;
    if (_library.containsFileName(name)) {
        const QString text = chinese ? QStringLiteral("“") + name + QStringLiteral("”已经导入。要替换吗？")
                                     : QStringLiteral("「") + name + QStringLiteral("」は既に登録されています。置き換えますか？");
        QCoro::Task<std::optional<bool>> asking = ConfirmDialog::ask(
            this, pick(chinese, u"既存のフォントを置き換える", u"替换现有字体"), text, pick(chinese, u"置き換える", u"替换"));
        const std::optional<bool> answer = co_await std::move(asking);
        if (answer != true)
            co_return;
        replace = true;
    }
    // Needed again after the question, since the page may have gone while it was open.
    if (!isShown(self))
        co_return;
    QCoro::Task<> running = _runOperation(_library.importFont(replace, *path), pick(chinese, u"フォントを追加しました", u"字体已添加"));
    co_await std::move(running);
}
