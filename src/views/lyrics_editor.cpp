/*
 * Holds two views of the same lyrics, a character grid and a raw-text field, and shows one at a
 * time. Changes of the lyrics and of the player position arrive in _onStateChanged and
 * _onPositionChanged, which refresh the text and the cached line times and scroll the grid to the
 * tagging cursor or the playing line. Edits in the field go the other way, into the lyrics state.
 * Pinches, native zoom gestures and Ctrl+wheel pass through eventFilter into one zoom routine.
 * Scroll offsets, text selection and zoom are written to the page state, from which a new editor
 * starts.
 */
#include "views/lyrics_editor.h"

#include "models/lyric_document.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "views/char_cells.h"
#include "views/lrc_syntax_controller.h"
#include "views/lrc_text_field.h"

#include <QEasingCurve>
#include <QNativeGestureEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int gridMargin = 16;
constexpr double estimatedLineHeight = 60;

// The pair has to go first, or "\r\n" would turn into two line ends: "a\r\nb\rc" gives "a\nb\nc".
// The offset functions below split on "\n" alone.
QString normalised(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// A node's length in the text form: a text node its text, any other its tag.
int nodeLength(const LyricNode &node)
{
    if (const LyricText *text = node.asText())
        return int(text->text.size());
    return int(node.toLrcString().size());
}

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Runs after the next frame, when the widget still exists.
template <typename Function>
void afterNextFrame(QObject *context, Function function)
{
    // The function runs after the caller has returned, so callers capture plain values and look at
    // the state again inside it.
    QPointer<QObject> guard(context);
    QTimer::singleShot(0, context, [guard, function] {
        if (guard)
            function();
    });
}

} // namespace

// pageState must not be null and has to outlive the editor; the editor's own code checks the
// lyrics state and the player before using them.
LyricsEditor::LyricsEditor(bool isTextMode, LyricsStateService *lyricsState, MediaPlayerService *mediaPlayer,
                           ColorPresetLibraryService *colorPresetLibrary, LyricsEditorPageState *pageState, QWidget *parent)
    : QWidget(parent), _isTextMode(isTextMode), _lyricsState(lyricsState), _mediaPlayer(mediaPlayer),
      _colorPresetLibrary(colorPresetLibrary), _pageState(pageState)
{
    setObjectName(QStringLiteral("lyricsEditor"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    // The grid listens to the lyrics state before the editor does, so the
    // editor reads geometry of rows already rebuilt.
    _gridPage = new QWidget(this);
    auto *gridBox = new QVBoxLayout(_gridPage);
    gridBox->setContentsMargins(gridMargin, gridMargin, gridMargin, gridMargin);
    _grid = new KaraokeGrid(lyricsState, mediaPlayer, colorPresetLibrary, _gridPage);
    gridBox->addWidget(_grid);
    _stack->addWidget(_gridPage);
    _grid->viewport()->installEventFilter(this);
    // Any scroll that is not the follow's own animation ends the follow.
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!_verticalAnimation && value != _followValue)
            _followTarget.reset();
    });

    _textField = new LrcTextField(this);
    _stack->addWidget(_textField);
    _textController = new LrcSyntaxController(nullptr);
    _textController->setParent(this);

    // Start-up: the text and its selection, the zoom; the offsets follow once
    // the ranges exist (_restoreOffsets).
    const QString text = _lyricsState ? normalised(_lyricsState->rawText()) : QString();
    // Text and selection go in before the field's signals are connected below. Otherwise a cursor
    // move caused by replaceText could overwrite the saved selection before restoreSelection reads
    // it.
    _textField->replaceText(text);
    _textField->restoreSelection(_pageState->_textSelection.base, _pageState->_textSelection.extent);
    _lyricsScale = std::clamp(_pageState->_lyricsScale, minLyricsScale, maxLyricsScale);
    _grid->setLyricsScale(_lyricsScale);

    connect(_textField->verticalScrollBar(), &QScrollBar::valueChanged, this, &LyricsEditor::_syncGutterScroll);
    connect(_textField, &QPlainTextEdit::cursorPositionChanged, this, &LyricsEditor::_onTextChanged);
    connect(_textField, &QPlainTextEdit::selectionChanged, this, &LyricsEditor::_onTextChanged);
    connect(_textField, &LrcTextField::userEdited, this, [this] {
        // The selection is stored before the state hears of the edit. If the state then reports
        // the same text back, the comparison in _onStateChanged leaves the field and its caret
        // alone.
        _onTextChanged();
        if (_lyricsState)
            _lyricsState->updateFromRawText(_textField->lastText());
    });
    if (_lyricsState)
        connect(_lyricsState, &LyricsStateService::changed, this, &LyricsEditor::_onStateChanged);
    if (_mediaPlayer)
        connect(_mediaPlayer, &MediaPlayerService::changed, this, &LyricsEditor::_onPositionChanged);

    _stack->setCurrentWidget(_isTextMode ? static_cast<QWidget *>(_textField) : _gridPage);
    _grid->setRebuildsPaused(_isTextMode);
    _textController->setDocument(_isTextMode ? _textField->document() : nullptr);

    // In this order because the position handler searches the line times that the state handler
    // caches. The editor is not visible yet, so _scrollToLine returns at once.
    _onStateChanged();
    _onPositionChanged();
}

