/*
 * Lays out lyric lines as rows of character cells with ruby, timing bars and end dots, paints them
 * with a karaoke wipe, and turns mouse, wheel and touch input into selection, scrolling and
 * playback. Changes in the lyrics, the presets or the active line lead to rebuild(), which stores
 * unscaled rectangles in _rows; painting, hit testing and the rectangle queries read those and
 * apply zoom and scroll on top. Player ticks only repaint the rows around the active line. A press
 * can itself cause a rebuild, so input handlers copy the cell they hit before calling _pressCell.
 */
#include "views/karaoke_grid.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "views/soft_shadow.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal barWidth = 8;
constexpr qreal barHeight = 4;
constexpr qreal endTagDotSize = 5;
constexpr qreal wheelStepPixels = 60;
// The cursor glow: spread 1 around the bar, blurred by about 4 px.
constexpr qreal glowSpread = 1;
// Room around the glow shape for the blur to fade out in. With a spread of 1 and this margin of 8,
// the image starts 9 units left of and above the bar it surrounds.
constexpr qreal glowMargin = 8;
// Three box passes of radius 2 come closest to a 4 px blur.
constexpr int glowBlurRadius = 6;

const QColor amberAccent(0xFF, 0xD7, 0x40);
const QColor deepOrangeAccent(0xFF, 0x6E, 0x40);

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

QColor white(int alpha)
{
    return QColor(255, 255, 255, alpha);
}

// The built-in font first; what it lacks comes from the CJK face of the
// interface's language, so hanzi keep their simplified forms.
QFont gridFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(Theme::fontFamily());
    font.setFamilies({Theme::fontFamily(), l10nText(u"Noto Sans CJK JP", u"Noto Sans CJK SC")});
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

// A line that shows nothing: no nodes, or only text nodes that are blank.
bool isContentless(const LyricLine &line)
{
    // An empty node list falls through to true. One node that is not text is enough to make the
    // line count as having content, even if its text neighbours are blank.
    for (const LyricNodePtr &node : line.nodes) {
        const LyricText *text = node->asText();
        if (!text || !TextRules::isBlank(text->text))
            return false;
    }
    return true;
}

// Counts a surrogate pair once, at its low half: a letter followed by one pair is three UTF-16
// units but gives 2. An unpaired surrogate still counts as one.
qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()))
            ++count;
    }
    return count;
}

// Baseline inside a line box of the given height, the ascent and descent
// stretched to fill it.
qreal baselineIn(const QFont &font, qreal lineHeight)
{
    const QFontMetricsF metrics(font);
    const qreal total = metrics.ascent() + metrics.descent();
    // With an ascent of 12, a descent of 4 and a line height of 20, the baseline lies at 12 * 20 /
    // 16 = 15. A font that reports no height puts the baseline at the bottom of the box and avoids
    // dividing by zero.
    return total > 0 ? metrics.ascent() * lineHeight / total : lineHeight;
}

} // namespace

