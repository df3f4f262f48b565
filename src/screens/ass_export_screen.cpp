/*
 * Lets the user edit subtitle export settings and hands them, as one AssExportSettings, to an
 * action supplied from outside. The chosen values live in a page state object that is passed in,
 * so they can outlast the screen. Control handlers write into that state and then call _rebuild,
 * which copies it back into widgets that _buildBody must already have made. Font scans, video
 * probes, dialogs and exports run as coroutines, which check a QPointer to the screen after a wait
 * before touching it again. Height changes take one path: typing, the list, the restore button and
 * the probe change the field's text, and its handler updates the state.
 */
#include "screens/ass_export_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "models/lyric_document.h"
#include "models/font_library_asset.h"
#include "models/text_rules.h"
#include "services/fonts/font_service.h"
#include "services/library/font_library_service.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/library/library_files.h"
#include "services/media/ffmpeg_service.h"
#include "services/service_errors.h"
#include "screens/typography_settings_dialog.h"
#include "screens/singer_color_section.h"
#include "views/font_face_preview_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/circular_spinner.h"
#include "widgets/list_tile.h"
#include "widgets/outlined_field.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/settings_section.h"
#include "widgets/slider_row.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_row.h"
#include "widgets/theme.h"
#include "widgets/tonal_icon_button.h"
#include "widgets/widget_list_tile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <memory>

namespace {

// Key of this page's scroll offset in the page storage, read once while the body is built and
// written as the page scrolls.
const QString scrollStorageKey = QStringLiteral("ass-export-scroll");

// Puts the same colour in both slots of the value. The top byte is the opacity: 0xFF0000AF is
// opaque with red 0, green 0 and blue 175.
AssColorValue solid(quint32 argb)
{
    const QColor color = QColor::fromRgba(argb);
    return AssColorValue{AssColorMode::solid, color, color};
}

// Cuts toward zero, so 7.9 becomes 7. None stays none rather than becoming 0, because none tells
// the exporter to derive the value itself.
std::optional<int> truncated(const std::optional<double> &value)
{
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

// One line of text, cut off with an ellipsis where it does not fit.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 1 lets the layout make the label narrower than its text. With QLabel's
    // own hint a long text would hold the row open and never be cut.
    QSize minimumSizeHint() const override { return QSize(1, QLabel::minimumSizeHint().height()); }

protected:
    // Replaces QLabel's drawing. The cut is worked out from the current width at each paint, so a
    // resize needs no extra handling and text() still returns the whole string.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// What the font picker gave back.
struct FontLibraryChoice {
    // Filled together with faceIndex when a library face is picked. Both stay empty for the
    // built-in font and for the manager.
    std::optional<FontLibraryAsset> asset;
    std::optional<int> faceIndex;
    bool useBuiltIn = false;
    // The picker tests this before the other members, so a choice that opens the manager changes
    // no font.
    bool openManager = false;
};

// Resumes once a sheet has closed or is gone. Holds a plain pointer to its
// state (GCC 12 may destroy awaiter temporaries twice).
struct SheetWaitState {
    // Set by the first of the two signals and never cleared, so the second one finds it set and
    // does nothing.
    bool done = false;
    // Null until a coroutine really suspends. If the sheet closes before that, only done is set
    // and await_ready lets the coroutine run straight on.
    std::coroutine_handle<> waiter;
};

// Must outlive the wait, because its awaiter points into _state without owning it. In "co_await
// SheetClosed{sheet}" the temporary lasts to the end of the full expression, which is after the
// resumption.
class SheetClosed {
public:
    explicit SheetClosed(BottomSheet *sheet) : _state(std::make_shared<SheetWaitState>())
    {
        // The handlers hold their own share of the state: destroyed can arrive after the coroutine
        // has gone on and this object is gone.
        auto state = _state;
        const auto finish = [state] {
            if (state->done)
                return;
            state->done = true;
            // The resumption is queued, so the coroutine goes on from the event loop and not
            // inside the sheet's signal, which may be sent from its destructor.
            if (auto handle = state->waiter)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        // The application is the context object, not the screen: if the screen goes first, the
        // wait still ends and the coroutine can finish through its own check of the screen.
        QObject::connect(sheet, &BottomSheet::closed, QCoreApplication::instance(), finish);
        QObject::connect(sheet, &QObject::destroyed, QCoreApplication::instance(), finish);
    }

    struct Awaiter {
        SheetWaitState *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{_state.get()}; }

private:
    std::shared_ptr<SheetWaitState> _state;
};

// A row that opens something: title, a one-line summary, a chevron.
class NavigationRow : public QWidget {
public:
    // Builds the row with an empty summary, which the page fills in at its first _rebuild. Both
    // labels are plain text, so markup characters in a value show as they are.
    NavigationRow(const QString &title, QWidget *parent) : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(64);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 10, 20, 10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *titleLabel = new QLabel(title, this);
        titleLabel->setTextFormat(Qt::PlainText);
        QFont titleFont = titleLabel->font();
        titleFont.setPixelSize(16);
        titleLabel->setFont(titleFont);
        texts->addWidget(titleLabel);
        summary = new QLabel(this);
        summary->setObjectName(QStringLiteral("rowSummary"));
        summary->setTextFormat(Qt::PlainText);
        QFont summaryFont = summary->font();
        summaryFont.setPixelSize(13);
        summary->setFont(summaryFont);
        summary->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::onSurfaceVariant().name()));
        texts->addWidget(summary);
        row->addLayout(texts, 1);
    }

    // A child of the row. It is public because the page keeps the pointer and rewrites the text
    // whenever the settings change.
    QLabel *summary;
    // May be empty; a tap then does nothing.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release inside the row counts, so a press can be called off by dragging out
        // of the row before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::onSurfaceVariant(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron is centred 28 px from the right edge, so its points lie between 31 and 25 px
        // from that edge and follow the row's width.
        const QPointF c(width() - 28, height() / 2.0);
        p.drawPolyline(QPolygonF({c + QPointF(-3, -6), c + QPointF(3, 0), c + QPointF(-3, 6)}));
    }
};

// The resolution block's fields in one row when there is room for them
// (360 px), else the height field above the width field and the button.
class ResolutionBlock : public QWidget {
public:
    ResolutionBlock(QWidget *height, QWidget *width, QWidget *button, QWidget *parent)
        : QWidget(parent), _height(height), _width(width), _button(button)
    {
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setHorizontalSpacing(12);
        _grid->setVerticalSpacing(12);
        // Gives the three widgets a place before the first resize event. _arranged is still false
        // here, so the early return in arrange does not apply although _wide is already true.
        arrange(true);
    }

