/*
 * Shows a waveform under a playhead fixed at the centre and lets the user drag to seek and pinch
 * to zoom. Mouse, trackpad and touch gestures all pass through _onScaleStart(), _onScaleUpdate()
 * and _onScaleEnd() in that order, while Ctrl+wheel changes the zoom directly. Zoom and drag
 * position live in the page state, and _rebuild() carries them to the painter and the time label.
 * The player counts in microseconds and the display in milliseconds, hence the factors of 1000.
 * Without waveform data there is only a hint, and input is left to QWidget.
 */
#include "views/timeline_waveform.h"

#include "l10n/app_localizations.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "widgets/theme.h"

#include <QFontDatabase>
#include <QGestureEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Draws with the owner's current painter at paint time, so _painter has to be assigned before an
// update takes effect. Mouse events pass through to the owner, which handles the dragging.
class TimelineWaveform::Canvas : public QWidget {
public:
    explicit Canvas(TimelineWaveform *owner) : QWidget(owner), _owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setClipRect(rect());
        _owner->_painter.paint(painter, size());
    }

private:
    TimelineWaveform *_owner;
};

TimelineWaveform::TimelineWaveform(WaveformDataPtr waveformData, MediaPlayerService *mediaPlayer,
                                   LyricsStateService *lyricsState, TimelineWaveformPageState *pageState, QWidget *parent)
    : QWidget(parent), _waveformData(std::move(waveformData)), _mediaPlayer(mediaPlayer), _lyricsState(lyricsState),
      _pageState(pageState)
{
    setObjectName(QStringLiteral("timelineWaveform"));
    setMinimumHeight(60);
    // Without data the constructor stops after the hint and creates no canvas, playhead or time
    // label, which is why later methods test for the data or the widget first.
    if (!_waveformData) {
        auto *column = new QVBoxLayout(this);
        _hint = new QLabel(l10nText(u"メディアファイルを開いてください。", u"请打开媒体文件。"), this);
        _hint->setObjectName(QStringLiteral("timelineHint"));
        _hint->setAlignment(Qt::AlignCenter);
        _hint->setProperty("role", QStringLiteral("dim"));
        column->addWidget(_hint);
        return;
    }

    _basePixelsPerSecond = _pageState->_pixelsPerSecond;
    _canvas = new Canvas(this);
    _playhead = new QWidget(this);
    _playhead->setObjectName(QStringLiteral("timelinePlayhead"));
    _playhead->setAttribute(Qt::WA_StyledBackground);
    _playhead->setAttribute(Qt::WA_TransparentForMouseEvents);
    _timeLabel = new QLabel(this);
    _timeLabel->setObjectName(QStringLiteral("timelineTimeLabel"));
    _timeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    mono.setPixelSize(14);
    _timeLabel->setFont(mono);
    _timeLabel->setStyleSheet(QStringLiteral("color: white;"));
    // Qt sends pinch events to event() only after this request.
    grabGesture(Qt::PinchGesture);
    setCursor(Qt::OpenHandCursor);

    if (_lyricsState)
        connect(_lyricsState, &LyricsStateService::changed, this, &TimelineWaveform::_rebuild);
    if (_mediaPlayer)
        connect(_mediaPlayer, &MediaPlayerService::changed, this, &TimelineWaveform::_onPlayerChanged);
    _rebuild();
}

