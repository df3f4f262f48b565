#pragma once

#include "models/waveform_data.h"
#include "views/waveform_painter.h"

#include <QPointer>
#include <QWidget>

class LyricsStateService;
class MediaPlayerService;
class QLabel;

// The timeline's view state, kept by the main screen across page switches.
class TimelineWaveformPageState {
public:
    static constexpr double minPixelsPerSecond = 10;
    static constexpr double maxPixelsPerSecond = 1000;

    double pixelsPerSecond() const { return _pixelsPerSecond; }
    double dragPositionMillis() const { return _dragPositionMillis; }
    bool wasShiftMode() const { return _wasShiftMode; }

private:
    friend class TimelineWaveform;
    friend struct TimelineTestAccess;
    double _pixelsPerSecond = 100;
    double _dragPositionMillis = 0;
    bool _wasShiftMode = false;
};

// The waveform around a fixed playhead in the middle, scrolling with the
// playing position. A drag seeks (the waveform follows the pointer), a pinch
// (trackpad, touch, or Ctrl+wheel) zooms; in the lyrics state's time-shift
// mode a drag picks the shift's target time.
class TimelineWaveform : public QWidget {
    Q_OBJECT
public:
    TimelineWaveform(WaveformDataPtr waveformData, MediaPlayerService *mediaPlayer, LyricsStateService *lyricsState,
                     TimelineWaveformPageState *pageState, QWidget *parent = nullptr);

    const WaveformPainter &painter() const { return _painter; }
    bool isDragging() const { return _isDragging; }
    QString timeLabelText() const;
    QString hintText() const;

    // mm:ss:cc of a time in milliseconds (minutes within the hour).
    static QString formatTime(qint64 millis);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    class Canvas;

    void _rebuild();
    void _onPlayerChanged();
    void _updatePainter();
    void _updateTimeLabel();
    void _layoutChildren();

    // One scale gesture: a drag is a gesture whose scale stays 1.
    void _onScaleStart();
    void _onScaleUpdate(double scale, double deltaX);
    void _onScaleEnd();

    WaveformDataPtr _waveformData;
    QPointer<MediaPlayerService> _mediaPlayer;
    QPointer<LyricsStateService> _lyricsState;
    TimelineWaveformPageState *_pageState;

    double _basePixelsPerSecond = 100;
    bool _isDragging = false;
    bool _wasPlayingBeforeDrag = false;
    bool _shiftMode = false; // as of the last build

    WaveformPainter _painter;
    Canvas *_canvas = nullptr;
    QWidget *_playhead = nullptr;
    QLabel *_timeLabel = nullptr;
    QLabel *_hint = nullptr;

    bool _mouseDown = false;
    double _lastMouseX = 0;
    bool _pinching = false;
    double _pinchScale = 1;
    bool _touchPinching = false;
};