    bool isWide() const { return _wide; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The choice uses the new width from the event: 360 px gives one row, 359 px gives two.
        arrange(event->size().width() >= 360);
        QWidget::resizeEvent(event);
    }

private:
    void arrange(bool wide)
    {
        // Resize events come in long runs while a window is dragged; the grid is rebuilt only when
        // the 360 px limit is crossed.
        if (_arranged && wide == _wide)
            return;
        _arranged = true;
        _wide = wide;
        // The widgets leave their old cells before they are placed again. On the first call they
        // are not in the grid yet and removeWidget has no effect.
        for (QWidget *w : {_height, _width, _button})
            _grid->removeWidget(w);
        // A grid keeps its column stretches when widgets leave it. Without this reset, column 1
        // would keep stretch 1 from the wide form and the button's column would take half the
        // spare width in the narrow one.
        for (int c = 0; c < 3; ++c)
            _grid->setColumnStretch(c, 0);
        if (wide) {
            _grid->addWidget(_height, 0, 0);
            _grid->addWidget(_width, 0, 1);
            _grid->addWidget(_button, 0, 2, Qt::AlignVCenter);
            _grid->setColumnStretch(0, 1);
            _grid->setColumnStretch(1, 1);
        } else {
            // In the narrow form the height spans both columns, while the width shares the second
            // row with the button and takes the spare room.
            _grid->addWidget(_height, 0, 0, 1, 2);
            _grid->addWidget(_width, 1, 0);
            _grid->addWidget(_button, 1, 1, Qt::AlignVCenter);
            _grid->setColumnStretch(0, 1);
        }
    }

    QWidget *_height;
    QWidget *_width;
    QWidget *_button;
    QGridLayout *_grid;
    bool _wide = true;
    bool _arranged = false;
};

// Keeps the centred column at most maxBodyWidth wide with side padding that
// follows the available width.
class CentredColumnHost : public QWidget {
public:
    // The stretches 1, 100 and 1 give the column nearly the whole width until it reaches its
    // maximum. What is left after that is split evenly between the two sides, which centres it.
    CentredColumnHost(QWidget *column, std::function<void(int)> onWidth) : _column(column), _onWidth(std::move(onWidth))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(column, 100);
        row->addStretch(1);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Reports each new width. The page uses the call only as a signal and measures the scroll
        // viewport itself.
        _onWidth(event->size().width());
        QWidget::resizeEvent(event);
    }

private:
    QWidget *_column;
    std::function<void(int)> _onWidth;
};

} // namespace

// The starting values: built-in font in bold at 85 px, and a height of 1080. An empty optional
// means an automatic value. The height and its text are separate members and must start out
// agreeing, and the font members must match what _selectBundledFont sets.
AssExportPageState::AssExportPageState()
    : _customFontPath(std::nullopt),
      _fontName(QStringLiteral("Kosugi Maru")),
      _fontDisplayName(QStringLiteral("Kosugi Maru")),
      _fontStyleName(QStringLiteral("Regular")),
      _fontFaceIndex(0),
      _isBold(true),
      _singerColors(),
      _showSingerPrefixesInAss(false),
      _sungTextColor(solid(0xFF0000AF)),
      _sungOutlineColor(solid(0xFFFFFFFF)),
      _sungDecorationColor(solid(0xFFFFE196)),
      _unsungTextColor(solid(0xFFFFFFFF)),
      _unsungOutlineColor(solid(0xFF000000)),
      _unsungDecorationColor(solid(0xFF96BFFF)),
      _defaultColorPreset(SingerColorPreset::none),
      _fontSize(85.0),
      _letterSpacingStep(0),
      _outlineWidth(10.0),
      _fontOutlineWidth(std::nullopt),
      _rubyFontSize(std::nullopt),
      _rubyOutlineWidth(std::nullopt),
      _rubyBaseGap(std::nullopt),
      _lineSpacing(std::nullopt),
      _lyricsBottomMargin(50.0),
      _singerAvatarSize(std::nullopt),
      _singerAvatarGap(0.0),
      _blurLevel(0),
      _resolutionHeight(1080),
      _resolutionText(QStringLiteral("1080")),
      _sourceResolutionPath(std::nullopt),
      _pagingMode(AssPagingMode::auto2Lines),
      _interludeThreshold(10.0),
      _horizontalMargin(100),
      _baselineResolutionHeight(std::nullopt)
{
}

// The libraries, the page storage and the callbacks may be missing, and their uses are guarded.
// The page state may not: _buildBody and _rebuild dereference it before the constructor ends. The
// document is only tested for null and its pointer is not kept.
AssExportScreen::AssExportScreen(ExportAction onExport, ExportAction onExportVideo, std::optional<QString> mediaFilePath,
                                 const LyricDocument *document, SingerAvatarLibraryService *avatarLibrary, FontLibraryService *fontLibrary,
                                 ColorPresetLibraryService *colorPresetLibrary,
                                 AssExportPageState *pageState,
                                 std::function<void()> onManageFonts, PageStorageBucket *pageStorage, QWidget *parent)
    : PageScaffold(l10nText(u"ASS 出力", u"ASS 导出"), parent),
      _onExport(std::move(onExport)),
      _onExportVideo(std::move(onExportVideo)),
      _mediaFilePath(std::move(mediaFilePath)),
      _hasDocument(document != nullptr),
      _avatarLibrary(avatarLibrary),
      _fontLibrary(fontLibrary),
      _colorPresetLibrary(colorPresetLibrary),
      _onManageFonts(std::move(onManageFonts)),
      _pageStorage(pageStorage),
      _pageState(pageState)
{
    setObjectName(QStringLiteral("pageBackground"));
    menuButton()->setToolTip(l10nText(u"ナビゲーションメニューを開く", u"打开导航菜单"));

    _previewButton = new RoundToolButton(IconKind::PlayCircle, l10nText(u"プレビュー", u"预览"), this);
    _previewButton->setObjectName(QStringLiteral("previewButton"));
    _previewButton->setHighlight(Theme::onSurface());
    actions()->addWidget(_previewButton);
    // The action is read at the click, not here, because setPreviewAction supplies it after
    // construction. An empty action makes _executeExport return at once.
    connect(_previewButton, &RoundToolButton::clicked, this, [this] { _executeExport(_previewAction); });
    _exportButton = new RoundToolButton(IconKind::Download, l10nText(u"出力", u"导出"), this);
    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setHighlight(Theme::onSurface());
    connect(_exportButton, &RoundToolButton::clicked, this, &AssExportScreen::_showExportOptions);
    actions()->addWidget(_exportButton);
    _exportSpinner = new CircularSpinner(20, 2.0, this);
    _exportSpinner->setObjectName(QStringLiteral("exportSpinner"));
    _exportSpinner->setFixedSize(44, 44);
    actions()->addWidget(_exportSpinner);

    // This order matters: _rebuild writes into widgets that _buildBody creates, and the font
    // library's signal, connected afterwards, leads to _rebuild as well.
    _buildBody();
    _rebuild();
    if (_fontLibrary) {
        connect(_fontLibrary, &FontLibraryService::changed, this, &AssExportScreen::_handleFontLibraryChanged);
        // Not waited for: the listener follows the scan.
        _fontLibrary->refresh();
    }
    // Comes last because a finished probe writes into the height field. The task is not awaited;
    // the coroutine runs on by itself and the page is usable meanwhile.
    _initVideoResolution();
}