// The three services are optional: each is tested before it is connected, and the rest of the
// class tests again before use. The fonts and baselines must be set before the closing rebuild(),
// which measures text with them.
KaraokeGrid::KaraokeGrid(LyricsStateService *lyricsState, MediaPlayerService *mediaPlayer,
                         ColorPresetLibraryService *colorPresetLibrary, QWidget *parent)
    : QAbstractScrollArea(parent), _lyricsState(lyricsState), _mediaPlayer(mediaPlayer), _colorPresetLibrary(colorPresetLibrary)
{
    setObjectName(QStringLiteral("karaokeGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);

    _charFont = gridFont(charFontSize, QFont::Normal);
    _selectedCharFont = gridFont(charFontSize, QFont::DemiBold);
    _markerFont = gridFont(charFontSize, QFont::Bold);
    _rubyFont = gridFont(11, QFont::Medium);
    _hintFont = gridFont(14, QFont::Normal);
    _charBaseline = baselineIn(_charFont, charLineHeight);
    // The ruby is set in a box of 11, its own pixel size, centred in the ruby line, so half of the
    // spare height goes above it.
    _rubyBaseline = (rubyLineHeight - 11) / 2 + baselineIn(_rubyFont, 11);

    _longPressTimer = new QTimer(this);
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(_longPressTimer, &QTimer::timeout, this, [this] {
        // The cell is moved out before playback starts, so the hold is already over if the seek
        // leads to a rebuild, and _keepLongPress then finds nothing to carry on.
        if (std::optional<CharCell> cell = std::exchange(_longPressCell, std::nullopt))
            _playFromCell(*cell);
    });

    // Touch is taken here, so one finger presses and scrolls through
    // _handleTouch rather than through synthesised mouse events.
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);

    if (_lyricsState)
        connect(_lyricsState, &LyricsStateService::changed, this, &KaraokeGrid::_onSourceChanged);
    if (_colorPresetLibrary)
        connect(_colorPresetLibrary, &ColorPresetLibraryService::changed, this, &KaraokeGrid::_onSourceChanged);
    if (_mediaPlayer)
        connect(_mediaPlayer, &MediaPlayerService::changed, this, &KaraokeGrid::_onPlayerChanged);
    rebuild();
}

KaraokeGrid::~KaraokeGrid() = default;

QString KaraokeGrid::hintText()
{
    return l10nText(u"歌詞ファイルを開くか、テキスト編集モードで歌詞を入力してください。", u"请打开歌词文件，或在文本编辑模式中输入歌词。");
}

QString KaraokeGrid::cursorSignature(const TaggingSlot &slot)
{
    return QStringLiteral("%1:%2:%3").arg(slot.lineIndex).arg(slot.nodeIndex).arg(slot.slotIndex);
}

void KaraokeGrid::_onSourceChanged()
{
    // While paused, several changes collapse into one stale flag, and the old rows stay on screen
    // and answer hit tests until the pause ends.
    if (_rebuildsPaused) {
        _rowsStale = true;
        return;
    }
    rebuild();
}

void KaraokeGrid::setRebuildsPaused(bool paused)
{
    _rebuildsPaused = paused;
    // Catches up only if something changed during the pause; rebuild() clears the flag itself.
    if (!paused && _rowsStale)
        rebuild();
}

void KaraokeGrid::setLyricsScale(qreal scale)
{
    // The negated comparison also turns away NaN, for which "scale <= 0" would be false. A zero
    // scale must not get in, because contentSize and _hitTest divide by it.
    if (scale == _scale || !(scale > 0))
        return;
    _scale = scale;
    // The rows are laid out unscaled, so zooming needs no rebuild. The glow is rendered for one
    // pixel density, which includes the scale, and has to be drawn afresh.
    _glow = QImage();
    _updateScrollBars();
    viewport()->update();
}

void KaraokeGrid::setCurrentActiveLine(int lineIndex)
{
    if (lineIndex == _currentActiveLine)
        return;
    _currentActiveLine = lineIndex;
    // Which rows count as near is decided during a rebuild, so a new active line takes the same
    // path as a lyrics change, including the wait while rebuilds are paused.
    _onSourceChanged();
}

// The caches are keyed by text alone, so font and cacheIndex must always be paired alike: 0 for
// the normal face, 1 for the selected one, 2 for colour markers and 3 for ruby. A mismatched pair
// would store a width that later calls wrongly reuse.
qreal KaraokeGrid::_textWidth(const QFont &font, int cacheIndex, const QString &text)
{
    QHash<QString, qreal> &cache = _widthCaches[cacheIndex];
    const auto found = cache.constFind(text);
    if (found != cache.constEnd())
        return *found;
    // Bounds the memory by dropping the whole cache once it holds more than 20000 texts; the
    // widths are then measured again as they are needed.
    if (cache.size() > 20000)
        cache.clear();
    // Measured as drawn: characters the built-in font lacks are measured in
    // the face they fall back to.
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    cache.insert(text, width);
    return width;
}

// Builds everything derived from the document in one pass: rows, cell and marker rectangles,
// cursor lookups and content size. Pointers and indices into the old _rows are invalid afterwards.
// The closing steps keep their order, as _keepLongPress searches the new rows and the scroll bars
// need the new content size.
void KaraokeGrid::rebuild()
{
    _rowsStale = false;
    _rows.clear();
    _activeCursorCells.clear();
    _activeCursorTextLengths.clear();
    _cursorSlotIndex.reset();
    // The position is divided by 1000 to get milliseconds, so 1234567 becomes 1234. Rows away from
    // the active line are painted with this snapshot until the next rebuild.
    _builtPositionMs = _mediaPlayer ? _mediaPlayer->position() / 1000 : 0;

    const LyricDocument *document = _lyricsState ? _lyricsState->document() : nullptr;
    _showHint = !document || document->lines.empty();
    qreal width = 0;
    qreal y = 0;
    if (!_showHint) {
        const CharCells::MarkerNames markers =
            CharCells::markerNames(_colorPresetLibrary ? _colorPresetLibrary->activePresets() : QList<ColorPresetAsset>());
        const std::optional<TaggingSlot> cursor = _lyricsState->activeCursor();
        const std::optional<QList<int>> selection = _lyricsState->selectionPath();
        if (cursor)
            _cursorSlotIndex = cursor->slotIndex;
        const QString signature = cursor ? cursorSignature(*cursor) : QString();
        // One row is appended per document line, also for lines without content, so the row index
        // equals the line index. rowRect, _findCell and nearRowsRect rely on that.
        _rows.reserve(qsizetype(document->lines.size()));
        for (int i = 0; i < int(document->lines.size()); ++i) {
            const LyricLine &line = document->lines[size_t(i)];
            Row row;
            row.lineIndex = i;
            row.isNear = _currentActiveLine >= 0 && std::abs(i - _currentActiveLine) <= 1;
            qreal rowWidth = 0;
            // Kept by a line that has content but yields no cells: such a row still takes up
            // height, with zero width and nothing to click.
            qreal rowHeight = emptyRowHeight;
            if (isContentless(line)) {
                row.kind = RowKind::blankBar;
                rowWidth = blankLineBar.width();
                rowHeight = blankLineBar.height();
            } else {
                const QList<CharCell> cells = CharCells::_buildCharCells(line.nodes, i, markers);
                if (!cells.isEmpty()) {
                    row.kind = RowKind::cells;
                    rowHeight = cellHeight;
                    row.cells.reserve(cells.size());
                }
                for (const CharCell &cell : cells) {
                    CellBox box;
                    box.cell = cell;
                    // The cursor may stand on the cell's own node or on the tag node that carries
                    // its timing, and either one frames the cell.
                    box.active = cursor && cursor->lineIndex == i
                                 && (cursor->nodeIndex == cell.nodeIndex || (cell.tagNodeIndex && cursor->nodeIndex == *cell.tagNodeIndex));
                    // The selection path holds line, node and optionally a character offset. With
                    // only two entries every cell of the node is selected; with a third, just the
                    // one at that offset.
                    box.selected = selection && selection->size() >= 2 && selection->at(0) == i && selection->at(1) == cell.nodeIndex
                                   && (selection->size() < 3 || selection->at(2) == cell.charOffset);
                    // Both weights are measured, so selecting never moves the layout.
                    if (cell.colorMarker) {
                        box.charWidth = _textWidth(_markerFont, 2, cell.text);
                    } else {
                        box.charWidth = std::max(_textWidth(_charFont, 0, cell.text), _textWidth(_selectedCharFont, 1, cell.text));
                    }
                    const qreal rubyWidth = cell.ruby && !cell.ruby->isEmpty() ? _textWidth(_rubyFont, 3, *cell.ruby) : 0;
                    const qsizetype items = cell.startTimes.size() + (cell.hasEndTag ? 1 : 0);
                    // Gaps lie only between items. Two start times and an end tag make three
                    // items: 2 * 8 + 5 = 21 plus two gaps.
                    const qreal markersWidth = cell.startTimes.size() * barWidth + (cell.hasEndTag ? endTagDotSize : 0)
                                               + (items > 1 ? (items - 1) * markerGap : 0);
                    // The widest of text, ruby and marker row sets the cell's width, and the
                    // narrower ones are centred in it, so neighbouring cells never overlap.
                    const qreal cellWidth = std::max({box.charWidth, rubyWidth, markersWidth});
                    box.rect = QRectF(rowWidth, y, cellWidth, cellHeight);
                    const qreal markerRowTop = y + rubyLineHeight + charLineHeight + markerGap;
                    qreal x = rowWidth + (cellWidth - markersWidth) / 2;
                    for (qsizetype k = 0; k < cell.startTimes.size(); ++k) {
                        box.markers.append(QRectF(x, markerRowTop + (markerRowHeight - barHeight) / 2, barWidth, barHeight));
                        // Steps past the gap even after the last bar, which leaves x where the end
                        // dot belongs. With no bars at all, x is still the centred start.
                        x += barWidth + markerGap;
                    }
                    if (cell.hasEndTag)
                        box.endTagDot = QRectF(x, markerRowTop + (markerRowHeight - endTagDotSize) / 2, endTagDotSize, endTagDotSize);
                    // One cursor can make several cells active when they share a node. The first
                    // of them is the one recorded, so later ones do not overwrite its position.
                    if (box.active && !_activeCursorCells.contains(signature)) {
                        _activeCursorCells.insert(signature, qMakePair(int(_rows.size()), int(row.cells.size())));
                        // At least 1, even for an active cell whose text is empty.
                        _activeCursorTextLengths.insert(signature, int(std::max<qsizetype>(1, codePointCount(cell.text))));
                    }
                    rowWidth += cellWidth;
                    row.cells.append(std::move(box));
                }
            }
            row.rect = QRectF(0, y, rowWidth, rowHeight);
            y += rowHeight;
            width = std::max(width, rowWidth);
            _rows.append(std::move(row));
        }
    }
    _contentSize = QSizeF(width, y);
    _keepLongPress();
    _updateScrollBars();
    viewport()->update();
    emit rowsRebuilt();
}

void KaraokeGrid::_keepLongPress()
{
    // A rebuild during the hold (the playing line moving on, a tagging
    // press) keeps the press while its cell is still there; the seek then
    // goes to that cell's start as it stands now.
    if (!_longPressCell)
        return;
    const CharCell &pressed = *_longPressCell;
    // The exact cell is tried first. If its offset is gone, for instance because the text was
    // split differently, the first cell of the same node stands in for it.
    const CellBox *kept = _findCell(pressed.lineIndex, pressed.nodeIndex, pressed.charOffset);
    if (!kept && pressed.lineIndex >= 0 && pressed.lineIndex < _rows.size()) {
        for (const CellBox &box : _rows[pressed.lineIndex].cells) {
            if (box.cell.nodeIndex == pressed.nodeIndex) {
                kept = &box;
                break;
            }
        }
    }
    // A cell that has lost its start time has nowhere to seek to, so the hold ends just as if the
    // cell were gone. Otherwise only the stored copy changes and the running timer goes on.
    if (kept && kept->cell.karaokeStartTime)
        _longPressCell = kept->cell;
    else
        _cancelLongPress();
}

void KaraokeGrid::_updateScrollBars()
{
    const QSize view = viewport()->size();
    const QSizeF content = contentSize();
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    // Rounded up so that the last fraction of a pixel can be reached: content 500.2 wide in a view
    // of 400 gives a maximum of 101. Content smaller than the view gives 0.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.width() - view.width()))));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height() - view.height()))));
}

QSizeF KaraokeGrid::contentSize() const
{
    if (_showHint)
        return {};
    // At least as wide as the view: the layout's minimum width is view / zoom.
    const qreal width = std::max(_contentSize.width(), viewport()->width() / _scale);
    // In view pixels, after zoom, unlike _contentSize. A view 800 wide at scale 2 asks for a
    // layout of at least 400, which is 800 again here.
    return QSizeF(width * _scale, _contentSize.height() * _scale);
}

QPointF KaraokeGrid::_contentOrigin() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRectF KaraokeGrid::_toViewport(const QRectF &content) const
{
    // Zoom first, then scroll, since scroll values are in zoomed pixels: x = 100 at scale 1.5 with
    // the bar at 30 lands at 120. _hitTest does the reverse, (120 + 30) / 1.5 = 100.
    return QRectF(content.topLeft() * _scale - _contentOrigin(), content.size() * _scale);
}

std::optional<QRectF> KaraokeGrid::rowRect(int lineIndex) const
{
    if (lineIndex < 0 || lineIndex >= _rows.size())
        return std::nullopt;
    return _toViewport(_rows[lineIndex].rect);
}

const KaraokeGrid::CellBox *KaraokeGrid::_findCell(int lineIndex, int nodeIndex, int charOffset) const
{
    if (lineIndex < 0 || lineIndex >= _rows.size())
        return nullptr;
    for (const CellBox &box : _rows[lineIndex].cells) {
        if (box.cell.nodeIndex == nodeIndex && box.cell.charOffset == charOffset)
            return &box;
    }
    return nullptr;
}

std::optional<QRectF> KaraokeGrid::cellRect(int lineIndex, int nodeIndex, int charOffset) const
{
    const CellBox *box = _findCell(lineIndex, nodeIndex, charOffset);
    return box ? std::optional<QRectF>(_toViewport(box->rect)) : std::nullopt;
}

std::optional<QRectF> KaraokeGrid::markerRect(int lineIndex, int nodeIndex, int charOffset, int slotIndex) const
{
    const CellBox *box = _findCell(lineIndex, nodeIndex, charOffset);
    if (!box || slotIndex < 0 || slotIndex >= box->markers.size())
        return std::nullopt;
    return _toViewport(box->markers[slotIndex]);
}

std::optional<QRectF> KaraokeGrid::cursorCellRect(const QString &signature) const
{
    const auto found = _activeCursorCells.constFind(signature);
    if (found == _activeCursorCells.constEnd())
        return std::nullopt;
    // The stored row and cell indices need no range check, because rebuild() clears and fills the
    // maps together with _rows.
    return _toViewport(_rows[found->first].cells[found->second].rect);
}

std::optional<int> KaraokeGrid::cursorCellTextLength(const QString &signature) const
{
    const auto found = _activeCursorTextLengths.constFind(signature);
    return found == _activeCursorTextLengths.constEnd() ? std::nullopt : std::optional<int>(*found);
}

QRect KaraokeGrid::nearRowsRect() const
{
    QRectF area;
    for (int i = std::max(0, _currentActiveLine - 1); _currentActiveLine >= 0 && i <= _currentActiveLine + 1 && i < _rows.size(); ++i)
        area |= _toViewport(_rows[i].rect);
    // Rounded outwards, so pixels partly covered at the edges are repainted too.
    return area.toAlignedRect();
}

void KaraokeGrid::_onPlayerChanged()
{
    // Only the playing line and its neighbours follow the player.
    const QRect near = nearRowsRect().intersected(viewport()->rect());
    if (!near.isEmpty())
        viewport()->update(near);
}

void KaraokeGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    _updateScrollBars();
}

