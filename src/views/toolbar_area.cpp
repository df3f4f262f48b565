/*
 * Builds the timing toolbar and keeps it in step with three services, each of which may be null or
 * may go away first. Control runs in a loop: a button press calls a service, the service's changed
 * signal comes back, and a refresh method sets icons, highlights and tool tips again from the
 * service's state. Selection changes take the same route to the ruby field and to the rings on the
 * colour swatches. The page state and the storage bucket live outside the widget, so the open
 * palette and the scroll offset outlast it. The constructor creates all child widgets before it
 * runs the first refresh, because the refresh methods use them without null checks.
 */
#include "views/toolbar_area.h"

#include "l10n/app_localizations.h"
#include "models/color_preset_value.h"
#include "models/text_rules.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "views/preset_swatch.h"
#include "views/toolbar_dialogs.h"
#include "widgets/animated_height_box.h"
#include "widgets/icons.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace {

// A reading node whose whole text is this one character separates parts of a reading and is left
// out of the ruby field.
constexpr char16_t joinMarker = 0xFF0B;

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

// The pointers are taken by value as QPointer, so the coroutine keeps its own copies while it is
// suspended and notices when a service is destroyed in the meantime.
QCoro::Task<> pauseThenEnterTimeShift(QPointer<MediaPlayerService> player, QPointer<LyricsStateService> lyrics)
{
    if (player)
        co_await player->pause();
    // Both are tested again because either may have gone during the wait. The position is read
    // only after the pause has completed, so the mode starts from the place where playback
    // stopped.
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
    // The area is 62 pixels high: the fixed 56-pixel row and 6 pixels more, so that a horizontal
    // scroll bar does not have to take all its room from the row.
    _scroll->setFixedHeight(56 + 6);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row widens to fill the viewport but never shrinks below its minimum width; when the
    // window is narrower than that, it scrolls. The stretch added after the last button keeps the
    // buttons at the left.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *rowWidget = new QWidget(_scroll);
    rowWidget->setObjectName(QStringLiteral("toolbarRow"));
    rowWidget->setStyleSheet(QStringLiteral("#toolbarRow { background: transparent; }"));
    rowWidget->setFixedHeight(56);
    _row = new QHBoxLayout(rowWidget);
    _row->setContentsMargins(8, 6, 8, 6);
    _row->setSpacing(4);
    // This has to come before the first button, since _buildToolBtn takes the button's parent from
    // the scroll area's widget.
    _scroll->setWidget(rowWidget);
    column->addWidget(_scroll);

    // The icon travels as an int because the header declares _buildToolBtn without knowing
    // IconKind.
    const auto button = [this](IconKind icon, const QString &tip, void (ToolbarArea::*press)()) {
        return _buildToolBtn(int(icon), tip, press);
    };
    _play = button(IconKind::Play, l10nText(u"再生／一時停止", u"播放/暂停"), &ToolbarArea::_onPlayPressed);
    _row->addWidget(_play);
    _row->addWidget(makeDivider(rowWidget));
    // An empty tool tip here means that the text depends on state: _refreshLyrics fills it in for
    // tagging, time shift and haptic, and _refreshPaletteState for the palette.
    _tagging = button(IconKind::RecordDot, QString(), &ToolbarArea::_onTaggingPressed);
    _row->addWidget(_tagging);
    _row->addWidget(makeDivider(rowWidget));
    _addCursor = button(IconKind::CirclePlus, l10nText(u"チェックを追加", u"添加检查点"), &ToolbarArea::_onAddCursorPressed);
    _row->addWidget(_addCursor);
    _removeCursor = button(IconKind::CircleMinus, l10nText(u"チェックを削除", u"删除检查点"), &ToolbarArea::_onRemoveCursorPressed);
    _row->addWidget(_removeCursor);
    _merge = button(IconKind::Merge, l10nText(u"次の文字と結合", u"与下一个字符合并"), &ToolbarArea::_onMergePressed);
    _row->addWidget(_merge);
    _split = button(IconKind::Split, l10nText(u"文字を分割", u"拆分字符"), &ToolbarArea::_onSplitPressed);
    _row->addWidget(_split);
    _endTag = button(IconKind::SquareStop, l10nText(u"キーアップチェックを追加／削除", u"添加/删除抬键检查点"),
                     &ToolbarArea::_onEndTagPressed);
    _row->addWidget(_endTag);
    _row->addWidget(makeDivider(rowWidget));
    _autoRuby = button(IconKind::MagicWand, l10nText(u"自動ルビ・チェック付加", u"自动添加注音与检查点"), &ToolbarArea::_onAutoRubyPressed);
    _row->addWidget(_autoRuby);
    _row->addWidget(makeDivider(rowWidget));
    _offset = button(IconKind::Timer, l10nText(u"タイムタグ入力オフセット", u"时间标签输入偏移"), &ToolbarArea::_showOffsetDialog);
    _row->addWidget(_offset);
    _timeShift = button(IconKind::SwapArrows, QString(), &ToolbarArea::_onTimeShiftPressed);
    _row->addWidget(_timeShift);
    _speed = button(IconKind::Speed, l10nText(u"再生速度", u"播放速度"), &ToolbarArea::_showSpeedDialog);
    _row->addWidget(_speed);
    _haptic = button(IconKind::Vibration, QString(), &ToolbarArea::_onHapticPressed);
    _row->addWidget(_haptic);
    _row->addWidget(makeDivider(rowWidget));
    _palette = button(IconKind::Palette, QString(), &ToolbarArea::_toggleColorPalette);
    _row->addWidget(_palette);
    _row->addStretch(1);

    _paletteBox = new AnimatedHeightBox(_buildColorPalette(), this);
    column->addWidget(_paletteBox);
    _rubyBox = new AnimatedHeightBox(_buildRubyEditor(), this);
    column->addWidget(_rubyBox);
    _autoRubyContext = new ToolbarAutoRubyContext(this);

    if (_storage) {
        // The saved offset is read before the bar is connected to the writer below, so no scroll
        // movement can overwrite it first.
        const std::optional<double> offset = _storage->read(QString::fromLatin1(scrollStorageKey));
        QScrollBar *bar = _scroll->horizontalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this,
                [this](int value) { _storage->write(QString::fromLatin1(scrollStorageKey), double(value)); });
        // The lambda holds its own copy of the offset and runs for the first range change only. A
        // saved 300 is restored when that range reaches at least 300; with a maximum of 120 the
        // bar stays where it is.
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
        connect(_lyricsState, &LyricsStateService::changed, this, &ToolbarArea::_onStateChanged);
    if (_colorPresetLibrary) {
        connect(_colorPresetLibrary, &ColorPresetLibraryService::changed, this, &ToolbarArea::_onColorPresetsChanged);
        _colorPresets = _colorPresetLibrary->activePresets();
    }
    // Runs even without presets, because it also chooses between hint and list and gives the strip
    // its height. The box is opened only after that.
    _rebuildColorPalette();
    if (_pageState && _pageState->_showColorPalette)
        _paletteBox->setOpen(true);
    _refreshPlayer();
    _onStateChanged();
}