LyricsEditor::~LyricsEditor()
{
    if (_verticalAnimation)
        _verticalAnimation->stop();
    if (_horizontalAnimation)
        _horizontalAnimation->stop();
    // Detached while the field's document still exists; the child widgets are destroyed only after
    // this body.
    _textController->setDocument(nullptr);
}

void LyricsEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show restores. A second run would jump back to old offsets and connect the
    // save listeners twice.
    if (_restored || _restoreScheduled)
        return;
    _restoreScheduled = true;
    afterNextFrame(this, [this] { _restoreOffsets(); });
}

void LyricsEditor::_restoreOffsets()
{
    // The ranges exist now; the save listeners come after, so setting up
    // writes nothing into the holder.
    _grid->verticalScrollBar()->setValue(int(std::lround(_pageState->_standardVerticalOffset)));
    _grid->horizontalScrollBar()->setValue(int(std::lround(_pageState->_standardHorizontalOffset)));
    _textField->verticalScrollBar()->setValue(int(std::lround(_pageState->_textVerticalOffset)));
    // The field's scroll listener has been connected since construction, so this flag does for it
    // what the late connections do for the grid: until here _syncGutterScroll stores nothing, not
    // even a value the bar has just clamped.
    _restored = true;
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &LyricsEditor::_saveStandardVerticalOffset);
    connect(_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, &LyricsEditor::_saveStandardHorizontalOffset);
}

void LyricsEditor::_saveStandardVerticalOffset()
{
    _pageState->_standardVerticalOffset = _grid->verticalScrollBar()->value();
}

void LyricsEditor::_saveStandardHorizontalOffset()
{
    _pageState->_standardHorizontalOffset = _grid->horizontalScrollBar()->value();
}

void LyricsEditor::_saveLyricsScale()
{
    _pageState->_lyricsScale = _lyricsScale;
}

void LyricsEditor::_syncGutterScroll()
{
    // The gutter paints from the field's own offset; only the holder needs it.
    if (_restored)
        _pageState->_textVerticalOffset = _textField->verticalScrollBar()->value();
}

void LyricsEditor::_onTextChanged()
{
    const QTextCursor cursor = _textField->textCursor();
    // Anchor and position are kept apart, so a selection made backwards, say from 9 to 4, is
    // restored with its direction.
    _pageState->_textSelection = LyricsTextSelection{cursor.anchor(), cursor.position()};
    if (_isTextMode)
        _textField->gutter()->update();
}

QString LyricsEditor::_cursorSignature(const TaggingSlot &slot)
{
    return KaraokeGrid::cursorSignature(slot);
}