void KaraokeGrid::scrollContentsBy(int, int)
{
    // The scroll offset is applied while painting, so there is nothing to move here and a repaint
    // is enough.
    viewport()->update();
}

void KaraokeGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    paintContent(painter, event->rect());
}

void KaraokeGrid::paintContent(QPainter &painter, const QRect &exposed)
{
    // The hint ignores zoom and scroll: it is centred in the view itself and wraps there.
    if (_showHint) {
        painter.setFont(_hintFont);
        painter.setPen(white(100));
        painter.drawText(QRectF(viewport()->rect()).adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, hintText());
        return;
    }
    painter.save();
    painter.setClipRect(exposed);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPointF origin = _contentOrigin();
    painter.translate(-origin);
    painter.scale(_scale, _scale);
    // The exposed rectangle taken back into layout units, so that it can be compared with the row
    // rectangles directly.
    const QRectF area((QRectF(exposed).topLeft() + origin) / _scale, QRectF(exposed).size() / _scale);
    const qint64 livePositionMs = _mediaPlayer ? _mediaPlayer->position() / 1000 : 0;
    // Rows are stacked top to bottom: find the first one that reaches the area.
    auto first = std::lower_bound(_rows.cbegin(), _rows.cend(), area.top(),
                                  [](const Row &row, qreal top) { return row.rect.bottom() < top; });
    // Stops at the first row that starts below the area, so the cost depends on the visible rows
    // and not on the length of the lyrics.
    for (auto it = first; it != _rows.cend() && it->rect.top() <= area.bottom(); ++it) {
        if (it->rect.intersects(area))
            _paintRow(painter, *it, livePositionMs);
    }
    painter.restore();
}