RoundToolButton *ToolbarArea::_buildToolBtn(int iconKind, const QString &toolTip, void (ToolbarArea::*press)())
{
    auto *result = new RoundToolButton(IconKind(iconKind), toolTip, _scroll->widget());
    connect(result, &RoundToolButton::clicked, this, press);
    return result;
}

// A missing player counts as paused at normal speed.
void ToolbarArea::_refreshPlayer()
{
    const bool playing = _mediaPlayer && _mediaPlayer->isPlaying();
    _play->setIconKind(playing ? IconKind::Pause : IconKind::Play);
    const double rate = _mediaPlayer ? _mediaPlayer->rate() : 1.0;
    // The rate is a floating-point number, so it is compared with a tolerance: 1.005 still counts
    // as normal speed, while 1.05 lights the button.
    _speed->setHighlight(std::abs(rate - 1.0) > 0.01 ? std::optional<QColor>(Theme::primary()) : std::nullopt);
}

// Runs on each change of the lyrics state, and directly from the offset dialog, whose write sends
// no signal.
void ToolbarArea::_refreshLyrics()
{
    const bool tagging = _lyricsState && _lyricsState->activeCursor().has_value();
    _tagging->setIconKind(tagging ? IconKind::StopCircle : IconKind::RecordDot);
    _tagging->setHighlight(tagging ? Theme::tagAccentRed() : Theme::primary());
    _tagging->setToolTip(tagging ? l10nText(u"タグ打ちを終了", u"结束打标签") : l10nText(u"タグ打ちを開始", u"开始打标签"));

    // -230 is the neutral offset, also assumed when there is no lyrics state. An offset of -200
    // lights the button, and going back to -230 clears it.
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

// An active cursor is what counts as tagging, by the same test as in _refreshLyrics, so the icon
// and the effect of a press agree.
void ToolbarArea::_onTaggingPressed()
{
    if (!_lyricsState)
        return;
    if (_lyricsState->activeCursor())
        _lyricsState->stopTagging();
    else
        _lyricsState->startTagging();
}

// Leaving the mode happens at once with the current position. Entering it goes through the
// coroutine, which pauses first; its task is not kept, and the coroutine carries on without it.
void ToolbarArea::_onTimeShiftPressed()
{
    if (!_lyricsState || !_mediaPlayer)
        return;
    if (_lyricsState->isGlobalTimeShiftMode())
        _lyricsState->toggleGlobalTimeShiftMode(_mediaPlayer->position());
    else
        pauseThenEnterTimeShift(_mediaPlayer, _lyricsState);
}

// Like the four handlers after it, this passes the press on without looking at the selection; what
// can be edited is left to the lyrics state.
void ToolbarArea::_onAddCursorPressed()
{
    if (_lyricsState)
        _lyricsState->addCursorToSelected();
}

void ToolbarArea::_onRemoveCursorPressed()
{
    if (_lyricsState)
        _lyricsState->removeCursorFromSelected();
}

void ToolbarArea::_onMergePressed()
{
    if (_lyricsState)
        _lyricsState->mergeSelectedWithNext();
}

void ToolbarArea::_onSplitPressed()
{
    if (_lyricsState)
        _lyricsState->splitSelectedNode();
}

void ToolbarArea::_onEndTagPressed()
{
    if (_lyricsState)
        _lyricsState->toggleEndTag();
}

void ToolbarArea::_onAutoRubyPressed()
{
    // One run at a time: a press while one goes on does nothing.
    if (!_lyricsState || _lyricsState->isAutoRubyRunning())
        return;
    // The run holds the context weakly and ends on its own.
    _lyricsState->autoRubyAndTagDocument(_autoRubyContext, _presetNames());
}

// The names come from the list last fetched into _colorPresets, in its order and untrimmed.
// Automatic readings, ring matching and preset switching all use them, so the three work from the
// same set.
QStringList ToolbarArea::_presetNames() const
{
    QStringList names;
    for (const ColorPresetAsset &preset : _colorPresets)
        names.append(preset.name());
    return names;
}

// Creates _rubyLabel and _rubyCtrl, which _onStateChanged needs. The returned widget has no parent
// yet; the constructor hands it to the animated box.
QWidget *ToolbarArea::_buildRubyEditor()
{
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("rubyEditor"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("#rubyEditor { background: %1; border-bottom-left-radius: 12px; "
                                       "border-bottom-right-radius: 12px; }")
                            .arg(Theme::surfaceContainer().name()));
    line->setFixedHeight(42);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(8);
    auto *icon = new QLabel(line);
    icon->setPixmap(Icons::icon(IconKind::Edit, Theme::primary(), 16).pixmap(16, 16));
    icon->setFixedSize(16, 16);
    layout->addWidget(icon);
    _rubyLabel = new QLabel(line);
    _rubyLabel->setObjectName(QStringLiteral("rubyLabel"));
    // The label shows lyric text. With the default format, a lyric such as "<b>" could be taken
    // for markup and vanish.
    _rubyLabel->setTextFormat(Qt::PlainText);
    QFont labelFont = _rubyLabel->font();
    labelFont.setPixelSize(13);
    labelFont.setBold(true);
    _rubyLabel->setFont(labelFont);
    layout->addWidget(_rubyLabel);
    _rubyCtrl = new QLineEdit(line);
    _rubyCtrl->setObjectName(QStringLiteral("rubyField"));
    _rubyCtrl->setFrame(false);
    _rubyCtrl->setPlaceholderText(l10nText(u"ルビを入力（例：こう）", u"输入注音（例：こう）"));
    QFont fieldFont = _rubyCtrl->font();
    fieldFont.setPixelSize(14);
    _rubyCtrl->setFont(fieldFont);
    _rubyCtrl->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    layout->addWidget(_rubyCtrl, 1);
    // Only Enter submits. Losing the focus does not, and neither does setText from
    // _onStateChanged, so a refresh cannot trigger an edit.
    connect(_rubyCtrl, &QLineEdit::returnPressed, this, &ToolbarArea::_onRubySubmitted);
    return line;
}

// Gives an empty string when nothing is selected or the selected node is not a ruby node.
QString ToolbarArea::_selectedReading() const
{
    const LyricNode *node = _lyricsState ? _lyricsState->getSelectedNode() : nullptr;
    const LyricRuby *ruby = node ? node->asRuby() : nullptr;
    if (!ruby)
        return QString();
    QString reading;
    // Text nodes "こ", marker, "う" give "こう". Nodes that are not text are passed over, and a marker
    // inside a longer text is kept, since only a node equal to the marker is dropped.
    for (const auto &readingNode : ruby->rubyNodes) {
        const LyricText *text = readingNode->asText();
        if (text && text->text != QStringView(&joinMarker, 1))
            reading += text->text;
    }
    return reading;
}

// A ruby node is labelled with its whole base text, a text node with the single character that is
// selected. Everything else gets the general label at the end.
QString ToolbarArea::_rubyLabelText() const
{
    const LyricNode *node = _lyricsState ? _lyricsState->getSelectedNode() : nullptr;
    if (node) {
        if (const LyricRuby *ruby = node->asRuby())
            return ruby->baseText + u'：';
        const auto &path = _lyricsState->selectionPath();
        if (const LyricText *text = node->asText(); text && path && path->size() > 2) {
            // The third entry of the selection path is the offset within the text node, in UTF-16
            // units. With the text "歌詞" and a path ending in 1, the label is "詞：".
            qsizetype offset = path->at(2);
            // An offset outside the text falls through to the general label. For a character made
            // of two units at 0 and 1, an offset of 1 is moved back to 0 so that both units are
            // shown.
            if (offset >= 0 && offset < text->text.size()) {
                // The whole character, also when the offset points into a surrogate pair.
                if (offset > 0 && text->text[offset].isLowSurrogate() && text->text[offset - 1].isHighSurrogate())
                    --offset;
                return text->text.mid(offset, TextRules::characterLengthAt(text->text, offset)) + u'：';
            }
        }
    }
    return l10nText(u"ルビ：", u"注音：");
}

// Brings everything that depends on the lyrics state or the selection up to date. The field takes
// on the selected node's reading, replacing text that was typed but not submitted.
void ToolbarArea::_onStateChanged()
{
    _refreshLyrics();
    const bool selected = _lyricsState && _lyricsState->getSelectedNode();
    const QString text = selected ? _selectedReading() : QString();
    // Kept as the reference for _onRubySubmitted, which compares with it to see whether the
    // reading was edited and puts it back when an edit is refused.
    _rubyShownText = text;
    // Setting even the same text would move the caret to the end and clear the undo history, so
    // equal text is left alone.
    if (_rubyCtrl->text() != text)
        _rubyCtrl->setText(text);
    _rubyLabel->setText(_rubyLabelText());
    // The box is told only when the selection appears or disappears, not on each change of the
    // lyrics state.
    if (selected != _showRubyEditor) {
        _showRubyEditor = selected;
        _rubyBox->setOpen(selected);
    }
    _refreshPaletteState();
}

// Passes an edited reading to the lyrics state, or restores the shown one if it is refused. A
// cleared field has no case of its own and goes the same way as other edits.
void ToolbarArea::_onRubySubmitted()
{
    if (!_lyricsState)
        return;
    const QString reading = _rubyCtrl->text();
    // Submitting the same reading again would lay its timed slots out anew
    // and drop its join markers.
    if (reading == _rubyShownText)
        return;
    // Checked before the update so that the user is told the reason; a refusal by updateRubyText
    // below only restores the old text.
    if (LyricsStateService::readingBreaksRubyStructure(reading)) {
        SnackBar::show(this, l10nText(u"ルビに「[」「]」「}」や改行は使用できません", u"注音不能包含“[”“]”“}”或换行"));
        _rubyCtrl->setText(_rubyShownText);
        return;
    }
    // On success nothing is set here: the field and _rubyShownText are brought up to date by
    // _onStateChanged.
    if (!_lyricsState->updateRubyText(reading))
        _rubyCtrl->setText(_rubyShownText);
}

// fromRgba keeps the alpha channel, which the QColor constructor taking a QRgb would drop.
PreviewColorValue ToolbarArea::_previewColor(const ColorPresetValue &value)
{
    return PreviewColorValue(QColor::fromRgba(value.color0()), QColor::fromRgba(value.color100()), value.isGradient());
}

// Puts the hint and the list into one strip. Their heights, 48 and 52, must match those in
// _rebuildColorPalette, which shows one of the two and sizes the strip for it.
QWidget *ToolbarArea::_buildColorPalette()
{
    _paletteStrip = new QWidget;
    _paletteStrip->setObjectName(QStringLiteral("colorPalette"));
    auto *layout = new QVBoxLayout(_paletteStrip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _paletteHint = new QLabel(l10nText(u"ASS 出力画面に読み込まれた配色がありません", u"ASS 导出界面中没有已加载的配色"), _paletteStrip);
    _paletteHint->setObjectName(QStringLiteral("colorPaletteHint"));
    _paletteHint->setAlignment(Qt::AlignCenter);
    _paletteHint->setFixedHeight(48);
    _paletteHint->setProperty("role", QStringLiteral("dim"));
    QFont hintFont = _paletteHint->font();
    hintFont.setPixelSize(13);
    _paletteHint->setFont(hintFont);
    layout->addWidget(_paletteHint);
    _paletteScroll = new QScrollArea(_paletteStrip);
    _paletteScroll->setObjectName(QStringLiteral("colorPaletteList"));
    _paletteScroll->setFixedHeight(52);
    _paletteScroll->setFrameShape(QFrame::NoFrame);
    _paletteScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _paletteScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _paletteScroll->setWidgetResizable(true);
    layout->addWidget(_paletteScroll);
    return _paletteStrip;
}

// Makes a new row of swatches from _colorPresets. It needs the strip and its box to exist, and
// callers fill _colorPresets first.
void ToolbarArea::_rebuildColorPalette()
{
    // These pointers belong to the old row, which is deleted when the new one is set below, so
    // they are dropped first.
    _swatches.clear();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("colorPaletteRow"));
    list->setStyleSheet(QStringLiteral("#colorPaletteRow { background: transparent; }"));
    auto *row = new QHBoxLayout(list);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);
    for (const ColorPresetAsset &preset : std::as_const(_colorPresets)) {
        auto *swatch = new PresetSwatch(preset.name(), _previewColor(preset.sungTextColor()), list);
        swatch->setToolTip(AppLocalizations::of().isChinese()
                               ? QStringLiteral("将选中位置的歌手标记切换为“") + preset.name() + QStringLiteral("”")
                               : QStringLiteral("選択位置の歌手マーカーを「") + preset.name() + QStringLiteral("」に切り替え"));
        // The preset is captured by value, so the swatch does not depend on _colorPresets, which
        // may be replaced while the swatch exists.
        connect(swatch, &PresetSwatch::clicked, this, [this, preset] { _applyColorPreset(preset); });
        row->addWidget(swatch);
        _swatches.append(swatch);
    }
    row->addStretch(1);
    _paletteScroll->setWidget(list); // deletes the previous list
    const bool empty = _colorPresets.isEmpty();
    _paletteHint->setVisible(empty);
    _paletteScroll->setVisible(!empty);
    // The strip gets its new height before the box is told that the height changed.
    _paletteStrip->setFixedHeight(empty ? 48 : 52);
    _paletteBox->childHeightChanged();
    // The new swatches start without a ring, so the match with the current selection is worked out
    // again.
    _refreshPaletteState();
}