AssExportScreen::~AssExportScreen() = default;

// ---- conversion and derived values ----

AssExportSettings AssExportScreen::_getCurrentSettings() const
{
    // Takes a snapshot of the page as the exporter wants it. Sizes held as fractions are cut
    // toward zero on the way, so 85.9 becomes 85, and automatic values stay none.
    const AssExportPageState &s = *_pageState;
    SingerAvatarPaths avatars;
    if (_avatarLibrary) {
        // These are the paths of the library's last scan, which is why the export and the
        // typography dialog refresh the library before calling this. QMap iterates by key, so the
        // list is ordered by singer name. Without a library it stays empty.
        const QMap<QString, QString> paths = _avatarLibrary->assetPathsBySinger();
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            avatars.emplace_back(it.key(), it.value());
    }
    // Designated initializers have to follow the order in which the struct declares its fields;
    // C++20 does not accept another order.
    return AssExportSettings{
        .fontName = s._fontName,
        .customFontPath = s._customFontPath,
        .fontFaceIndex = s._fontFaceIndex,
        .isBold = s._isBold,
        // A copy: settings kept by a flow do not change with the page.
        .singerColors = s._singerColors,
        .showSingerPrefixesInAss = s._showSingerPrefixesInAss,
        .sungTextColor = s._sungTextColor,
        .sungOutlineColor = s._sungOutlineColor,
        .sungDecorationColor = s._sungDecorationColor,
        .unsungTextColor = s._unsungTextColor,
        .unsungOutlineColor = s._unsungOutlineColor,
        .unsungDecorationColor = s._unsungDecorationColor,
        .fontSize = static_cast<int>(s._fontSize),
        .letterSpacingEm = _letterSpacingEm(),
        .pagingMode = s._pagingMode,
        .interludeThresholdSeconds = static_cast<int>(s._interludeThreshold),
        .horizontalMargin = s._horizontalMargin,
        .outlineWidth = static_cast<int>(s._outlineWidth),
        .fontOutlineWidth = truncated(s._fontOutlineWidth),
        .rubyFontSize = truncated(s._rubyFontSize),
        .rubyOutlineWidth = truncated(s._rubyOutlineWidth),
        .rubyBaseGap = truncated(s._rubyBaseGap),
        .lineSpacing = truncated(s._lineSpacing),
        .lyricsBottomMargin = static_cast<int>(s._lyricsBottomMargin),
        .singerAvatarSize = truncated(s._singerAvatarSize),
        .singerAvatarGap = static_cast<int>(s._singerAvatarGap),
        .singerAvatarPaths = std::move(avatars),
        .blurLevel = s._blurLevel,
        .resolutionHeight = s._resolutionHeight,
    };
}

QString AssExportScreen::_previewFontFamily() const
{
    // A library face is registered for the screen under _fontName, so the samples can ask for it
    // by that name. The built-in font is drawn with the theme's family instead.
    return _pageState->_customFontPath ? _pageState->_fontName : Theme::fontFamily();
}

int AssExportScreen::_automaticFontOutlineWidth() const
{
    // Scales an outline of 7 px at size 85 in proportion to the font size. Size 85 gives 7; size
    // 100 gives 8.24, which rounds to 8.
    return static_cast<int>(std::round(_pageState->_fontSize * 7 / 85));
}

int AssExportScreen::_resolvedFontOutlineWidth() const
{
    // A width set by hand is cut toward zero, as in the exported settings, so the colour samples
    // show the width the export gets.
    return _pageState->_fontOutlineWidth ? static_cast<int>(*_pageState->_fontOutlineWidth) : _automaticFontOutlineWidth();
}

std::optional<double> AssExportScreen::_letterSpacingEm() const
{
    // Step 0 means automatic and gives none. It is not the same as step 21, which asks for a
    // spacing of exactly 0.
    if (_pageState->_letterSpacingStep == 0)
        return std::nullopt;
    // Other steps are hundredths of an em counted from 21: step 1 gives -0.20, step 21 gives 0 and
    // step 26 gives 0.05.
    return (_pageState->_letterSpacingStep - 21) / 100.0;
}

QString AssExportScreen::_letterSpacingLabel(int step)
{
    if (step == 0)
        return l10nText(u"自動", u"自动");
    // (step - 21) / 100 with two decimals, written from the integer hundredths.
    const int hundredths = step - 21;
    // The sign is written separately, since dividing a small negative number would lose it: step
    // 16 is -5 hundredths, and -5 / 100 is plain 0. The parts here give "-", "0", "." and "05", so
    // the label reads "-0.05 em".
    const int magnitude = std::abs(hundredths);
    return (hundredths < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + QLatin1Char('.')
           + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0')) + QStringLiteral(" em");
}

QString AssExportScreen::_typographySummary() const
{
    // With the starting values the Japanese text reads "85 px · 自動 · 飾り 10 px". Both sizes are cut
    // to whole pixels, as they are in the export.
    return QString::number(static_cast<int>(_pageState->_fontSize)) + QStringLiteral(" px · ") + _letterSpacingLabel(_pageState->_letterSpacingStep)
           + l10nText(u" · 飾り ", u" · 装饰 ") + QString::number(static_cast<int>(_pageState->_outlineWidth)) + QStringLiteral(" px");
}

int AssExportScreen::_resolutionWidth() const
{
    // The width of a 16:9 picture, rounded to the nearest pixel: 1080 gives 1920, and 1000 gives
    // 1778 from 1777.8. It is for display; the exported settings carry only the height.
    return static_cast<int>(std::lround(_pageState->_resolutionHeight * 16.0 / 9.0));
}

bool AssExportScreen::_isVideo(const std::optional<QString> &mediaPath)
{
    // Without any media there is no video, which keeps the video entry of the export sheet
    // disabled.
    if (!mediaPath)
        return false;
    static const QStringList videoExtensions{QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"),
                                             QStringLiteral("mov"), QStringLiteral("flv"), QStringLiteral("webm"),
                                             QStringLiteral("wmv"), QStringLiteral("ts"),  QStringLiteral("m4v")};
    // Judges by the text after the last dot alone, in lower case, so "CLIP.MP4" counts as mp4. A
    // path without a dot is compared whole. The file itself is not opened.
    const qsizetype dot = mediaPath->lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot >= 0 ? mediaPath->mid(dot + 1) : *mediaPath).toLower();
    return videoExtensions.contains(extension);
}

// ---- the frame ----

