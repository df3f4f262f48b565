#include "views/toolbar_area.h"

#include "l10n/app_localizations.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "views/toolbar_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace {

// A thin vertical line between groups of buttons.
QWidget *makeDivider(QWidget *parent)
{
    auto *divider = new QWidget(parent);
    divider->setObjectName(QStringLiteral("toolbarDivider"));
    divider->setFixedSize(1, 32);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 31);"));
    return divider;
}

QCoro::Task<> pauseThenEnterTimeShift(QPointer<MediaPlayerService> player, QPointer<LyricsStateService> lyrics)
{
    if (player)
        co_await player->pause();
    if (player && lyrics)
        lyrics->toggleGlobalTimeShiftMode(player->position());
}

} // namespace

ToolbarArea::ToolbarArea(MediaPlayerService *mediaPlayer, LyricsStateService *lyricsState,
                         ColorPresetLibraryService *colorPresetLibrary, ToolbarAreaPageState *pageState,
                         PageStorageBucket *storage, QWidget *parent)
    : QWidget(parent), _mediaPlayer(mediaPlayer), _lyricsState(lyricsState), _colorPresetLibrary(colorPresetLibrary),
      _pageState(pageState), _storage(storage)
{
    setObjectName(QStringLiteral("toolbarArea"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#toolbarArea { background: %1; border-radius: 12px; }").arg(Theme::surface().name()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("toolbarScroll"));
    _scroll->setFixedHeight(56 + 6);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *rowWidget = new QWidget(_scroll);
    rowWidget->setObjectName(QStringLiteral("toolbarRow"));
    rowWidget->setStyleSheet(QStringLiteral("#toolbarRow { background: transparent; }"));
    rowWidget->setFixedHeight(56);
    _row = new QHBoxLayout(rowWidget);
    _row->setContentsMargins(8, 6, 8, 6);
    _row->setSpacing(4);
    _scroll->setWidget(rowWidget);
    column->addWidget(_scroll);

    const auto button = [this](IconKind icon, const QString &tip, void (ToolbarArea::*press)()) {
        return _buildToolBtn(int(icon), tip, press);
    };
    _play = button(IconKind::Play, l10nText(u"再生／一時停止", u"播放/暂停"), &ToolbarArea::_onPlayPressed);
    _row->addWidget(_play);
    _row->addWidget(makeDivider(rowWidget));
    _tagging = button(IconKind::RecordDot, QString(), &ToolbarArea::_onTaggingPressed);
    _row->addWidget(_tagging);
    _row->addWidget(makeDivider(rowWidget));
    // The editing buttons and the automatic ruby button take their places here.
    _offset = button(IconKind::Timer, l10nText(u"タイムタグ入力オフセット", u"时间标签输入偏移"), &ToolbarArea::_showOffsetDialog);
    _row->addWidget(_offset);
    _timeShift = button(IconKind::SwapArrows, QString(), &ToolbarArea::_onTimeShiftPressed);
    _row->addWidget(_timeShift);
    _speed = button(IconKind::Speed, l10nText(u"再生速度", u"播放速度"), &ToolbarArea::_showSpeedDialog);
    _row->addWidget(_speed);
    _haptic = button(IconKind::Vibration, QString(), &ToolbarArea::_onHapticPressed);
    _row->addWidget(_haptic);
    // The colour preset strip's button follows here.
    _row->addStretch(1);

    if (_storage) {
        const std::optional<double> offset = _storage->read(QString::fromLatin1(scrollStorageKey));
        QScrollBar *bar = _scroll->horizontalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this,
                [this](int value) { _storage->write(QString::fromLatin1(scrollStorageKey), double(value)); });
        if (offset) {
            // The range is known once the row has been laid out.
            connect(bar, &QScrollBar::rangeChanged, this, [bar, value = int(*offset)](int, int max) {
                if (max >= value)
                    bar->setValue(value);
            }, Qt::SingleShotConnection);
        }
    }

    if (_mediaPlayer)
        connect(_mediaPlayer, &MediaPlayerService::changed, this, &ToolbarArea::_refreshPlayer);
    if (_lyricsState)
        connect(_lyricsState, &LyricsStateService::changed, this, &ToolbarArea::_refreshLyrics);
    _refreshPlayer();
    _refreshLyrics();
}

RoundToolButton *ToolbarArea::_buildToolBtn(int iconKind, const QString &toolTip, void (ToolbarArea::*press)())
{
    auto *result = new RoundToolButton(IconKind(iconKind), toolTip, _scroll->widget());
    connect(result, &RoundToolButton::clicked, this, press);
    return result;
}

void ToolbarArea::_refreshPlayer()
{
    const bool playing = _mediaPlayer && _mediaPlayer->isPlaying();
    _play->setIconKind(playing ? IconKind::Pause : IconKind::Play);
    const double rate = _mediaPlayer ? _mediaPlayer->rate() : 1.0;
    _speed->setHighlight(std::abs(rate - 1.0) > 0.01 ? std::optional<QColor>(Theme::primary()) : std::nullopt);
}

void ToolbarArea::_refreshLyrics()
{
    const bool tagging = _lyricsState && _lyricsState->activeCursor().has_value();
    _tagging->setIconKind(tagging ? IconKind::StopCircle : IconKind::RecordDot);
    _tagging->setHighlight(tagging ? Theme::tagAccentRed() : Theme::primary());
    _tagging->setToolTip(tagging ? l10nText(u"タグ打ちを終了", u"结束打标签") : l10nText(u"タグ打ちを開始", u"开始打标签"));

    const int offset = _lyricsState ? _lyricsState->taggingOffsetMs : -230;
    _offset->setHighlight(offset != -230 ? std::optional<QColor>(Theme::primary()) : std::nullopt);

    const bool shift = _lyricsState && _lyricsState->isGlobalTimeShiftMode();
    _timeShift->setIconKind(shift ? IconKind::Check : IconKind::SwapArrows);
    _timeShift->setHighlight(shift ? std::optional<QColor>(Theme::shiftOrange()) : std::nullopt);
    _timeShift->setToolTip(shift ? l10nText(u"一括調整を確定", u"确认批量调整") : l10nText(u"タイムタグ一括調整", u"批量调整时间标签"));

    const bool haptic = _lyricsState && _lyricsState->hapticFeedbackEnabled();
    _haptic->setHighlight(haptic ? std::optional<QColor>(Theme::primary()) : std::nullopt);
    _haptic->setToolTip(haptic ? l10nText(u"振動フィードバックを無効にする", u"关闭震动反馈")
                               : l10nText(u"振動フィードバックを有効にする", u"开启震动反馈"));
}

void ToolbarArea::_onPlayPressed()
{
    if (_mediaPlayer)
        _mediaPlayer->togglePlayPause();
}

void ToolbarArea::_onTaggingPressed()
{
    if (!_lyricsState)
        return;
    if (_lyricsState->activeCursor())
        _lyricsState->stopTagging();
    else
        _lyricsState->startTagging();
}

void ToolbarArea::_onTimeShiftPressed()
{
    if (!_lyricsState || !_mediaPlayer)
        return;
    if (_lyricsState->isGlobalTimeShiftMode())
        _lyricsState->toggleGlobalTimeShiftMode(_mediaPlayer->position());
    else
        pauseThenEnterTimeShift(_mediaPlayer, _lyricsState);
}

void ToolbarArea::_onHapticPressed()
{
    if (_lyricsState)
        _lyricsState->toggleHapticFeedback();
}

void ToolbarArea::_showOffsetDialog()
{
    if (!_lyricsState || _offsetDialog)
        return;
    auto *dialog = new OffsetDialog(_lyricsState->taggingOffsetMs, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _offsetDialog = dialog;
    QPointer<ToolbarArea> self(this);
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (!self || !self->_lyricsState)
            return;
        // A plain write: the lyrics state does not notify, so the toolbar
        // refreshes its own highlight.
        self->_lyricsState->taggingOffsetMs = dialog->value();
        self->_refreshLyrics();
    });
    dialog->open();
}

void ToolbarArea::_showSpeedDialog()
{
    if (!_mediaPlayer || _speedDialog)
        return;
    auto *dialog = new SpeedDialog(_mediaPlayer->rate(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _speedDialog = dialog;
    QPointer<ToolbarArea> self(this);
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (self && self->_mediaPlayer)
            self->_mediaPlayer->setRate(dialog->value());
    });
    dialog->open();
}