// Needed after a change of the selection, of the swatches or of the open flag, as the rings depend
// on the first two and the button on the last.
void ToolbarArea::_refreshPaletteState()
{
    const bool open = _pageState && _pageState->_showColorPalette;
    _palette->setHighlight(open ? std::optional<QColor>(Theme::primary()) : std::nullopt);
    _palette->setToolTip(open ? l10nText(u"行ごとの配色を閉じる", u"关闭分色") : l10nText(u"行ごとの配色", u"分色"));
    std::optional<QString> match;
    if (_lyricsState && !_swatches.isEmpty())
        match = _lyricsState->matchingPrefixAtSelection(_presetNames());
    // Without a match, all rings are cleared. The swatch's name is trimmed for the comparison but
    // the match is not: a preset named " A " is ringed when the match is "A".
    for (PresetSwatch *swatch : std::as_const(_swatches))
        swatch->setRinged(match && TextRules::trimmed(swatch->name()) == *match);
}

// The open flag is kept in the page state, so without one the button does nothing.
void ToolbarArea::_toggleColorPalette()
{
    if (!_pageState)
        return;
    _pageState->_showColorPalette = !_pageState->_showColorPalette;
    // Opening fetches the presets afresh and sizes the strip before the box opens. Closing leaves
    // the swatches in place, so the strip keeps its content while it closes.
    if (_pageState->_showColorPalette) {
        _colorPresets = _colorPresetLibrary ? _colorPresetLibrary->activePresets() : QList<ColorPresetAsset>();
        _rebuildColorPalette();
    }
    _paletteBox->setOpen(_pageState->_showColorPalette);
    // The rebuild has already done this when opening; when closing, this call is what resets the
    // button.
    _refreshPaletteState();
}