void AssExportScreen::_buildBody()
{
    // Runs once, from the constructor. Later changes go through _rebuild, which fills these
    // widgets and creates none.
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("assExportScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The page never scrolls sideways, so its content has to fit the viewport's width. Labels that
    // may hold long text therefore get a minimum width of 1.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    _column = new QWidget;
    _column->setObjectName(QStringLiteral("assExportColumn"));
    _column->setMaximumWidth(maxBodyWidth + 2 * 32);
    auto *sections = new QVBoxLayout(_column);
    sections->setSpacing(24);
    sections->addWidget(_buildColorSection());
    sections->addWidget(_buildTextSection());
    sections->addWidget(_buildScreenSection());
    sections->addStretch(1);

    // The callback reads _scroll and _column, so both are created before the host that calls it.
    auto *host = new CentredColumnHost(_column, [this](int) { _updateBodyMargins(); });
    host->setObjectName(QStringLiteral("assExportBody"));
    host->setAttribute(Qt::WA_StyledBackground);
    host->setStyleSheet(QStringLiteral("#assExportBody { background: transparent; }"));
    // The scroll area takes ownership of the host, and with it of the column and its sections.
    _scroll->setWidget(host);
    _scroll->viewport()->setAutoFillBackground(false);
    body()->setContentsMargins(0, 0, 0, 0);
    body()->addWidget(_scroll, 1);

    // The scroll offset lives in the main screen's store.
    QScrollBar *bar = _scroll->verticalScrollBar();
    // The saved offset cannot be applied yet, because the bar has no range until the content is
    // laid out. It waits in _pendingScrollOffset; without a storage nothing is pending.
    if (_pageStorage)
        _pendingScrollOffset = _pageStorage->read(scrollStorageKey);
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // The range may grow in several steps. A saved offset of 800 stays pending while the
        // maximum is 500 and is applied once the maximum reaches 800, since setValue would clamp
        // it before that.
        if (_pendingScrollOffset && maximum >= *_pendingScrollOffset) {
            // The offset is set while it still counts as pending, so the valueChanged handler does
            // not write the restored value back.
            bar->setValue(static_cast<int>(*_pendingScrollOffset));
            _pendingScrollOffset.reset();
        }
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        // Nothing is stored while an offset is pending; otherwise movements during the first
        // layout would overwrite the saved position.
        if (_pageStorage && !_pendingScrollOffset)
            _pageStorage->write(scrollStorageKey, value);
    });
}

void AssExportScreen::_updateBodyMargins()
{
    // Measured at the viewport, which is the room really left for the content. From 600 px on,
    // each side gets 32 px of padding, below that 16.
    const int available = _scroll->viewport()->width();
    const int side = available >= 600 ? 32 : 16;
    // The padding is inside the column's width, so it is added to the limit. The content itself
    // then stays at most maxBodyWidth wide with either padding.
    _column->setMaximumWidth(maxBodyWidth + 2 * side);
    _column->layout()->setContentsMargins(side, 8, side, 24);
}

QWidget *AssExportScreen::_buildColorSection()
{
    AssExportPageState &s = *_pageState;
    auto *section = new SettingsSection(SingerColorSection::sectionTitle());
    // The section receives pointers to the state's members and works on them directly, so the page
    // state must outlive the section's use of them.
    _singerColorSection = new SingerColorSection(
        {&s._singerColors, &s._sungTextColor, &s._sungOutlineColor, &s._sungDecorationColor, &s._unsungTextColor, &s._unsungOutlineColor,
         &s._unsungDecorationColor, &s._defaultColorPreset},
        _colorPresetLibrary,
        [this] {
            // Built afresh at each call from the current state, so a colour sample shows the font,
            // weight, outline and blur in force at that moment.
            AssStyleSamplePainter sample;
            sample.fontFamily = _previewFontFamily();
            sample.isBold = _pageState->_isBold;
            sample.assFontSize = _pageState->_fontSize;
            sample.baseOutlineWidth = _resolvedFontOutlineWidth();
            sample.decorationWidth = _pageState->_outlineWidth;
            sample.blurLevel = _pageState->_blurLevel;
            return sample;
        });
    section->addRow(_singerColorSection);
    return section;
}

QWidget *AssExportScreen::_buildTextSection()
{
    auto *section = new SettingsSection(QStringLiteral("文字"));
    section->setObjectName(QStringLiteral("textSection"));
    section->addRow(_buildFontControl());

    _boldSwitch = new SwitchRow(l10nText(u"太字", u"粗体"));
    _boldSwitch->setObjectName(QStringLiteral("boldSwitch"));
    connect(_boldSwitch, &SwitchRow::toggled, this, [this](bool on) {
        _pageState->_isBold = on;
        _rebuild();
    });
    section->addRow(_boldSwitch);

    auto *typography = new NavigationRow(l10nText(u"文字スタイル", u"文字样式"), nullptr);
    typography->setObjectName(QStringLiteral("typographyRow"));
    _typographySummaryLabel = typography->summary;
    // Starts a coroutine and drops its task. The coroutine runs on by itself and checks that the
    // page still exists after each wait.
    typography->onTap = [this] { _showTypographySettingsDialog(); };
    section->addRow(typography);

    _blurSlider = new SliderRow(l10nText(u"ブラー", u"模糊"), 0, 2, 2, [](double v) { return QString::number(static_cast<int>(v)); });
    _blurSlider->setObjectName(QStringLiteral("blurSlider"));
    connect(_blurSlider, &SliderRow::valueChanged, this, [this](double v) {
        _pageState->_blurLevel = static_cast<int>(v);
        _rebuild();
    });
    section->addRow(_blurSlider);
    return section;
}

QWidget *AssExportScreen::_buildFontControl()
{
    _fontRow = new QWidget;
    _fontRow->setObjectName(QStringLiteral("fontRow"));
    auto *row = new QHBoxLayout(_fontRow);
    row->setContentsMargins(20, 10, 12, 10);
    row->setSpacing(4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _fontNameText = new QLabel(_fontRow);
    _fontNameText->setObjectName(QStringLiteral("fontFamilyLabel"));
    _fontNameText->setTextFormat(Qt::PlainText);
    QFont familyFont = _fontNameText->font();
    familyFont.setPixelSize(16);
    familyFont.setWeight(QFont::Medium);
    _fontNameText->setFont(familyFont);
    // Lets the row become narrower than a long family name.
    _fontNameText->setMinimumWidth(1);
    texts->addWidget(_fontNameText);
    _fontStyleText = new ElidingLabel(_fontRow);
    _fontStyleText->setObjectName(QStringLiteral("fontStyleLabel"));
    _fontStyleText->setTextFormat(Qt::PlainText);
    QFont styleFont = _fontStyleText->font();
    styleFont.setPixelSize(14);
    _fontStyleText->setFont(styleFont);
    _fontStyleText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::onSurfaceVariant().name()));
    _fontStyleText->setMinimumWidth(1);
    texts->addWidget(_fontStyleText);
    row->addLayout(texts, 1);

    auto *choose = new TonalIconButton(IconKind::Font, l10nText(u"フォントを選択", u"选择字体"), _fontRow);
    choose->setObjectName(QStringLiteral("chooseFontButton"));
    connect(choose, &TonalIconButton::clicked, this, [this] { _showFontLibraryPicker(); });
    row->addWidget(choose, 0, Qt::AlignVCenter);
    auto *manage = new RoundToolButton(IconKind::Settings, l10nText(u"フォントを管理", u"管理字体"), _fontRow);
    manage->setObjectName(QStringLiteral("manageFontsButton"));
    manage->setHighlight(Theme::onSurfaceVariant());
    connect(manage, &RoundToolButton::clicked, this, [this] {
        if (_onManageFonts)
            _onManageFonts();
    });
    row->addWidget(manage, 0, Qt::AlignVCenter);
    return _fontRow;
}