void LyricsEditor::_onStateChanged()
{
    if (!_lyricsState)
        return;
    const QString raw = normalised(_lyricsState->rawText());
    // The hidden field is filled when text mode shows it (setTextMode).
    if (_isTextMode && _textField->lastText() != raw)
        _textField->replaceText(raw);
    // The cache holds one entry per document line, empty where a line has no start time, and is
    // rebuilt only for a new text. setTextMode also fills the field from _lastRawText.
    if (raw != _lastRawText) {
        _lastRawText = raw;
        _cachedLineStartTimes.clear();
        if (const LyricDocument *document = _lyricsState->document()) {
            for (const LyricLine &line : document->lines)
                _cachedLineStartTimes.append(CharCells::_getLineStartTime(line));
        }
    }
    const std::optional<TaggingSlot> &cursor = _lyricsState->activeCursor();
    if (!cursor) {
        // With the line forgotten, a cursor set on that same line later counts as new and scrolls
        // to it again.
        _lastActiveCursorLine = -1;
        _lastActiveCursorSignature.reset();
        return;
    }
    if (cursor->lineIndex != _lastActiveCursorLine) {
        _lastActiveCursorLine = cursor->lineIndex;
        _scrollToLine(cursor->lineIndex, 0.3);
    }
    const QString signature = _cursorSignature(*cursor);
    // The signature contains line, node and slot, so a step within one line reveals the cell
    // sideways without another vertical scroll.
    if (signature != _lastActiveCursorSignature) {
        _lastActiveCursorSignature = signature;
        _scheduleActiveCursorReveal();
    }
}

void LyricsEditor::_onPositionChanged()
{
    if (!_lyricsState || !_mediaPlayer)
        return;
    const LyricDocument *document = _lyricsState->document();
    if (!document || document->lines.empty())
        return;
    const qint64 position = _mediaPlayer->position();
    // Searches backwards for the first start that is not after the position. With starts 1000,
    // none and 5000 and position 4000, index 2 is too late, index 1 has no time and index 0 is
    // taken. Among equal starts the highest index wins.
    for (int i = int(_cachedLineStartTimes.size()) - 1; i >= 0; --i) {
        const std::optional<qint64> &start = _cachedLineStartTimes[i];
        if (start && *start <= position) {
            if (i != _currentActiveLine) {
                _currentActiveLine = i;
                _grid->setCurrentActiveLine(i);
                // A tagging cursor has priority over playback: while there is one, the playing
                // line is marked but not scrolled to. The grid has rebuilt its rows by now, so
                // _scrollToLine reads current geometry.
                if (!_lyricsState->activeCursor())
                    _scrollToLine(i, 0.1);
            }
            return;
        }
    }
}