// Runs while the strip is closed too, because _presetNames feeds the automatic readings from the
// same list.
void ToolbarArea::_onColorPresetsChanged()
{
    _colorPresets = _colorPresetLibrary ? _colorPresetLibrary->activePresets() : QList<ColorPresetAsset>();
    _rebuildColorPalette();
}

void ToolbarArea::_applyColorPreset(const ColorPresetAsset &preset)
{
    if (!_lyricsState)
        return;
    // Tested separately so that a missing selection gets its own message, distinct from a failed
    // insertion.
    if (!_lyricsState->selectionPath()) {
        SnackBar::show(this, l10nText(u"先に歌詞の文字を選択してください", u"请先选择歌词字符"));
        return;
    }
    if (!_lyricsState->togglePrefixBeforeSelection(preset.name(), _presetNames()))
        SnackBar::show(this, l10nText(u"選択文字の前に行頭文字を挿入できませんでした", u"无法在选中字符前插入行首文字"));
}

void ToolbarArea::_onHapticPressed()
{
    if (_lyricsState)
        _lyricsState->toggleHapticFeedback();
}

// One dialog at a time: _offsetDialog is a QPointer that becomes null when the closed dialog is
// deleted, and then the button works again.
void ToolbarArea::_showOffsetDialog()
{
    if (!_lyricsState || _offsetDialog)
        return;
    auto *dialog = new OffsetDialog(_lyricsState->taggingOffsetMs, window());
    // Deletion on close is deferred to the event loop, so the dialog's value can still be read in
    // the accepted handler.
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
    // Returns at once and blocks only the parent window; the result arrives through accepted, and
    // cancelling changes nothing.
    dialog->open();
}

// Works like _showOffsetDialog, except that nothing is refreshed here: the speed button's
// highlight follows the player's changed signal through _refreshPlayer.
void ToolbarArea::_showSpeedDialog()
{
    if (!_mediaPlayer || _speedDialog)
        return;
    auto *dialog = new SpeedDialog(_mediaPlayer->rate(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _speedDialog = dialog;
    QPointer<ToolbarArea> self(this);
    // The player is tested again because it may have gone while the dialog was open.
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (self && self->_mediaPlayer)
            self->_mediaPlayer->setRate(dialog->value());
    });
    dialog->open();
}