QString TimelineWaveform::formatTime(qint64 millis)
{
    if (millis < 0)
        millis = 0;
    // Minutes wrap at the hour and hours are not shown: 3725430 ms is 62 minutes, 5 seconds and
    // 430 ms, and reads 02:05:43.
    const qint64 minutes = (millis / 60000) % 60;
    const qint64 seconds = (millis / 1000) % 60;
    const qint64 hundredths = (millis % 1000) / 10;
    return QStringLiteral("%1:%2:%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

QString TimelineWaveform::timeLabelText() const
{
    return _timeLabel ? _timeLabel->text() : QString();
}

QString TimelineWaveform::hintText() const
{
    return _hint ? _hint->text() : QString();
}

void TimelineWaveform::_rebuild()
{
    if (!_waveformData)
        return;
    _shiftMode = _lyricsState && _lyricsState->isGlobalTimeShiftMode();
    // Runs on the change into the mode and not on each rebuild. The previous mode is kept in the
    // page state, so another widget on the same page state does not freeze the position anew.
    if (_shiftMode && !_pageState->_wasShiftMode) {
        // Entering the time-shift mode: freeze the display at the position
        // and let the music run, so the user hears where to place the target.
        _pageState->_dragPositionMillis = _mediaPlayer ? double(_mediaPlayer->position() / 1000) : 0;
        if (_mediaPlayer)
            _mediaPlayer->play();
    }
    _pageState->_wasShiftMode = _shiftMode;

    const QColor playheadColor = _shiftMode ? Theme::shiftOrange() : Theme::primary();
    _playhead->setStyleSheet(QStringLiteral("background: %1;").arg(playheadColor.name()));
    _updatePainter();
    _updateTimeLabel();
}

void TimelineWaveform::_onPlayerChanged()
{
    if (!_waveformData)
        return;
    // The painter holds the player itself, so a new position needs a repaint but no new painter.
    if (_canvas)
        _canvas->update();
    _updateTimeLabel();
}

void TimelineWaveform::_updatePainter()
{
    WaveformPainter next;
    next.waveformData = _waveformData;
    next.pixelsPerSecond = _pageState->_pixelsPerSecond;
    // Half the width puts the current time under the playhead, so this has to be worked out again
    // after each resize.
    next.centerOffset = width() / 2.0;
    QColor wave = _shiftMode ? Theme::shiftOrange() : Theme::primary();
    wave.setAlphaF(_shiftMode ? 0.78f : 0.59f);
    next.waveColor = wave;
    next.mediaPlayer = _mediaPlayer;
    next.isDragging = _isDragging;
    next.dragPositionMillis = _pageState->_dragPositionMillis;
    next.isShiftMode = _shiftMode;
    // Compared before the assignment below, which replaces the old painter; a rebuild that changes
    // nothing visible then costs no repaint.
    const bool repaint = next.shouldRepaint(_painter);
    _painter = next;
    if (repaint && _canvas)
        _canvas->update();
}

void TimelineWaveform::_updateTimeLabel()
{
    if (!_timeLabel)
        return;
    qint64 millis = 0;
    // During a drag or in shift mode the label follows the position held in the page state, even
    // while the music runs on.
    if (_isDragging || _shiftMode)
        millis = qint64(_pageState->_dragPositionMillis);
    else if (_mediaPlayer)
        millis = _mediaPlayer->position() / 1000;
    _timeLabel->setText(formatTime(millis));
    _timeLabel->adjustSize();
}

void TimelineWaveform::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutChildren();
    if (_waveformData)
        _updatePainter();
}

void TimelineWaveform::_layoutChildren()
{
    if (!_canvas)
        return;
    _canvas->setGeometry(rect());
    // The 2 px line straddles the centre: at a width of 800 it covers pixels 399 and 400.
    _playhead->setGeometry(width() / 2 - 1, 0, 2, height());
    _timeLabel->move(12, 8);
    _timeLabel->raise();
}

void TimelineWaveform::_onScaleStart()
{
    // The scale passed to _onScaleUpdate() counts from the start of the gesture, so it is applied
    // to this zoom and not to the latest one.
    _basePixelsPerSecond = _pageState->_pixelsPerSecond;
    _isDragging = true;
    // In shift mode the position is already frozen and the player has moved on, so reading the
    // player here would make the display jump.
    if (!_shiftMode)
        _pageState->_dragPositionMillis = _mediaPlayer ? double(_mediaPlayer->position() / 1000) : 0;
    // Remembered before pausing, so that _onScaleEnd() knows whether to resume.
    _wasPlayingBeforeDrag = _mediaPlayer && _mediaPlayer->isPlaying();
    if (_wasPlayingBeforeDrag)
        _mediaPlayer->pause();
}

void TimelineWaveform::_onScaleUpdate(double scale, double deltaX)
{
    if (scale != 1.0) {
        _pageState->_pixelsPerSecond = std::clamp(_basePixelsPerSecond * scale, TimelineWaveformPageState::minPixelsPerSecond,
                                                  TimelineWaveformPageState::maxPixelsPerSecond);
    }
    if (deltaX != 0) {
        const double durationMillis = _mediaPlayer ? double(_mediaPlayer->duration() / 1000) : 0;
        // Dragging right goes back in time: 50 px at 100 pixels per second moves the position 500
        // ms earlier. The zoom is updated first, so a pinch that also moves uses the new scale.
        double next = _pageState->_dragPositionMillis - (deltaX / _pageState->_pixelsPerSecond) * 1000.0;
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp()
        // requires. Without a player the duration is 0 and the position stays at 0.
        next = std::clamp(next, 0.0, std::max(0.0, durationMillis));
        _pageState->_dragPositionMillis = next;
        if (_mediaPlayer)
            _mediaPlayer->seek(qint64(next) * 1000);
    }
    _rebuild();
}

void TimelineWaveform::_onScaleEnd()
{
    // Cleared before _rebuild(), so that the painter and label leave the drag state.
    _isDragging = false;
    _rebuild();
    const qint64 target = qint64(_pageState->_dragPositionMillis) * 1000;
    if (_mediaPlayer)
        _mediaPlayer->seek(target);
    // In shift mode the place where the drag ends becomes the target time, in microseconds like
    // the seek.
    if (_shiftMode && _lyricsState)
        _lyricsState->setGlobalTimeShiftTargetTime(target);
    // Shift mode plays on after a drag even if the player was paused before it.
    if ((_wasPlayingBeforeDrag || _shiftMode) && _mediaPlayer)
        _mediaPlayer->play();
}

void TimelineWaveform::mousePressEvent(QMouseEvent *event)
{
    // A second press during a drag or a trackpad pinch is passed on, so it cannot restart the
    // gesture and overwrite the saved zoom and playing state.
    if (!_waveformData || event->button() != Qt::LeftButton || _mouseDown || _pinching) {
        QWidget::mousePressEvent(event);
        return;
    }
    _mouseDown = true;
    _lastMouseX = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    _onScaleStart();
    event->accept();
}

void TimelineWaveform::mouseMoveEvent(QMouseEvent *event)
{
    if (!_mouseDown) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double x = event->position().x();
    // The distance since the last event and not since the press, because _onScaleUpdate() adds
    // each step to the position.
    const double delta = x - _lastMouseX;
    _lastMouseX = x;
    _onScaleUpdate(1.0, delta);
    event->accept();
}

void TimelineWaveform::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_mouseDown || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _mouseDown = false;
    setCursor(Qt::OpenHandCursor);
    _onScaleEnd();
    event->accept();
}