QString AssExportScreen::_fontFamilyLabel(const OpenTypeFontFaceInfo &face)
{
    // A name made only of white space counts as missing, and the face's display name stands in for
    // it.
    const QString family = TextRules::trimmed(face.familyName);
    return family.isEmpty() ? face.displayName() : family;
}

QString AssExportScreen::_fontStyleLabel(const OpenTypeFontFaceInfo &face)
{
    // A face without a usable style name is shown as "Regular", the same word the built-in font
    // uses.
    const QString style = TextRules::trimmed(face.subfamilyName);
    return style.isEmpty() ? QStringLiteral("Regular") : style;
}

// Rescans the library, shows the faces in a sheet, waits for it to close and then applies the
// choice. A click in the sheet only records what was chosen; the page state changes after the
// wait.
QCoro::Task<> AssExportScreen::_showFontLibraryPicker()
{
    if (!_fontLibrary || _fontPicker)
        co_return;
    QPointer<AssExportScreen> self(this);
    QPointer<FontLibraryService> library = _fontLibrary;
    std::exception_ptr failure;
    try {
        co_await library->refresh();
    } catch (...) {
        // The error is kept, not shown here, because the message needs a living screen and that is
        // checked only below.
        failure = std::current_exception();
    }
    // The wait can outlast both the screen and the library. After it neither may be used before
    // this check.
    if (!self || !library)
        co_return;
    if (failure) {
        SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(failure));
        co_return;
    }

    // Shared by this coroutine and the click handlers in the sheet. It stays empty when the sheet
    // is dismissed without a choice.
    auto choice = std::make_shared<std::optional<FontLibraryChoice>>();
    auto *sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("fontPicker"));
    sheet->setHeightCap(0.72);
    _fontPicker = sheet;
    // Stores the choice before closing the sheet, so it is there when the wait for the close ends.
    const auto choose = [sheet, choice](FontLibraryChoice chosen) {
        *choice = std::move(chosen);
        sheet->close();
    };

    auto *header = new QWidget(sheet->panel());
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 0, 12, 8);
    auto *title = new QLabel(l10nText(u"フォントを選択", u"选择字体"), header);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(Theme::titleLarge().pixelSize);
    titleFont.setWeight(Theme::titleLarge().weight);
    title->setFont(titleFont);
    headerRow->addWidget(title, 1);
    auto *manage = new RoundToolButton(IconKind::Settings, l10nText(u"フォントを管理", u"管理字体"), header);
    manage->setObjectName(QStringLiteral("pickerManageButton"));
    manage->setHighlight(Theme::onSurfaceVariant());
    // The four values are the asset, the face index, the built-in flag and the manager flag. Only
    // the last one is set here.
    connect(manage, &RoundToolButton::clicked, sheet, [choose] { choose(FontLibraryChoice{std::nullopt, std::nullopt, false, true}); });
    headerRow->addWidget(manage);
    sheet->contentLayout()->addWidget(header);

    QVBoxLayout *list = sheet->scrollingLayout();
    // Gives null for a row that is not selected, which is passed on as the tile having no mark.
    const auto checkMark = [](bool checked, QWidget *parent) -> QWidget * {
        if (!checked)
            return nullptr;
        auto *mark = new QLabel(parent);
        mark->setObjectName(QStringLiteral("checkMark"));
        mark->setPixmap(Icons::icon(IconKind::Check, Theme::primary()).pixmap(24, 24));
        return mark;
    };
    const QFont titleStyle = [&] {
        QFont font = this->font();
        font.setPixelSize(Theme::titleMedium().pixelSize);
        font.setWeight(Theme::titleMedium().weight);
        return font;
    }();

    auto *builtInTitle = new QLabel(QStringLiteral("Kosugi Maru"));
    builtInTitle->setTextFormat(Qt::PlainText);
    QFont builtInFont = titleStyle;
    builtInFont.setFamily(Theme::fontFamily());
    builtInTitle->setFont(builtInFont);
    auto *builtIn = new WidgetListTile(IconKind::TextFields, builtInTitle, QStringLiteral("Regular"),
                                       checkMark(!_pageState->_customFontPath.has_value(), nullptr));
    builtIn->setObjectName(QStringLiteral("builtInFontRow"));
    connect(builtIn, &WidgetListTile::clicked, sheet, [choose] { choose(FontLibraryChoice{std::nullopt, std::nullopt, true, false}); });
    list->addWidget(builtIn);

    int faceCount = 0;
    for (const FontLibraryAsset &asset : library->assets()) {
        for (const OpenTypeFontFaceInfo &face : asset.faces()) {
            ++faceCount;
            // Path and face index are both needed: a font collection holds several faces in one
            // file, and the path alone would mark them all.
            const bool checked = _pageState->_customFontPath && LibraryFiles::samePath(*_pageState->_customFontPath, asset.path())
                                 && _pageState->_fontFaceIndex == face.index;
            auto *preview = new FontFacePreviewText(library, asset, face, _fontFamilyLabel(face), Theme::titleMedium());
            auto *row = new WidgetListTile(IconKind::Font, preview, _fontStyleLabel(face), checkMark(checked, nullptr));
            row->setObjectName(QStringLiteral("fontFaceRow"));
            // The handler keeps its own copies of the asset and the index, since it runs long
            // after the loop's references have ended.
            connect(row, &WidgetListTile::clicked, sheet,
                    [choose, asset, index = face.index] { choose(FontLibraryChoice{asset, index, false, false}); });
            list->addWidget(row);
        }
    }
    // Counts faces, not files, so a library whose files yield no face shows this message too
    // instead of an empty list.
    if (faceCount == 0) {
        auto *empty = new QLabel(l10nText(u"追加済みのフォントはありません", u"尚未添加字体"));
        empty->setObjectName(QStringLiteral("emptyFontLibrary"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1; padding: 24px;").arg(Theme::onSurfaceVariant().name()));
        list->addWidget(empty);
    }
    sheet->open();

    // The sheet may be destroyed when this returns, so its pointer is not used below.
    co_await SheetClosed{sheet};
    if (!self || !*choice)
        co_return;
    const FontLibraryChoice chosen = **choice;
    // The manager comes first and the fonts after it. An asset counts only together with its face
    // index.
    if (chosen.openManager) {
        if (_onManageFonts)
            _onManageFonts();
    } else if (chosen.useBuiltIn) {
        _selectBundledFont();
    } else if (chosen.asset && chosen.faceIndex) {
        co_await _selectLibraryFont(*chosen.asset, *chosen.faceIndex);
    }
}

// Loads the face for the screen first and changes the state only if that worked, so a failure
// leaves the earlier font selected. The asset is taken by value: the copy in the coroutine frame
// keeps the faces reference valid across the wait.
QCoro::Task<> AssExportScreen::_selectLibraryFont(FontLibraryAsset asset, int faceIndex)
{
    const QList<OpenTypeFontFaceInfo> &faces = asset.faces();
    // Searches by the face's own index, which need not be its position in the list. If no face has
    // that index, nothing changes.
    const auto face = std::find_if(faces.begin(), faces.end(), [faceIndex](const OpenTypeFontFaceInfo &f) { return f.index == faceIndex; });
    if (face == faces.end())
        co_return;
    const OpenTypeFontFaceInfo chosen = *face;
    QPointer<AssExportScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await _loadPreviewFont(asset.path(), chosen.assFontName(), chosen.index);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        SnackBar::show(this, l10nText(u"フォントフェイスの読み込みに失敗しました：", u"字体样式载入失败：") + errorText(failure));
        co_return;
    }
    // These five members describe one font and have to change together. _fontName is the name the
    // export gets, while the display and style names are only for the labels.
    AssExportPageState &s = *_pageState;
    s._customFontPath = asset.path();
    s._fontFaceIndex = chosen.index;
    s._fontName = chosen.assFontName();
    s._fontDisplayName = _fontFamilyLabel(chosen);
    s._fontStyleName = _fontStyleLabel(chosen);
    _rebuild();
}