void KaraokeGrid::_paintRow(QPainter &painter, const Row &row, qint64 livePositionMs)
{
    if (row.kind == RowKind::blankBar) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(row.rect.topLeft(), blankLineBar), 2, 2);
        painter.fillPath(bar, white(51));
        return;
    }
    // Distant rows are not repainted on player ticks. With the live position, a partial repaint
    // would colour some of their cells for a newer moment than the cells beside them.
    const qint64 positionMs = row.isNear ? livePositionMs : _builtPositionMs;
    for (const CellBox &box : row.cells)
        _paintCell(painter, box, positionMs);
}

// Renders the glow once and reuses it until the zoom or the pixel density changes. The image
// measures 8 + 2 * 9 = 26 by 4 + 2 * 9 = 22 layout units, and the corner radius grows with the
// spread, from the bar's 2 to 3.
const QImage &KaraokeGrid::_cursorGlow(qreal devicePixelRatio)
{
    if (_glow.isNull() || !qFuzzyCompare(_glow.devicePixelRatio(), devicePixelRatio)) {
        const QSizeF size(barWidth + 2 * (glowSpread + glowMargin), barHeight + 2 * (glowSpread + glowMargin));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(glowMargin, glowMargin, barWidth + 2 * glowSpread, barHeight + 2 * glowSpread), 2 + glowSpread,
                             2 + glowSpread);
        _glow = SoftShadow::blurredShape(size.toSize(), shape, withAlpha(amberAccent, 160), glowBlurRadius, devicePixelRatio);
    }
    return _glow;
}

