/*
 * Draws the font list from the library's current state and turns clicks into dialogs and library
 * operations. The constructor subscribes to the library's changed signal, draws once and starts a
 * refresh; after that the list is redrawn only by that signal, so neither adding nor deleting
 * touches the rows itself. Both are flows that ask first, check after the wait that the page is
 * still shown, and hand the library's task to _runOperation, which reports the result.
 */
#include "screens/font_library_screen.h"

#include "l10n/app_localizations.h"
#include "services/library/font_library_service.h"
#include "views/font_face_preview_text.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog_blocks.h"
#include "widgets/file_dialogs.h"
#include "widgets/round_tool_button.h"
#include "widgets/theme.h"
#include "widgets/widget_list_tile.h"

#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString scrollKey = QStringLiteral("font-library-scroll");

// One decimal, rounded half away from zero, printed from integers.
QString oneDecimal(double value)
{
    // 1.25 becomes 13 tenths and prints as "1.3". The value must not be negative, or the remainder
    // would carry a minus sign of its own.
    const auto tenths = qint64(std::round(value * 10.0));
    return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}

// Chooses by a language flag the caller has already read, so a flow resuming after a wait can word
// its texts without asking the page for its language again.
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
    // A file name is shown as it is spelled; left to detect the format, the label could take a
    // name containing tags for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(style.pixelSize);
    font.setWeight(style.weight);
    label->setFont(font);
    return label;
}

} // namespace

// The library is held by reference and must outlive the page, and fileDialogs must not be null.
// storage may be null; then no scroll offset is kept.
FontLibraryScreen::FontLibraryScreen(FontLibraryService &library, std::shared_ptr<FileDialogs> fileDialogs,
                                     PageStorageBucket *storage, QWidget *parent)
    : LibraryPageScaffold({l10nText(u"フォントライブラリ", u"字体库"), QStringLiteral("fontLibrary"), QStringLiteral("fontLibraryList"), scrollKey,
                           IconKind::Font, l10nText(u"フォントを追加", u"添加字体"), l10nText(u"フォントを追加", u"添加字体")},
                          storage, parent),
      _library(library), _fileDialogs(std::move(fileDialogs))
{
    // Connected before the refresh starts, so a change signalled while refresh() is still running
    // its first part is not missed.
    connect(&_library, &FontLibraryService::changed, this, &FontLibraryScreen::_build);
    _build();
    // Not waited for; its failure is not shown.
    _library.refresh();
}

void FontLibraryScreen::_refreshLibrary()
{
    // Not waited for; its failure is not shown.
    _library.refresh();
}

void FontLibraryScreen::_addItem()
{
    // The returned task is dropped rather than awaited: the flow goes on by itself and reports
    // through its own snack bar.
    _importFont();
}

QString FontLibraryScreen::_formatFileSize(qint64 bytes)
{
    // Units step by 1024: 1023 gives "1023 B", 1024 gives "1.0 KB" and 1536 gives "1.5 KB". MB is
    // the largest unit, so 3 GiB reads "3072.0 MB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kilobytes = double(bytes) / 1024.0;
    if (kilobytes < 1024.0)
        return oneDecimal(kilobytes) + QStringLiteral(" KB");
    return oneDecimal(kilobytes / 1024.0) + QStringLiteral(" MB");
}

void FontLibraryScreen::_build()
{
    const QList<FontLibraryAsset> assets = _library.assets();
    // A rescan while files are already listed keeps the list on screen; the spinner is only for
    // having nothing to show yet.
    if (_library.isLoading() && assets.isEmpty()) {
        _showSpinner();
        return;
    }
    const QMap<QString, QString> invalid = _library.invalidFiles();
    const QString count = QString::number(invalid.size());
    const QString banner = invalid.isEmpty() ? QString()
                                             : l10nText(u"読み込めないフォントファイルが ", u"存在 ") + count
                                                   + l10nText(u" 件あります。ファイルを確認してから更新してください。",
                                                              u" 个无法读取的字体文件。请检查文件后刷新。");
    // Stays null when the library has no files, which makes _showList put up the empty text
    // instead. Otherwise _showList takes the widget over.
    QWidget *rows = nullptr;
    if (!assets.isEmpty()) {
        rows = new QWidget;
        auto *column = new QVBoxLayout(rows);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(0);
        for (qsizetype i = 0; i < assets.size(); ++i) {
            // A line goes before each row but the first, so three files get two lines and none
            // trails the last.
            if (i > 0)
                column->addWidget(divider(rows));
            column->addWidget(_buildRow(assets[i]));
        }
    }
    _showList(banner, rows, l10nText(u"追加済みのフォントはありません", u"尚未添加字体"));
}