// Keeps at most one animation per bar. The old one is deleted at once, without waiting for the
// deferred deletion of DeleteWhenStopped, so two never write to the same bar.
void LyricsEditor::_animate(QScrollBar *bar, QPointer<QPropertyAnimation> &running, double target, int durationMs)
{
    if (running) {
        running->stop();
        delete running;
    }
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(int(std::lround(target)));
    // Assigned before the start, so the vertical bar's valueChanged handler already sees an
    // animation and does not drop the follow target.
    running = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LyricsEditor::_scrollToLine(int lineIndex, double alignment)
{
    if (_isTextMode || !_grid->isVisible())
        return;
    QScrollBar *bar = _grid->verticalScrollBar();
    double target;
    if (const std::optional<QRectF> row = _grid->rowRect(lineIndex))
        target = bar->value() + row->top() - alignment * _grid->viewport()->height();
    else
        target = lineIndex * estimatedLineHeight * _lyricsScale;
    target = std::clamp(target, 0.0, double(bar->maximum()));
    // Kept so that a resize can repeat the scroll for the new height. _followValue is the clamped
    // and rounded end value, so the bar settling there does not end the follow.
    _followTarget = std::make_pair(lineIndex, alignment);
    _followValue = int(std::lround(target));
    _animate(bar, _verticalAnimation, target, 200);
}

void LyricsEditor::_scheduleActiveCursorReveal()
{
    afterNextFrame(this, [this] { _revealActiveCursor(); });
}

// Gives the horizontal offset that brings a cell into view, or nothing when no scroll is needed.
// The left keeps 48 px free, the right about four characters. A one-character cell from 580 to 604
// in a 600 px viewport, at zoom 1 and offset 200, has a margin of 4 × 24 = 96 and a limit of 504,
// so the target is 200 + 100 = 300.
std::optional<double> LyricsEditor::_revealTarget(double viewportLeft, double viewportWidth, double cellLeft, double cellRight,
                                                   int characters, double scale, double offset, double maxOffset)
{
    const double width = std::max(0.0, cellRight - cellLeft);
    // The lower bound, 18 px at zoom 1, keeps narrow letters from shrinking the margin.
    const double character = std::max(width / std::max(1, characters), 0.75 * KaraokeGrid::charFontSize * scale);
    // Limited to the room beside the cell; a larger margin would push the left edge of a wide cell
    // out of view.
    const double margin = std::min(4 * character, std::max(0.0, viewportWidth - width));
    double target;
    if (cellLeft < viewportLeft + 48)
        target = offset - (viewportLeft + 48 - cellLeft);
    else if (cellRight > viewportLeft + viewportWidth - margin)
        target = offset + (cellRight - (viewportLeft + viewportWidth - margin));
    else
        return std::nullopt;
    target = std::clamp(target, 0.0, maxOffset);
    // Also covers targets that the clamp brought back to the current offset, such as a cell at the
    // content's left edge with the bar at 0.
    if (std::abs(target - offset) < 0.5)
        return std::nullopt;
    return target;
}

void LyricsEditor::_revealActiveCursor()
{
    if (!_lyricsState || !_lyricsState->activeCursor() || _isTextMode || !_grid->isVisible())
        return;
    // Read now and not when the reveal was scheduled, so the latest cursor counts.
    const QString signature = _cursorSignature(*_lyricsState->activeCursor());
    const std::optional<QRectF> cell = _grid->cursorCellRect(signature);
    if (!cell)
        return;
    QScrollBar *bar = _grid->horizontalScrollBar();
    const std::optional<double> target =
        _revealTarget(0, _grid->viewport()->width(), cell->left(), cell->right(), _grid->cursorCellTextLength(signature).value_or(1),
                      _lyricsScale, bar->value(), bar->maximum());
    if (target)
        _animate(bar, _horizontalAnimation, *target, 160);
}

void LyricsEditor::setTextMode(bool isTextMode)
{
    if (isTextMode == _isTextMode)
        return;
    _isTextMode = isTextMode;
    const LyricDocument *document = _lyricsState ? _lyricsState->document() : nullptr;
    if (isTextMode) {
        // _onStateChanged skips the hidden field, so its text may be behind. It must be filled
        // before the offset below is worked out in it.
        if (_lyricsState && _textField->lastText() != _lastRawText)
            _textField->replaceText(_lastRawText);
        std::optional<int> offset;
        if (document && _lyricsState->selectionPath() && _lyricsState->selectionPath()->size() >= 2) {
            const QList<int> &path = *_lyricsState->selectionPath();
            offset = _getOffsetForNode(_textField->lastText(), *document, path[0], path[1]);
        }
        _textController->setDocument(_textField->document());
        _stack->setCurrentWidget(_textField);
        _grid->setRebuildsPaused(true);
        if (offset) {
            const int at = *offset;
            // Waits until the field is on show, where setting the cursor also scrolls to it. The
            // clamp covers a text that became shorter in the meantime.
            afterNextFrame(this, [this, at] {
                QTextCursor cursor = _textField->textCursor();
                cursor.setPosition(std::clamp(at, 0, _textField->document()->characterCount() - 1));
                _textField->setTextCursor(cursor);
                _textField->setFocus();
            });
        }
        return;
    }
    std::optional<std::pair<int, int>> node;
    // After replaceText the cursor stands where nobody put it; without a caret the grid's
    // selection is left as it is.
    if (document && _textField->hasCaret())
        node = _getNodeForOffset(_textField->lastText(), *document, _textField->textCursor().anchor());
    _textController->setDocument(nullptr);
    // Resuming rebuilds rows that went stale in text mode, which the scroll below relies on.
    _grid->setRebuildsPaused(false);
    _stack->setCurrentWidget(_gridPage);
    if (node) {
        const auto [line, index] = *node;
        afterNextFrame(this, [this, line, index] {
            if (_lyricsState)
                _lyricsState->setSelection(line, index, 0, std::nullopt);
            _scrollToLine(line, 0.3);
        });
    }
}

int LyricsEditor::_getOffsetForNode(const QString &fieldText, const LyricDocument &document, int lineIndex, int nodeIndex)
{
    const QList<QStringView> lines = QStringView(fieldText).split(QLatin1Char('\n'));
    if (lineIndex < 0 || lineIndex >= lines.size())
        return int(fieldText.size());
    int start = 0;
    for (int i = 0; i < lineIndex; ++i)
        start += int(lines[i].size()) + 1;
    const int lineLength = int(lines[lineIndex].size());
    int inside = 0;
    if (lineIndex < int(document.lines.size())) {
        const LyricNodeList &nodes = document.lines[size_t(lineIndex)].nodes;
        for (int i = 0; i < nodeIndex && i < int(nodes.size()) && inside < lineLength; ++i)
            inside += nodeLength(*nodes[size_t(i)]);
    }
    // The written form of the nodes can be longer than the typed line; the limit keeps the result
    // from running into the next line.
    return start + std::min(inside, lineLength);
}

std::optional<std::pair<int, int>> LyricsEditor::_getNodeForOffset(const QString &fieldText, const LyricDocument &document, int offset)
{
    if (offset < 0)
        return std::nullopt;
    const QList<QStringView> lines = QStringView(fieldText).split(QLatin1Char('\n'));
    int start = 0;
    for (int lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
        const int length = int(lines[lineIndex].size());
        if (start + length + 1 > offset) {
            if (lineIndex >= int(document.lines.size()))
                return std::nullopt;
            const LyricNodeList &nodes = document.lines[size_t(lineIndex)].nodes;
            if (nodes.empty())
                return std::make_pair(lineIndex, 0);
            // Node ends count as written, up to the field line's length (as
            // _getOffsetForNode does), so the line's "\n" maps to its last node
            // even where the written form is longer than the typed line.
            const int inside = offset - start;
            int end = 0;
            for (int i = 0; i < int(nodes.size()); ++i) {
                end = std::min(end + nodeLength(*nodes[size_t(i)]), length);
                if (end > inside)
                    return std::make_pair(lineIndex, i);
            }
            return std::make_pair(lineIndex, int(nodes.size()) - 1);
        }
        start += length + 1;
    }
    return std::nullopt;
}

// Returning true keeps an event from the grid, so zoom gestures and Ctrl+wheel do not scroll it as
// well; false lets it through.
bool LyricsEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _grid->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        if (_followTarget)
            _scrollToLine(_followTarget->first, _followTarget->second);
        return false;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        // Only observed: the grid still presses and scrolls with one finger.
        auto *touch = static_cast<QTouchEvent *>(event);
        for (const QEventPoint &point : touch->points()) {
            const bool cancel = event->type() == QEvent::TouchCancel;
            // On a cancel each point is treated as released, whatever state it reports, so that
            // none stays behind in _scalePointers.
            switch (cancel ? QEventPoint::Released : point.state()) {
            case QEventPoint::Pressed:
                _handleScalePointerDown(point.id(), point.position());
                break;
            case QEventPoint::Updated:
                _handleScalePointerMove(point.id(), point.position());
                break;
            case QEventPoint::Released:
                _handleScalePointerEnd(point.id());
                break;
            default:
                break;
            }
        }
        return false;
    }
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            _handlePanZoomStart(gesture->position());
            return true;
        case Qt::ZoomNativeGesture:
            // Values are increments: the gesture's zoom is their product.
            if (!_nativeZooming)
                _handlePanZoomStart(gesture->position());
            // Two steps of 0.1 make 1.21, applied to the zoom the gesture started with.
            _nativeZoomProduct *= 1.0 + gesture->value();
            _handlePanZoomUpdate(_nativeZoomProduct);
            return true;
        case Qt::EndNativeGesture:
            _nativeZooming = false;
            return true;
        default:
            return false;
        }
    }
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false;
        // One step of a gesture at the pointer, as on the timeline.
        const QPoint angle = wheel->angleDelta();
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        _beginLyricsScale(wheel->position());
        // A delta of 120 multiplies the zoom by about 1.19, 480 doubles it and -480 halves it.
        _applyLyricsScale(_pinchStartScale * std::pow(2.0, delta / 480.0));
        return true;
    }
    default:
        return false;
    }
}