void AssExportScreen::_handleFontLibraryChanged()
{
    // Waits until the scan is over, so the chosen font is not judged by a list that is still being
    // read.
    if (!_fontLibrary || _fontLibrary->isLoading())
        return;
    // The chosen file left the library: back to the built-in font.
    if (_pageState->_customFontPath && !_fontLibrary->containsPath(*_pageState->_customFontPath)) {
        _selectBundledFont();
        return;
    }
    _rebuild();
}

void AssExportScreen::_selectBundledFont()
{
    // Sets the same font values as the constructor of the page state; the two have to stay in
    // step. The bold setting is left as it is.
    AssExportPageState &s = *_pageState;
    s._customFontPath = std::nullopt;
    s._fontFaceIndex = 0;
    s._fontName = QStringLiteral("Kosugi Maru");
    s._fontDisplayName = QStringLiteral("Kosugi Maru");
    s._fontStyleName = QStringLiteral("Regular");
    _rebuild();
}

QCoro::Task<> AssExportScreen::_loadPreviewFont(QString fontPath, QString familyName, int faceIndex)
{
    // The family name is part of the key because the face is registered under that name. The same
    // file and index under another name is a separate entry.
    const QString key = familyName + QLatin1Char('|') + fontPath + QLatin1Char('|') + QString::number(faceIndex);
    if (_loadedPreviewFonts.contains(key))
        co_return;
    QPointer<AssExportScreen> self(this);
    // Once per key for the whole run, renamed on a worker: the samples find
    // it under the name the subtitles use.
    QCoro::Task<> registering = FontService::registerScreenFaceOnce(faceIndex, fontPath, familyName);
    co_await std::move(registering);
    // Reached only after a successful registration. A failure leaves through the exception, so
    // choosing the face again repeats the attempt.
    if (self)
        self->_loadedPreviewFonts.insert(key);
}

QWidget *AssExportScreen::_buildResolutionBlock()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("resolutionBlock"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(20, 14, 20, 14);
    column->setSpacing(10);
    auto *heading = new QLabel(l10nText(u"出力解像度", u"输出分辨率"), block);
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(16);
    heading->setFont(headingFont);
    column->addWidget(heading);

    _heightField = new OutlinedField(OutlinedField::Kind::editableDropDown, l10nText(u"高さ (px)", u"高度 (px)"));
    _heightField->setObjectName(QStringLiteral("heightField"));
    _heightField->setItems({QStringLiteral("720"), QStringLiteral("1080"), QStringLiteral("1440"), QStringLiteral("2160")});
    _resolutionController = _heightField->lineEdit();
    {
        const QSignalBlocker blocker(_resolutionController);
        // Restores the text as it was left, which may be an unfinished entry, rather than the
        // height in use.
        _resolutionController->setText(_pageState->_resolutionText);
    }
    // textChanged also fires when the program sets the text, so the list, the restore button and
    // the probe reach the state through this one handler.
    connect(_resolutionController, &QLineEdit::textChanged, this, &AssExportScreen::_onResolutionTextChanged);
    connect(_resolutionController, &QLineEdit::editingFinished, this, &AssExportScreen::_onResolutionEditingFinished);
    // Choosing from the list writes the number into the text.
    connect(_heightField->comboBox(), &QComboBox::activated, this, [this](int index) {
        _resolutionController->setText(_heightField->comboBox()->itemText(index));
    });

    _widthField = new OutlinedField(OutlinedField::Kind::readOnly, l10nText(u"幅 (px)", u"宽度 (px)"));
    _widthField->setObjectName(QStringLiteral("widthField"));

    _restoreButton = new RoundToolButton(IconKind::Restore, l10nText(u"元動画の解像度に戻す", u"恢复原视频分辨率"));
    _restoreButton->setObjectName(QStringLiteral("restoreResolutionButton"));
    _restoreButton->setHighlight(Theme::primary());
    connect(_restoreButton, &RoundToolButton::clicked, this, [this] {
        // Empty until a video has been probed; _rebuild hides the button until then. Writing the
        // text is enough, since the text handler updates the height.
        if (_pageState->_baselineResolutionHeight)
            _resolutionController->setText(QString::number(*_pageState->_baselineResolutionHeight));
    });

    column->addWidget(new ResolutionBlock(_heightField, _widthField, _restoreButton, block));
    return block;
}