void KaraokeGrid::_paintCell(QPainter &painter, const CellBox &box, qint64 positionMs)
{
    const CharCell &cell = box.cell;
    const QColor primary = Theme::primary();
    const bool framed = box.selected || box.active;
    if (framed) {
        // The border lies inside the cell, so a frame never moves anything.
        QPainterPath frame;
        frame.addRoundedRect(box.rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(frame, withAlpha(primary, 30));
        painter.strokePath(frame, QPen(withAlpha(primary, 120), 1));
    }

    if (cell.ruby && !cell.ruby->isEmpty()) {
        painter.setFont(_rubyFont);
        painter.setPen(box.selected ? primary : white(140));
        const qreal width = _textWidth(_rubyFont, 3, *cell.ruby);
        painter.drawText(QPointF(box.rect.left() + (box.rect.width() - width) / 2, box.rect.top() + _rubyBaseline), *cell.ruby);
    }

    const qreal charTop = box.rect.top() + rubyLineHeight;
    if (cell.colorMarker) {
        painter.setFont(_markerFont);
        // Centred by the width stored at layout time, which was measured with this same marker
        // font.
        const QPointF baseline(box.rect.left() + (box.rect.width() - box.charWidth) / 2, charTop + _charBaseline);
        const ColorPresetValue &value = *cell.colorMarker;
        if (value.isGradient()) {
            const qreal centreX = box.rect.center().x();
            // The gradient runs from the top to the bottom of the character line, in the same
            // coordinates as the text, so its colours do not depend on where the cell sits.
            QLinearGradient gradient(QPointF(centreX, charTop), QPointF(centreX, charTop + charLineHeight));
            gradient.setColorAt(0, QColor::fromRgba(value.color0()));
            gradient.setColorAt(1, QColor::fromRgba(value.color100()));
            painter.setPen(QPen(QBrush(gradient), 1));
        } else {
            painter.setPen(QColor::fromRgba(value.color0()));
        }
        painter.drawText(baseline, cell.text);
    } else {
        const std::optional<qint64> startMs = cell.karaokeStartTime ? std::optional<qint64>(*cell.karaokeStartTime / 1000) : std::nullopt;
        const std::optional<qint64> endMs = cell.endTime ? std::optional<qint64>(*cell.endTime / 1000) : std::nullopt;
        // The end is exclusive: with a start of 1000 and an end of 1500, the wipe runs from 1000
        // to 1499 and the cell counts as finished at 1500. Without both times there is no wipe.
        const bool wiping = startMs && endMs && *startMs <= positionMs && positionMs < *endMs;
        // A selected cell falls back to the normal weight during its wipe. The text is centred by
        // the width of the face actually drawn, while the cell stays wide enough for either.
        const QFont &font = box.selected && !wiping ? _selectedCharFont : _charFont;
        const qreal textWidth = _textWidth(font, box.selected && !wiping ? 1 : 0, cell.text);
        const QPointF baseline(box.rect.left() + (box.rect.width() - textWidth) / 2, charTop + _charBaseline);
        painter.setFont(font);
        if (wiping) {
            double fraction = 0;
            if (cell.startTimes.size() <= 1) {
                fraction = *startMs < *endMs ? std::clamp(double(positionMs - *startMs) / double(*endMs - *startMs), 0.0, 1.0) : 0.0;
            } else {
                // Each slot owns an equal share of the width.
                const qsizetype slotCount = cell.startTimes.size();
                // Finds the last slot whose start has passed, skipping untagged ones. It stays -1
                // if none has, and the cell's own start time then opens the first share.
                int reached = -1;
                for (qsizetype k = 0; k < slotCount; ++k) {
                    if (cell.startTimes[k] && *cell.startTimes[k] / 1000 <= positionMs)
                        reached = int(k);
                }
                const qint64 from = reached >= 0 ? *cell.startTimes[reached] / 1000 : *startMs;
                qint64 to = *endMs;
                // The current share ends at the next tagged slot, or at the cell's end if there is
                // none.
                for (qsizetype k = std::max(0, reached) + 1; k < slotCount; ++k) {
                    if (cell.startTimes[k]) {
                        to = *cell.startTimes[k] / 1000;
                        break;
                    }
                }
                const double share = from < to ? std::clamp(double(positionMs - from) / double(to - from), 0.0, 1.0) : 0.0;
                // For slots at 1000, 2000 and 3000 with an end of 4000, position 2500 has reached
                // slot 1 and is halfway through it: (1 + 0.5) / 3 = 0.5 of the width.
                fraction = (std::max(0, reached) + share) / double(slotCount);
            }
            painter.setPen(white(220));
            painter.drawText(baseline, cell.text);
            painter.save();
            // The same text is drawn twice at one baseline, and the clip lets the second colour
            // through only up to the wipe's edge. It intersects the clip of the exposed area;
            // replacing that would paint outside it.
            painter.setClipRect(QRectF(baseline.x(), charTop, textWidth * fraction, charLineHeight), Qt::IntersectClip);
            painter.setPen(primary);
            painter.drawText(baseline, cell.text);
            painter.restore();
        } else {
            // The order matters: a frame wins over progress, and a finished cell must be tested
            // before a started one, as it satisfies both. The last case is thus left for a started
            // cell without an end time.
            QColor colour = white(220);
            if (framed)
                colour = Qt::white;
            else if (startMs && endMs && positionMs >= *endMs)
                colour = primary;
            else if (startMs && positionMs >= *startMs)
                colour = withAlpha(primary, 220);
            painter.setPen(colour);
            painter.drawText(baseline, cell.text);
        }
    }

    for (qsizetype k = 0; k < box.markers.size(); ++k) {
        const QRectF &bar = box.markers[k];
        QColor colour;
        if (box.active && _cursorSlotIndex == k) {
            // The painter is already scaled, so the image density must be the device's ratio times
            // the zoom: 2 * 1.5 = 3 image pixels per layout unit keep the glow sharp.
            const QImage &glow = _cursorGlow(painter.device() ? painter.device()->devicePixelRatioF() * _scale : _scale);
            painter.drawImage(bar.topLeft() - QPointF(glowMargin + glowSpread, glowMargin + glowSpread), glow);
            colour = amberAccent;
        } else if (!cell.startTimes[k]) {
            // A slot without a time yet shows as a faint bar. The cursor's bar is tested earlier,
            // so it is amber whether its slot has a time or not.
            colour = white(60);
        } else {
            colour = framed ? primary : withAlpha(primary, 180);
        }
        QPainterPath path;
        path.addRoundedRect(bar, 2, 2);
        painter.fillPath(path, colour);
    }
    if (box.endTagDot) {
        QPainterPath dot;
        dot.addRoundedRect(*box.endTagDot, 1, 1);
        // An end tag that is still untagged keeps its place but shows as a faint dot.
        painter.fillPath(dot, withAlpha(deepOrangeAccent, cell.isEndTagUntagged ? 80 : 255));
    }
}

// Maps a view position to row, cell and marker indices into the current _rows, valid only until
// the next rebuild. A row below 0 means nothing was hit; a marker below 0 means the cell was hit
// away from its bars.
KaraokeGrid::Hit KaraokeGrid::_hitTest(const QPointF &viewportPos) const
{
    Hit hit;
    if (_showHint)
        return hit;
    const QPointF point = (viewportPos + _contentOrigin()) / _scale;
    // Skips rows whose bottom is at or above the point, so a point exactly on the border of two
    // rows belongs to the lower one. The contains test then rules out positions to the right of a
    // short row.
    auto row = std::lower_bound(_rows.cbegin(), _rows.cend(), point.y(),
                                [](const Row &r, qreal y) { return r.rect.bottom() <= y; });
    if (row == _rows.cend() || !row->rect.contains(point))
        return hit;
    for (qsizetype c = 0; c < row->cells.size(); ++c) {
        const CellBox &box = row->cells[c];
        if (!box.rect.contains(point))
            continue;
        hit.row = int(row - _rows.cbegin());
        hit.cell = int(c);
        // A marker takes its column (half of each gap beside it) over the
        // gap above the marker row and the row itself.
        const qreal markerRowTop = box.rect.top() + rubyLineHeight + charLineHeight + markerGap;
        if (point.y() >= markerRowTop - markerGap) {
            for (qsizetype k = 0; k < box.markers.size(); ++k) {
                const QRectF &bar = box.markers[k];
                if (point.x() >= bar.left() - markerGap / 2 && point.x() < bar.right() + markerGap / 2) {
                    hit.marker = int(k);
                    break;
                }
            }
        }
        break;
    }
    return hit;
}

void KaraokeGrid::_pressCell(const Hit &hit)
{
    if (!_lyricsState || hit.row < 0)
        return;
    // Copied first: every call below rebuilds the rows.
    const CharCell cell = _rows[hit.row].cells[hit.cell].cell;
    // Guarded, because code reacting to the selection could destroy the service before the second
    // call.
    QPointer<LyricsStateService> state = _lyricsState;
    state->setSelection(cell.lineIndex, cell.nodeIndex, cell.charOffset, cell.tagNodeIndex);
    if (hit.marker >= 0 && state) {
        // After the selection, which would put the cursor on the ruby's first slot.
        const std::optional<int> slotNode = cell.ruby ? std::optional<int>(cell.nodeIndex) : cell.tagNodeIndex;
        if (slotNode)
            state->setActiveCursorByTap(cell.lineIndex, *slotNode, hit.marker);
    }
}

void KaraokeGrid::_playFromCell(const CharCell &cell)
{
    if (!_mediaPlayer || !cell.karaokeStartTime)
        return;
    // Read before the seek, so the state restored afterwards is the one the user had, whatever
    // seeking does to it.
    const bool wasPlaying = _mediaPlayer->isPlaying();
    // Not awaited: play or pause follows at once.
    _mediaPlayer->seek(*cell.karaokeStartTime);
    if (wasPlaying)
        _mediaPlayer->play();
    else
        _mediaPlayer->pause();
}

void KaraokeGrid::_cancelLongPress()
{
    if (_longPressTimer)
        _longPressTimer->stop();
    // Timer and cell are cleared together, so a set cell means a hold is in progress.
    // mouseMoveEvent and _keepLongPress rely on that.
    _longPressCell.reset();
}

void KaraokeGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    _cancelLongPress();
    const Hit hit = _hitTest(event->position());
    if (hit.row < 0)
        return;
    // A copy, since _pressCell may rebuild and leave the indices in hit pointing at other cells.
    const CharCell cell = _rows[hit.row].cells[hit.cell].cell;
    _pressCell(hit);
    // Armed after _pressCell, so the rebuild caused by the press itself does not touch the new
    // hold. Cells without a start time have nothing to play and never start the timer.
    if (cell.karaokeStartTime) {
        _pressPosition = event->position();
        _longPressCell = cell;
        _longPressTimer->start();
    }
}