// A known id is only moved, so one finger cannot fill both places of a pinch. A third finger is
// recorded without restarting the pinch.
void LyricsEditor::_handleScalePointerDown(int id, const QPointF &position)
{
    for (auto &pointer : _scalePointers) {
        if (pointer.first == id) {
            pointer.second = position;
            return;
        }
    }
    _scalePointers.append(qMakePair(id, position));
    if (_scalePointers.size() == 2)
        _beginPointerScale();
}

void LyricsEditor::_handleScalePointerMove(int id, const QPointF &position)
{
    bool recorded = false;
    for (auto &pointer : _scalePointers) {
        if (pointer.first == id) {
            pointer.second = position;
            recorded = true;
        }
    }
    // The start distance is unset when both fingers landed on one point, which leaves nothing to
    // divide by.
    if (!recorded || _scalePointers.size() < 2 || !_pinchStartDistance)
        return;
    const double d = distance(_scalePointers[0].second, _scalePointers[1].second);
    // Fingers going from 100 to 150 px apart take a starting zoom of 1.2 to 1.8.
    if (d > 0)
        _applyLyricsScale(_pinchStartScale * d / *_pinchStartDistance);
}

void LyricsEditor::_handleScalePointerEnd(int id)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < _scalePointers.size(); ++i) {
        if (_scalePointers[i].first == id)
            index = i;
    }
    if (index < 0)
        return;
    _scalePointers.removeAt(index);
    if (_scalePointers.size() <= 1) {
        _pinchStartDistance.reset();
        return;
    }
    // One of the pinching pair lifted while two or more remain: the new
    // first two pinch on from here, so the zoom does not jump.
    if (index < 2)
        _beginPointerScale();
}