QWidget *FontLibraryScreen::_buildRow(const FontLibraryAsset &asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    const QString count = QString::number(asset.faces().size());
    const QString subtitle = chinese ? asset.fileName() + QStringLiteral(" · ") + count + QStringLiteral(" 个字体样式 · ")
                                           + _formatFileSize(asset.fileSize())
                                     : asset.fileName() + QStringLiteral(" ・ ") + count + QStringLiteral(" フェイス ・ ")
                                           + _formatFileSize(asset.fileSize());
    // value(0) yields a default face instead of failing when the file lists no faces.
    auto *title = new FontFacePreviewText(&_library, asset, asset.faces().value(0), std::nullopt, Theme::titleMedium());
    auto *remove = new RoundToolButton(IconKind::Delete, l10nText(u"フォントを削除", u"删除字体"));
    remove->setObjectName(QStringLiteral("fontDelete"));
    auto *row = new WidgetListTile(IconKind::Font, title, subtitle, remove);
    row->setObjectName(QStringLiteral("fontRow"));
    // The handlers keep their own copy of the asset, because the list this row was built from is
    // gone once _build returns.
    connect(remove, &RoundToolButton::clicked, this, [this, asset] { _deleteFont(asset); });
    connect(row, &WidgetListTile::clicked, this, [this, asset] { _showFontDetails(asset); });
    return row;
}

void FontLibraryScreen::_showFontDetails(const FontLibraryAsset &asset)
{
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("fontDetailsDialog"));
    // Closing destroys the dialog, and the QPointer in _details then turns null by itself, so
    // detailsDialog() never returns a dead dialog.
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
    // The faces are laid out once, from the asset as it was when the dialog opened; a later change
    // in the library does not rebuild them.
    for (const OpenTypeFontFaceInfo &face : asset.faces()) {
        auto *preview = new FontFacePreviewText(&_library, asset, face);
        auto *row = new WidgetListTile(IconKind::TextFields, preview, face.assFontName(), nullptr, true, content);
        row->setObjectName(QStringLiteral("fontFaceRow"));
        // These rows have no click handler, so they show the plain arrow.
        row->setCursor(Qt::ArrowCursor);
        inner->addWidget(row);
    }
    inner->addStretch(1);
    scroll->setWidget(content);
    // The width follows the content plus 12, held between 360 and 480: a hint of 300 gives 360,
    // 400 gives 412 and 600 gives 480. With the horizontal bar off, wider content cannot be
    // scrolled sideways.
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
    // A font with many faces stops growing the dialog at 560 and scrolls inside it.
    dialog->resize(dialog->sizeHint().width(), std::min(560, dialog->sizeHint().height()));
    // Returns at once, so the click handler does not block while the dialog is open.
    dialog->open();
}

// Takes the asset by value: the row that started the flow, and the copy in its handler, may be
// destroyed by a redraw while the question is open.
QCoro::Task<> FontLibraryScreen::_deleteFont(FontLibraryAsset asset)
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    // Typed as the base class because that is what isShown takes. It turns null if the page is
    // deleted during a wait, when this must no longer be used.
    QPointer<LibraryPageScaffold> self(this);
    const QString text = chinese ? QStringLiteral("要从字体库中删除“") + asset.displayName() + QStringLiteral("”吗？")
                                 : QStringLiteral("「") + asset.displayName() + QStringLiteral("」をフォントライブラリから削除しますか？");
    QCoro::Task<std::optional<bool>> asking =
        ConfirmDialog::ask(this, pick(chinese, u"フォントを削除", u"删除字体"), text, pick(chinese, u"削除", u"删除"));
    const std::optional<bool> answer = co_await std::move(asking);
    // A question dismissed without an answer gives no value, which also differs from true and so
    // counts as a refusal. The page check must come before _library, which is reached through
    // this.
    if (answer != true || !isShown(self))
        co_return;
    // From here on, leaving the page only drops the snack bar; it does not cancel the deletion.
    QCoro::Task<> running = _runOperation(_library.deleteAsset(asset), pick(chinese, u"フォントを削除しました", u"字体已删除"));
    co_await std::move(running);
}

QCoro::Task<> FontLibraryScreen::_importFont()
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    QPointer<LibraryPageScaffold> self(this);
    const std::optional<QString> path =
        _fileDialogs->openFile(this, QString(), {QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("ttc")});
    // No path and an empty path both count as cancelled. The page is checked too, since it may
    // have been left while the file dialog was open.
    if (!path || path->isEmpty() || !isShown(self))
        co_return;
    // Only the last path part is compared: "/a/Sample.ttf" and "/b/Sample.ttf" both ask about
    // "Sample.ttf", whatever they contain.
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
        // Reached only after a yes, so the library is told to replace only what the user agreed to
        // replace.
        replace = true;
    }
    // The question above may have outlasted the page, so it is checked again before the library is
    // used.
    if (!isShown(self))
        co_return;
    QCoro::Task<> running = _runOperation(_library.importFont(replace, *path), pick(chinese, u"フォントを追加しました", u"字体已添加"));
    co_await std::move(running);
}
