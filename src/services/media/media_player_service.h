#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

struct mpv_handle;
struct mpv_event;

// A stopwatch that can be stopped and started again without losing its time.
class PausableStopwatch {
public:
    // Monotonic nanoseconds; replaceable so that tests can step time.
    using Clock = std::function<qint64()>;

    PausableStopwatch();
    void setClock(Clock clock) { _clock = std::move(clock); }
    void start();
    void stop();
    // Back to zero; keeps running when it was running.
    void reset();
    bool isRunning() const { return _running; }
    qint64 elapsedMicroseconds() const;

private:
    Clock _clock;
    qint64 _startNs = 0;
    qint64 _accumulatedNs = 0;
    bool _running = false;
};

#include "services/media/mpv_client.h"

// Plays the timing page's media on libmpv (sound only, no video view) and
// gives a smooth position: between the player's reports the position is
// extrapolated with a stopwatch and the rate. Emits changed() on a new
// duration, a new position, a stop, after seek and setRate, and every 16 ms
// while playing. All of it lives on the GUI thread.
//
// Durations and positions are microseconds.
class MediaPlayerService : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayerService(QObject *parent = nullptr);
    ~MediaPlayerService() override;

    bool isPlaying() const { return _isPlaying; }
    double rate() const { return _rate; }
    qint64 duration() const { return _duration; }
    // The interpolated position (not limited to the duration).
    qint64 position() const;

    // Loads the media paused at its start. Completes when the player has
    // loaded it; fails with the player's error when it cannot be loaded, and
    // then the player holds again what it held before: the previous media at
    // its previous position, paused, or nothing.
    QCoro::Task<> openMedia(QString path);
    // Does nothing while no media is loaded.
    QCoro::Task<> play();
    // Completes once the player stands still; after a pause of playback the
    // position is the one the player reports there.
    QCoro::Task<> pause();
    QCoro::Task<> togglePlayPause();
    QCoro::Task<> seek(qint64 positionUs);
    // rate must be greater than 0 (ArgumentError otherwise, nothing stored).
    QCoro::Task<> setRate(double rate);

    // Stops the ticker, ends the observations and destroys the player.
    // Operations still waiting fail. Called by the destructor too.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // What the player loads for a path: web addresses and file URIs as they
    // are, any other path as its file URI.
    static QString mediaUri(const QString &path);
    // Seconds with four decimals, as the seek command takes them.
    static QString secondsText(qint64 microseconds);

    // The audio output the player chose ("current-ao"); empty before any.
    QString audioOutput() const { return _audioOutput; }

signals:
    void changed();
    // The player found no sound device and plays silently on its "null"
    // output although nobody asked for that. Emitted once at most.
    void audioOutputMissing();

private:
    friend struct MediaPlayerServiceTestAccess;
    Q_INVOKABLE void _drainEvents();
    void _handleEvent(const mpv_event &event);
    void _onPlayingReport(bool playing);
    void _onPositionReport(qint64 positionUs);
    void _onDurationReport(qint64 durationUs);
    void _onAudioOutputReport(const QString &output);
    // Makes the libmpv player on the first operation that needs one: a start
    // without media never loads libmpv. Throws when disposed or when libmpv
    // cannot be loaded or started.
    void _ensurePlayer();
    QCoro::Task<int> _load(QByteArray uri, std::optional<qint64> startUs);
    void _holdPosition(std::uint64_t requestId);
    void _releaseHeldPosition();
    std::shared_ptr<corvane_detail::MpvReply> _newReply(std::uint64_t &id);
    void _finishReply(std::uint64_t id, int error);
    std::shared_ptr<corvane_detail::MpvReply> _startCommand(const QList<QByteArray> &args, std::uint64_t *idOut = nullptr);
    std::shared_ptr<corvane_detail::MpvReply> _startSetProperty(const char *name, const char *value);
    std::shared_ptr<corvane_detail::MpvReply> _startSetProperty(const char *name, double value);

    const corvane_detail::LibMpv *_mpv = nullptr;
    mpv_handle *_player = nullptr;
    bool _disposed = false;
    bool _isPlaying = false;
    qint64 _duration = 0;
    double _rate = 1.0;
    PausableStopwatch _interpolationStopwatch;
    qint64 _basePosition = 0;
    QTimer *_ticker = nullptr;
    // The three observations (playing, position, duration), by reply id.
    bool _subscribed = false;

    corvane_detail::MpvRequests _requests;
    // The openMedia call waiting for its file to load.
    std::shared_ptr<corvane_detail::MpvReply> _pendingOpen;
    std::optional<std::int64_t> _pendingOpenEntryId;
    std::uint64_t _openCommandId = 0;
    std::int64_t _currentEntryId = -1;
    bool _eofReached = false;
    // What the player holds: the loaded media's URI, none when nothing.
    std::optional<QByteArray> _loadedUri;

    // A sought position stands until playback runs from it. libmpv's reports
    // around a seek do not match where playback will go on: ones queued before
    // the seek was handled are stale, and while paused, a report after the
    // restart subtracts the audio that the output has buffered from the
    // target (about 0.2 s once the output has been started).
    bool _holdingPosition = false;
    std::uint64_t _holdRequestId = 0;
    bool _holdRequestAnswered = false;
    bool _holdRestarted = false;

    // The position asked for once a pause has taken effect (the latest pause's).
    std::uint64_t _pausedPositionRequestId = 0;

    QByteArray _audioOutputChoice;
    QString _audioOutput;
    bool _nullOutputRequested = false;
    bool _audioOutputMissingReported = false;
};