void TimelineWaveform::wheelEvent(QWheelEvent *event)
{
    // Many desktop trackpads send a pinch as Ctrl+wheel. It changes the zoom
    // only: there is no drag to seek with and nothing to pause for.
    if (!_waveformData || !(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    const int steps = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (steps != 0) {
        // Every 480 units double the zoom, so a usual wheel notch of 120 multiplies it by about
        // 1.19 and -480 halves it. Many small steps give the same zoom as one large step of the
        // same sum.
        const double factor = std::pow(2.0, double(steps) / 480.0);
        _pageState->_pixelsPerSecond = std::clamp(_pageState->_pixelsPerSecond * factor, TimelineWaveformPageState::minPixelsPerSecond,
                                                  TimelineWaveformPageState::maxPixelsPerSecond);
        _rebuild();
    }
    event->accept();
}

bool TimelineWaveform::event(QEvent *event)
{
    if (_waveformData && event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // A pinch that begins during a mouse drag is swallowed without starting, and its end
            // is then ignored too.
            if (!_mouseDown && !_pinching) {
                _pinching = true;
                _pinchScale = 1;
                _onScaleStart();
            }
            return true;
        case Qt::ZoomNativeGesture:
            if (_mouseDown)
                return true;
            // A zoom event without a begin event starts the gesture itself, so that an update has
            // the saved zoom to work from.
            if (!_pinching) {
                _pinching = true;
                _pinchScale = 1;
                _onScaleStart();
            }
            // Each event reports only its own change, so the changes are multiplied up: 0.1 twice
            // gives 1.21 from the start.
            _pinchScale *= 1.0 + gesture->value();
            _onScaleUpdate(_pinchScale, 0);
            return true;
        case Qt::EndNativeGesture:
            if (_pinching) {
                _pinching = false;
                _onScaleEnd();
            }
            return true;
        default:
            break;
        }
    }
    if (_waveformData && event->type() == QEvent::Gesture) {
        auto *gestureEvent = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestureEvent->gesture(Qt::PinchGesture))) {
            switch (pinch->state()) {
            case Qt::GestureStarted:
                if (!_mouseDown) {
                    _touchPinching = true;
                    _onScaleStart();
                }
                break;
            case Qt::GestureUpdated:
                // This scale factor already counts from the start of the pinch, so it is not
                // multiplied up. The movement of the centre point drags the timeline at the same
                // time.
                if (_touchPinching)
                    _onScaleUpdate(pinch->totalScaleFactor(), pinch->centerPoint().x() - pinch->lastCenterPoint().x());
                break;
            case Qt::GestureFinished:
            case Qt::GestureCanceled:
                // A cancelled pinch ends like a finished one: the position and zoom reached are
                // kept.
                if (_touchPinching) {
                    _touchPinching = false;
                    _onScaleEnd();
                }
                break;
            default:
                break;
            }
            // Accepting makes this widget the one that gets the rest of the gesture; an ignored
            // start would be offered to its parents.
            gestureEvent->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}
