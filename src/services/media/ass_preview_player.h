#pragma once

#include "services/media/frame_buffer_pool.h"
#include "services/media/mpv_client.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct mpv_handle;
struct mpv_event;
struct mpv_render_context;
class QLockFile;
class QTemporaryDir;

// One message of libmpv's log.
struct PlayerLogMessage {
    QString prefix;
    QString level;
    // Without the trailing line break.
    QString text;
};

// A libmpv player that plays media with an ASS file as its subtitle track,
// rendered by libass, and draws the frames into images on a thread of its
// own (libmpv's software renderer) at the size the view asks for. The control
// side lives on the GUI thread. One player a preview; nothing of it outlives
// dispose().
//
// Durations and positions are microseconds.
class AssPreviewPlayer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The render-font folder whose faces libass may use; none: system fonts only.
        std::optional<QString> fontsDir;
        // False: no sound at all (benchmarks).
        bool audio = true;
        // True: a frame is drawn only when its time has come (playback); false:
        // as soon as it is decoded.
        bool blockForTargetTime = true;
        // True: frames are output as fast as they are decoded, with no
        // waiting for their time (measurements).
        bool untimed = false;
        // The log level asked of libmpv.
        QByteArray logLevel = "warn";
    };

    explicit AssPreviewPlayer(Options options, QObject *parent = nullptr);
    ~AssPreviewPlayer() override;

    // Opens the media paused, adds the subtitle file as the selected track
    // and starts playback. Media without a picture (sound only, or album art)
    // plays over a black 1080p picture as long as the media. Fails with the
    // player's error.
    QCoro::Task<> open(QString mediaPath, QString assPath);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> togglePlayPause();
    // Exact (decoded up to the frame), absolute.
    QCoro::Task<> seek(qint64 positionUs);
    QCoro::Task<> setRate(double rate);

    bool isPlaying() const { return _isPlaying; }
    bool isEnded() const { return _eofReached; }
    double rate() const { return _rate; }
    qint64 duration() const { return _duration; }
    // The position the player reported last.
    qint64 position() const { return _position; }
    // True once the media had no picture of its own and got the black one.
    bool hasSyntheticPicture() const { return _syntheticPicture; }

    // The frame size in device pixels; frames are drawn at exactly this size.
    void setRenderSize(QSize size);
    // The newest drawn frame (null before the first).
    QImage frame() const;
    // Frames drawn so far.
    quint64 frameCount() const;
    // Frame buffers allocated so far: frames of one size reuse a few.
    quint64 frameBufferAllocations() const;

    // The private folder holding the faces libass loads; empty when none.
    QString fontsConfigDir() const;

    // Stops the drawing thread, destroys the player and removes the private
    // font folder. Operations still waiting fail. Called by the destructor too.
    void dispose();
    bool isDisposed() const { return _player == nullptr; }

    // The filter that gives sound-only media a black picture of that length.
    static QString blackPictureFilter(qint64 durationUs);

signals:
    void changed();
    void frameReady();
    // The messages of one event drain, oldest first.
    void logMessages(const QList<PlayerLogMessage> &messages);

private:
    Q_INVOKABLE void _drainEvents();
    void _handleEvent(const mpv_event &event, QList<PlayerLogMessage> &logs);
    void _renderLoop();
    bool _hasOwnPicture();
    void _prepareFonts();

    Options _options;
    const corvane_detail::LibMpv *_mpv = nullptr;
    mpv_handle *_player = nullptr;
    mpv_render_context *_renderContext = nullptr;
    corvane_detail::MpvRequests _requests;
    std::shared_ptr<corvane_detail::MpvReply> _pendingOpen;
    // Held while the folder lives, so that another instance's start-up
    // sweep leaves it; released after the folder went.
    std::unique_ptr<QLockFile> _configLock;
    std::unique_ptr<QTemporaryDir> _configDir;

    bool _isPlaying = false;
    bool _eofReached = false;
    bool _syntheticPicture = false;
    double _rate = 1.0;
    qint64 _duration = 0;
    qint64 _position = 0;

    // Shared with the drawing thread.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    bool _updatePending = false;
    QSize _targetSize;
    bool _sizeChanged = false;
    FrameBufferPool _framePool;
    QImage _frame;
    quint64 _frameCount = 0;
    std::thread _renderThread;
};