QWidget *AssExportScreen::_buildScreenSection()
{
    auto *section = new SettingsSection(QStringLiteral("画面"));
    section->setObjectName(QStringLiteral("screenSection"));
    section->addRow(_buildResolutionBlock());

    auto *pagingRow = new QWidget;
    auto *pagingBox = new QVBoxLayout(pagingRow);
    pagingBox->setContentsMargins(20, 12, 20, 12);
    _pagingField = new OutlinedField(OutlinedField::Kind::dropDown, l10nText(u"字幕配置", u"字幕布局"), pagingRow);
    _pagingField->setObjectName(QStringLiteral("pagingField"));
    // The order of the items carries meaning: index 0 is auto2Lines and index 1 is
    // emptyLineDelimited. The handler below and _rebuild both rely on it.
    _pagingField->setItems({l10nText(u"2 行交互表示（左上／右下）", u"两行交替显示（左上/右下）"), l10nText(u"空行ごとに段落分け", u"按空行分段")});
    // activated comes only from a choice by the user, so the index that _rebuild sets does not
    // come back through here.
    connect(_pagingField->comboBox(), &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        _pageState->_pagingMode = index == 0 ? AssPagingMode::auto2Lines : AssPagingMode::emptyLineDelimited;
        _rebuild();
    });
    pagingBox->addWidget(_pagingField);
    section->addRow(pagingRow);

    _marginSlider = new SliderRow(QStringLiteral("左右余白"), 0, 300, 60,
                                  [](double v) { return QString::number(static_cast<int>(v)) + QStringLiteral(" px"); });
    _marginSlider->setObjectName(QStringLiteral("marginSlider"));
    connect(_marginSlider, &SliderRow::valueChanged, this, [this](double v) {
        _pageState->_horizontalMargin = static_cast<int>(v);
        _rebuild();
    });
    section->addRow(_marginSlider);

    _interludeSlider = new SliderRow(l10nText(u"間奏カウントダウン", u"间奏倒计时"), 5, 60, 55,
                                     [](double v) { return QString::number(static_cast<int>(v)) + QStringLiteral(" 秒"); });
    _interludeSlider->setObjectName(QStringLiteral("interludeSlider"));
    connect(_interludeSlider, &SliderRow::valueChanged, this, [this](double v) {
        // Kept as the slider gives it; the cut to whole seconds happens when the settings are
        // collected.
        _pageState->_interludeThreshold = v;
        _rebuild();
    });
    section->addRow(_interludeSlider);

    _prefixSwitch = new SwitchRow(l10nText(u"行頭文字を表示", u"显示行首字符"));
    _prefixSwitch->setObjectName(QStringLiteral("prefixSwitch"));
    connect(_prefixSwitch, &SwitchRow::toggled, this, [this](bool on) {
        _pageState->_showSingerPrefixesInAss = on;
        _rebuild();
    });
    section->addRow(_prefixSwitch);
    return section;
}

void AssExportScreen::_rebuild()
{
    // Copies the state into the widgets and can be called at any time after they exist. It leaves
    // the height field alone, because rewriting that text would disturb someone who is typing in
    // it.
    const AssExportPageState &s = *_pageState;
    // Two sources make the page busy: _isExporting is set by its own running action, _exportBusy
    // from outside through setExportBusy.
    const bool busy = _isExporting || _exportBusy;
    // A preview needs both media and lyrics, while an export of subtitles can be asked for without
    // media.
    _previewButton->setEnabled(_mediaFilePath.has_value() && _hasDocument && !_exportBusy);
    _exportButton->setEnabled(!busy);
    // The button and the spinner swap places: exactly one of them is meant to be seen at a time.
    _exportButton->setVisible(!busy);
    _exportSpinner->setVisible(busy);

    _fontNameText->setText(s._fontDisplayName);
    _fontStyleText->setText(s._fontStyleName);
    {
        // Without the blocker a changed value could run the toggled handler, which calls _rebuild
        // again from inside itself.
        const QSignalBlocker blocker(_boldSwitch);
        _boldSwitch->setChecked(s._isBold);
    }
    _typographySummaryLabel->setText(_typographySummary());
    _blurSlider->setValue(s._blurLevel);
    _widthField->lineEdit()->setText(QString::number(_resolutionWidth()));
    _restoreButton->setVisible(s._baselineResolutionHeight.has_value());
    {
        const QSignalBlocker blocker(_pagingField->comboBox());
        // The inverse of the mapping in the list's handler: index 0 for auto2Lines, index 1
        // otherwise.
        _pagingField->comboBox()->setCurrentIndex(s._pagingMode == AssPagingMode::auto2Lines ? 0 : 1);
    }
    _marginSlider->setValue(s._horizontalMargin);
    _interludeSlider->setValue(s._interludeThreshold);
    {
        const QSignalBlocker blocker(_prefixSwitch);
        _prefixSwitch->setChecked(s._showSingerPrefixesInAss);
    }
}

// ---- new fields ----

void AssExportScreen::setMediaFilePath(const std::optional<QString> &mediaFilePath)
{
    // The same path again starts no new probe.
    if (mediaFilePath == _mediaFilePath)
        return;
    // Replaced before the new probe starts. A probe still running for the old path compares the
    // two when it ends and drops its result.
    _mediaFilePath = mediaFilePath;
    _rebuild();
    // With no media this returns at once, and the height taken from the previous video stays in
    // use.
    _initVideoResolution();
}

void AssExportScreen::setDocument(const LyricDocument *document)
{
    _hasDocument = document != nullptr;
    _rebuild();
}

void AssExportScreen::setExportBusy(bool busy)
{
    _exportBusy = busy;
    _rebuild();
}

// ---- resolution ----

std::optional<int> AssExportScreen::_parseResolutionHeight(const QString &text)
{
    // Outer white space is ignored, so " 1080 " is read as 1080. Empty text, other characters or a
    // number too large for an int give none.
    const std::optional<int> value = TextRules::readInt(TextRules::trimmed(text));
    if (!value)
        return std::nullopt;
    // Numbers outside the limits are moved to the nearest one, not refused. While "1080" is being
    // typed, the lone "1" therefore already yields a height within the limits.
    return std::clamp(*value, minResolutionHeight, maxResolutionHeight);
}

// Takes the output height from the video, once for each path. A result is used only if the page
// still exists and still shows the same file.
QCoro::Task<> AssExportScreen::_initVideoResolution()
{
    if (!_mediaFilePath)
        co_return;
    // A copy, because the member may be replaced during the wait and is compared with this one
    // afterwards.
    const QString path = *_mediaFilePath;
    // The page state remembers which video it took its height from. When the page is built again
    // for the same video, a height typed since then is kept.
    if (_pageState->_sourceResolutionPath == path)
        co_return;
    QPointer<AssExportScreen> self(this);
    ++_runningProbes;
    struct ProbeEnd {
        // Lowers the count on each way out of the coroutine, including the early returns and an
        // exception. The counter is not tied to one screen, so this also works after the screen is
        // gone.
        ~ProbeEnd() { --_runningProbes; }
    } probeEnd;
    std::optional<VideoResolution> size;
    try {
        FfmpegService service;
        size = co_await service.getVideoResolution(path);
    } catch (const std::exception &) {
        // Not reported: the page keeps its height.
        co_return;
    }
    // The order of the tests matters: self is known to be alive before its path is read.
    if (!size || !self || self->_mediaFilePath != path)
        co_return;
    // The height of the smallest 16:9 picture that encloses the video: 1920×800 gives 1080, and
    // 1080×1920 gives 1920. Halving, rounding up and doubling below make it even: 854×480 needs
    // 480.4, which becomes 482.
    const double height = std::max(static_cast<double>(size->height), size->width * 9.0 / 16.0);
    // Bounded like a typed height, so that the field, the width beside it and
    // the restore button all show the height the export uses.
    const int baseline = std::clamp(2 * static_cast<int>(std::ceil(height / 2.0)), minResolutionHeight, maxResolutionHeight);
    AssExportPageState &s = *_pageState;
    // Recorded only on success, so a video whose probe failed is probed again when the page is
    // next built for it.
    s._sourceResolutionPath = path;
    s._baselineResolutionHeight = baseline;
    // Set before the text, so the text handler finds the height unchanged and leaves the refresh
    // to the _rebuild at the end.
    s._resolutionHeight = baseline;
    _resolutionController->setText(QString::number(baseline));
    _rebuild();
}