void LyricsEditor::_beginPointerScale()
{
    const QPointF a = _scalePointers[0].second;
    const QPointF b = _scalePointers[1].second;
    const double d = distance(a, b);
    if (d > 0) {
        _pinchStartDistance = d;
        _beginLyricsScale((a + b) / 2);
    }
}

void LyricsEditor::_handlePanZoomStart(const QPointF &position)
{
    _nativeZooming = true;
    _nativeZoomProduct = 1.0;
    _beginLyricsScale(position);
}

void LyricsEditor::_handlePanZoomUpdate(double scale)
{
    _applyLyricsScale(_pinchStartScale * scale);
}

// Records the state that the rest of the gesture is computed from. Since _applyLyricsScale starts
// from these values and not from the previous step, rounded offsets do not add up to a drift.
void LyricsEditor::_beginLyricsScale(const QPointF &focalPoint)
{
    _pinchStartScale = _lyricsScale;
    _pinchFocalPoint = focalPoint;
    _pinchStartHorizontalOffset = _grid->horizontalScrollBar()->value();
    _pinchStartVerticalOffset = _grid->verticalScrollBar()->value();
}

// Holds the content under the focal point in place. With a start offset of 100, a focal x of 200
// and a ratio of 2, the point at 300 moves to 600, so the offset becomes 600 - 200 = 400.
void LyricsEditor::_applyLyricsScale(double requested)
{
    const double scale = std::clamp(requested, minLyricsScale, maxLyricsScale);
    if (std::abs(scale - _lyricsScale) < 0.001)
        return;
    // Taken from the clamped zoom, so the content does not slide on once a limit is reached.
    const double ratio = scale / _pinchStartScale;
    const double horizontal = (_pinchStartHorizontalOffset + _pinchFocalPoint.x()) * ratio - _pinchFocalPoint.x();
    const double vertical = (_pinchStartVerticalOffset + _pinchFocalPoint.y()) * ratio - _pinchFocalPoint.y();
    ++_scaleRevision;
    _lyricsScale = scale;
    _saveLyricsScale();
    // A running scroll would go on writing offsets worked out for the old zoom.
    if (_verticalAnimation)
        _verticalAnimation->stop();
    if (_horizontalAnimation)
        _horizontalAnimation->stop();
    // The ranges follow the scale at once, so the offsets apply now, clamped.
    _grid->setLyricsScale(scale);
    QScrollBar *hbar = _grid->horizontalScrollBar();
    QScrollBar *vbar = _grid->verticalScrollBar();
    hbar->setValue(std::clamp(int(std::lround(horizontal)), 0, hbar->maximum()));
    vbar->setValue(std::clamp(int(std::lround(vertical)), 0, vbar->maximum()));
}
