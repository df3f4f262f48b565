#pragma once

#include "widgets/stretched_shadow.h"

#include <QImage>
#include <QWidget>

#include <optional>

class LyricsStateService;
class MediaPlayerService;

// The large button under the toolbar. A press records the player's position
// as the start of the tagging cursor's unit; the release, or the press being
// abandoned (the pointer dragged off the button, the button hidden), records
// the end once and moves the cursor on. A press while not tagging records
// nothing, and neither does its release. Unlike a push button it never
// presses again when the pointer comes back.
class TaggingButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 80;
    // Room around the bar for its glow.
    static constexpr int shadowMargin = 8;

    TaggingButton(LyricsStateService &lyricsState, MediaPlayerService &mediaPlayer, QWidget *parent = nullptr);

    LyricsStateService &lyricsState() const { return _lyricsState; }
    MediaPlayerService &mediaPlayer() const { return _mediaPlayer; }
    static QString label();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _finishPress();
    QRectF _barRect() const;

    LyricsStateService &_lyricsState;
    MediaPlayerService &_mediaPlayer;
    // Position at the press while one is in progress.
    std::optional<qint64> _tapDownTime;
    // The pointer is down on the button (drawn pressed), tagging or not.
    bool _pointerDown = false;
    StretchedShadow _shadowImage;
    QString _shadowKey;
};