void AssExportScreen::_onResolutionTextChanged()
{
    // The text is stored even when it is no number, so a rebuilt page shows the same entry.
    _pageState->_resolutionText = _resolutionController->text();
    const std::optional<int> height = _parseResolutionHeight(_pageState->_resolutionText);
    // Text without a number leaves the last height in force: clearing a field that said 1080 keeps
    // 1080. The comparison also saves a refresh when the height stays the same.
    if (height && *height != _pageState->_resolutionHeight) {
        _pageState->_resolutionHeight = *height;
        _rebuild();
    }
}

void AssExportScreen::_onResolutionEditingFinished()
{
    // The field ends up showing the height in use.
    const std::optional<int> height = _parseResolutionHeight(_resolutionController->text());
    // Waits for the end of editing, because correcting the text during typing would fight the
    // user. "0720" becomes "720" here, and a number beyond a limit becomes that limit. Setting the
    // text runs the text handler again, which finds the same height.
    if (height && _resolutionController->text() != QString::number(*height))
        _resolutionController->setText(QString::number(*height));
}

// ---- export ----

void AssExportScreen::_showExportOptions()
{
    // Allows one sheet at a time, and none while an export is running here or reported from
    // outside.
    if (_exportSheet || _isExporting || _exportBusy)
        return;
    auto *sheet = new BottomSheet(this);
    _exportSheet = sheet;
    auto *assEntry = new ListTile(IconKind::Document, l10nText(u"ASS 字幕を出力", u"导出 ASS 字幕"),
                                  l10nText(u"ASS 字幕ファイル（.ass）を保存します", u"保存 ASS 字幕文件（.ass）"), sheet->panel());
    assEntry->setObjectName(QStringLiteral("exportAssEntry"));
    // Decides both whether the video entry can be clicked and which explanation it shows. Audio
    // files and missing media leave it disabled.
    const bool video = _isVideo(_mediaFilePath);
    auto *videoEntry = new ListTile(IconKind::Film, l10nText(u"字幕付き動画を出力", u"导出带字幕视频"),
                                    video ? l10nText(u"字幕を動画に焼き付けて保存します", u"将字幕烧录到视频并保存")
                                          : l10nText(u"動画を読み込んだ場合のみ利用できます", u"仅在载入视频后可用"),
                                    sheet->panel());
    videoEntry->setObjectName(QStringLiteral("exportVideoEntry"));
    videoEntry->setEnabled(video);
    sheet->contentLayout()->addWidget(assEntry);
    sheet->contentLayout()->addWidget(videoEntry);
    connect(assEntry, &ListTile::clicked, this, [this, sheet] {
        // The sheet is closed first, because the export coroutine starts running at once and
        // continues up to its first real wait.
        sheet->close();
        _executeExport(_onExport);
    });
    connect(videoEntry, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        _executeExport(_onExportVideo);
    });
    sheet->open();
}

// Refreshes the avatars, runs one action with the current settings and reports a failure. The
// action is taken by value, so the copy in the coroutine frame lasts through the wait even if the
// page is destroyed.
QCoro::Task<> AssExportScreen::_executeExport(ExportAction action)
{
    if (_isExporting || !action)
        co_return;
    QPointer<AssExportScreen> self(this);
    // Set before the first wait, so a second click during the export is turned away by the check
    // above.
    _isExporting = true;
    _rebuild();
    std::exception_ptr failure;
    try {
        // The avatar paths must be current.
        QPointer<SingerAvatarLibraryService> avatars = _avatarLibrary;
        if (avatars)
            co_await avatars->refresh();
        // The settings are read from members of the page, which may have gone during the refresh.
        if (!self)
            co_return;
        // The settings are collected only now, after the refresh, so they include the new avatar
        // paths and changes made on the page meanwhile.
        co_await action(_getCurrentSettings());
    } catch (...) {
        // Caught here so that success and failure both reach the lines that end the busy state.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared only while the screen exists. It comes before the message, so the export button is
    // back when an error is shown.
    _isExporting = false;
    _rebuild();
    if (failure)
        SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(failure));
}

void AssExportScreen::setPreviewAction(ExportAction action)
{
    // Can be called at any time, since the preview button reads the member at each click.
    _previewAction = std::move(action);
}

// Opens the typography dialog on a copy of the current values and writes them back only when the
// dialog returns a result.
QCoro::Task<> AssExportScreen::_showTypographySettingsDialog()
{
    QPointer<AssExportScreen> self(this);
    // The avatar paths of the sample must be current.
    QPointer<SingerAvatarLibraryService> avatars = _avatarLibrary;
    try {
        if (avatars) {
            QCoro::Task<> refresh = avatars->refresh();
            co_await std::move(refresh);
        }
    } catch (const std::exception &error) {
        if (self)
            SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(error));
        // A failed refresh ends the call, so the dialog is not opened with outdated avatar paths.
        co_return;
    }
    if (!self)
        co_return;
    AssExportPageState &state = *_pageState;
    // The values are given by position and must follow the field order of TypographySettingsValue.
    // Many of them have the same type, so two in the wrong order would still compile.
    const TypographySettingsValue initial{state._fontSize,         state._letterSpacingStep, state._outlineWidth,
                                          state._fontOutlineWidth, state._rubyFontSize,      state._rubyOutlineWidth,
                                          state._rubyBaseGap,      state._lineSpacing,       state._lyricsBottomMargin,
                                          state._singerAvatarSize, state._singerAvatarGap};
    QCoro::Task<std::optional<TypographySettingsValue>> asking =
        TypographySettingsDialog::prepareAndAsk(this, initial, _getCurrentSettings());
    const std::optional<TypographySettingsValue> result = co_await std::move(asking);
    // No result leaves the state as it was. The screen is checked again because the dialog may
    // have been open for a long time.
    if (!result || !self)
        co_return;
    // The eleven values are written back together and followed by a single refresh. An empty
    // optional is copied as well, which returns that value to automatic.
    state._fontSize = result->fontSize;
    state._letterSpacingStep = result->letterSpacingStep;
    state._outlineWidth = result->decorationWidth;
    state._fontOutlineWidth = result->fontOutlineWidth;
    state._rubyFontSize = result->rubyFontSize;
    state._rubyOutlineWidth = result->rubyOutlineWidth;
    state._rubyBaseGap = result->rubyBaseGap;
    state._lineSpacing = result->lineSpacing;
    state._lyricsBottomMargin = result->lyricsBottomMargin;
    state._singerAvatarSize = result->singerAvatarSize;
    state._singerAvatarGap = result->singerAvatarGap;
    _rebuild();
}