void KaraokeGrid::mouseMoveEvent(QMouseEvent *event)
{
    // Small tremors are tolerated; only a move beyond the platform's drag distance ends the hold.
    if (_longPressCell && (event->position() - _pressPosition).manhattanLength() > QApplication::startDragDistance())
        _cancelLongPress();
    QAbstractScrollArea::mouseMoveEvent(event);
}

void KaraokeGrid::mouseReleaseEvent(QMouseEvent *event)
{
    _cancelLongPress();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void KaraokeGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // The double click seeks at once and starts no hold of its own, so the seek is not repeated
    // when the button stays down.
    _cancelLongPress();
    const Hit hit = _hitTest(event->position());
    if (hit.row < 0)
        return;
    const CharCell cell = _rows[hit.row].cells[hit.cell].cell;
    // The second press selects as the first did.
    _pressCell(hit);
    _playFromCell(cell);
}

void KaraokeGrid::wheelEvent(QWheelEvent *event)
{
    // The horizontal bar moves only by a horizontal wheel or Shift+wheel.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    auto steps = [&](int pixelDelta, int angleDelta) {
        // Pixel deltas from touchpads are used as they are. Otherwise one wheel notch of 120 moves
        // 60 pixels, and a finer step of 40 moves 20.
        return pixelDelta != 0 ? qreal(pixelDelta) : angleDelta / 120.0 * wheelStepPixels;
    };
    qreal dx = steps(pixels.x(), angle.x());
    qreal dy = steps(pixels.y(), angle.y());
    // Shift turns a vertical wheel sideways. If the platform has already swapped the axes, dx is
    // not 0 and is left alone.
    if (shift && dx == 0) {
        dx = dy;
        dy = 0;
    }
    if (dx != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(std::lround(dx)));
    if (dy != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - int(std::lround(dy)));
    event->accept();
}

bool KaraokeGrid::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return _handleTouch(static_cast<QTouchEvent *>(event));
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

bool KaraokeGrid::_handleTouch(QTouchEvent *event)
{
    const QList<QEventPoint> &points = event->points();
    if (event->type() == QEvent::TouchCancel) {
        _cancelLongPress();
        _touchDragging = false;
        return true;
    }
    if (points.isEmpty())
        return true;
    const QPointF position = points.first().position();
    if (event->type() == QEvent::TouchBegin) {
        _cancelLongPress();
        _touchDragging = false;
        _touchMultiple = points.size() > 1;
        _touchStart = position;
        // Drags are computed from these starting offsets and not from one event to the next, so
        // rounding errors do not add up.
        _touchStartOffsets = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
        if (_touchMultiple)
            return true;
        const Hit hit = _hitTest(position);
        if (hit.row < 0)
            return true;
        const CharCell cell = _rows[hit.row].cells[hit.cell].cell;
        const qint64 now = qint64(event->timestamp());
        // Timed from the end of the previous tap to the start of this one, and both must lie close
        // together. A negative _lastTapTime means no tap to pair with.
        const bool doubleTap = _lastTapTime >= 0 && now - _lastTapTime <= QGuiApplication::styleHints()->mouseDoubleClickInterval()
                               && (position - _lastTapPosition).manhattanLength() <= 2 * QApplication::startDragDistance();
        _pressCell(hit);
        if (doubleTap) {
            _lastTapTime = -1;
            // Uses the copy taken before _pressCell, and no hold is armed in this branch, so one
            // double tap seeks once.
            _playFromCell(cell);
        } else if (cell.karaokeStartTime) {
            _pressPosition = position;
            _longPressCell = cell;
            _longPressTimer->start();
        }
        return true;
    }
    // Stays set until the next TouchBegin: lifting one of two fingers does not turn the rest of
    // the gesture into a drag.
    if (points.size() > 1)
        _touchMultiple = true;
    if (_touchMultiple) {
        // Two or more fingers zoom (the editor follows them); no press, no drag.
        _cancelLongPress();
        // A zoom gesture is not a tap, so the touch that follows it cannot complete a double tap.
        if (event->type() == QEvent::TouchEnd)
            _lastTapTime = -1;
        return true;
    }
    if (!_touchDragging && (position - _touchStart).manhattanLength() > QApplication::startDragDistance()) {
        // Once the finger has passed the threshold, the drag lasts until the touch ends, even if
        // the finger returns to where it started.
        _touchDragging = true;
        _cancelLongPress();
    }
    if (_touchDragging) {
        const QPointF moved = position - _touchStart;
        // The content follows the finger: moving it 30 pixels to the left raises the bar's value
        // by 30. The bars clamp the value to their range.
        horizontalScrollBar()->setValue(_touchStartOffsets.x() - int(std::lround(moved.x())));
        verticalScrollBar()->setValue(_touchStartOffsets.y() - int(std::lround(moved.y())));
    }
    if (event->type() == QEvent::TouchEnd) {
        _cancelLongPress();
        if (_touchDragging) {
            // A drag, like a zoom, cancels the pending tap; only a touch that stayed in place is
            // remembered as the first half of a double tap.
            _lastTapTime = -1;
        } else {
            _lastTapTime = qint64(event->timestamp());
            _lastTapPosition = position;
        }
        _touchDragging = false;
    }
    return true;
}
