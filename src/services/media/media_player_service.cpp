#include "services/media/media_player_service.h"

#include "services/media/mpv_client.h"

#include "services/service_errors.h"

#include <QPointer>
#include <QUrl>

#include <clocale>
#include <cmath>
#include <coroutine>
#include <vector>

// ---- stopwatch ----

PausableStopwatch::PausableStopwatch()
{
    // The origin starts at the first reading and is shared by the stopwatches that use this clock.
    // Only differences between readings count, so it does not matter where zero lies.
    _clock = [] {
        static QElapsedTimer origin = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return origin.nsecsElapsed();
    };
}

void PausableStopwatch::start()
{
    // A second start would overwrite _startNs and lose the stretch being measured.
    if (_running)
        return;
    _startNs = _clock();
    _running = true;
}

void PausableStopwatch::stop()
{
    if (!_running)
        return;
    _accumulatedNs += _clock() - _startNs;
    _running = false;
}

// Keeps the running state: a running stopwatch goes on counting from now, a stopped one stays at
// zero until start().
void PausableStopwatch::reset()
{
    _accumulatedNs = 0;
    if (_running)
        _startNs = _clock();
}

qint64 PausableStopwatch::elapsedMicroseconds() const
{
    // Nanoseconds are summed first and cut to microseconds only here, so two runs of 600 ns give 1
    // µs instead of 0.
    const qint64 ns = _accumulatedNs + (_running ? _clock() - _startNs : 0);
    return ns / 1000;
}

using corvane_detail::MpvReply;
using corvane_detail::ReplyAwaiter;

namespace {

// Ids given to mpv_observe_property. They come back as reply_userdata of the change events, and
// dispose() unobserves by them.
constexpr std::uint64_t kObservePause = 1;
constexpr std::uint64_t kObserveTimePos = 2;
constexpr std::uint64_t kObserveDuration = 3;
constexpr std::uint64_t kObserveEof = 4;
constexpr std::uint64_t kObserveAudioOutput = 5;

// Ends an open that was overtaken by a newer one or stopped. openMedia does not bring the previous
// file back after this error.
constexpr int kAbortedError = corvane_detail::kMpvAbortedError;

QString playerErrorText(int error)
{
    return corvane_detail::mpvErrorText(error);
}

void throwIfFailed(int error)
{
    corvane_detail::throwIfMpvFailed(error);
}

QList<QByteArray> seekArguments(qint64 positionUs)
{
    QList<QByteArray> args;
    args << QByteArray("seek") << MediaPlayerService::secondsText(positionUs).toUtf8() << QByteArray("absolute");
    return args;
}

// libmpv reports times as seconds in a double. Rounding keeps a product that lands just under a
// whole microsecond from losing one.
qint64 secondsToMicroseconds(double seconds)
{
    return static_cast<qint64>(std::llround(seconds * 1e6));
}

} // namespace

// ---- service ----

MediaPlayerService::MediaPlayerService(QObject *parent) : QObject(parent), _audioOutputChoice(corvane_detail::audioOutputChoice())
{
    // The player itself is made when an operation first needs it; until then
    // the getters give the initial state and nothing is notified. The output
    // is chosen now, as if the player were made with the service.
}

void MediaPlayerService::_ensurePlayer()
{
    if (_disposed)
        throw PlainError(playerErrorText(MPV_ERROR_UNINITIALIZED));
    if (_player)
        return;
    const corvane_detail::LibMpv &api = corvane_detail::libMpv();
    // libmpv refuses to start under a locale whose decimal point is not ".",
    // and the application object has already applied the system locale.
    std::setlocale(LC_NUMERIC, "C");

    mpv_handle *player = api.create();
    if (!player)
        throw PlainError(QStringLiteral("mpv_create failed"));
    api.set_option_string(player, "hwdec", "auto-safe");
    // No picture on the timing page: a video file plays its sound only.
    api.set_option_string(player, "vo", "null");
    corvane_detail::applyCommonOptions(api, player);
    _nullOutputRequested = corvane_detail::applyAudioOutputChoice(api, player, _audioOutputChoice);
    if (api.initialize(player) < 0) {
        api.terminate_destroy(player);
        throw PlainError(QStringLiteral("mpv_initialize failed"));
    }
    _mpv = &api;
    _player = player;
    _requests.setPlayer(_mpv, _player);

    api.observe_property(_player, kObservePause, "pause", MPV_FORMAT_FLAG);
    api.observe_property(_player, kObserveTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    api.observe_property(_player, kObserveDuration, "duration", MPV_FORMAT_DOUBLE);
    api.observe_property(_player, kObserveEof, "eof-reached", MPV_FORMAT_FLAG);
    api.observe_property(_player, kObserveAudioOutput, "current-ao", MPV_FORMAT_STRING);
    _subscribed = true;

    // The callback comes on one of libmpv's threads; the events are drained on ours.
    api.set_wakeup_callback(
        _player,
        [](void *context) {
            auto *self = static_cast<MediaPlayerService *>(context);
            QMetaObject::invokeMethod(self, [self] { self->_drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

MediaPlayerService::~MediaPlayerService()
{
    dispose();
}

void MediaPlayerService::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    if (_ticker) {
        _ticker->stop();
        delete _ticker;
        _ticker = nullptr;
    }
    _interpolationStopwatch.stop();
    if (_player) {
        _mpv->set_wakeup_callback(_player, nullptr, nullptr);
        if (_subscribed) {
            _mpv->unobserve_property(_player, kObservePause);
            _mpv->unobserve_property(_player, kObserveTimePos);
            _mpv->unobserve_property(_player, kObserveDuration);
            _mpv->unobserve_property(_player, kObserveEof);
            _mpv->unobserve_property(_player, kObserveAudioOutput);
            _subscribed = false;
        }
        _mpv->terminate_destroy(std::exchange(_player, nullptr));
    }

    // Whoever still waits fails; take everything out first because a
    // resumed operation may run code of its own.
    _requests.setPlayer(nullptr, nullptr);
    auto open = std::exchange(_pendingOpen, nullptr);
    _requests.failAll(MPV_ERROR_UNINITIALIZED);
    if (open)
        open->finish(MPV_ERROR_UNINITIALIZED);
}

// While playing, adds the time measured since the last report, scaled by the rate: base 2,000,000
// µs, 500,000 µs measured and rate 1.5 give 2,750,000 µs. Otherwise the base is returned
// unchanged.
qint64 MediaPlayerService::position() const
{
    if (!_isPlaying)
        return _basePosition;
    const double scaled = static_cast<double>(_interpolationStopwatch.elapsedMicroseconds()) * _rate;
    return _basePosition + static_cast<qint64>(std::llround(scaled));
}

QString MediaPlayerService::mediaUri(const QString &path)
{
    if (path.startsWith(QLatin1String("http")) || path.startsWith(QLatin1String("file://")))
        return path;
    QString local = path;
    // A Windows drive path ("C:\x" or "C:/x") is a local file on every platform here.
    const bool windowsDrive = local.size() >= 2 && local.at(1) == QLatin1Char(':') && local.at(0).isLetter();
    if (windowsDrive || local.contains(QLatin1Char('\\')))
        local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (windowsDrive)
        return QUrl::fromLocalFile(QLatin1Char('/') + local).toString(QUrl::FullyEncoded);
    return QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded);
}

QString MediaPlayerService::secondsText(qint64 microseconds)
{
    // Round to 1e-4 s (half away from zero), then print from integers.
    const bool negative = microseconds < 0;
    const qint64 magnitude = negative ? -microseconds : microseconds;
    // 1,234,567 µs gives 12346 ten-thousandths and the text "1.2346"; 50,000 µs gives 500, padded
    // to "0.0500". For -20 µs the result is 0, and the sign is left out below so that "-0.0000"
    // never appears.
    const qint64 tenThousandths = (magnitude + 50) / 100;
    const qint64 whole = tenThousandths / 10000;
    const qint64 fraction = tenThousandths % 10000;
    QString text = QString::number(whole) + QLatin1Char('.') + QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
    if (negative && tenThousandths != 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

std::shared_ptr<MpvReply> MediaPlayerService::_newReply(std::uint64_t &id)
{
    return _requests.newReply(id);
}

void MediaPlayerService::_finishReply(std::uint64_t id, int error)
{
    _requests.finish(id, error);
}

// The id written to idOut is the one the command's reply event carries; seek and _load need it to
// recognise their own reply.
std::shared_ptr<MpvReply> MediaPlayerService::_startCommand(const QList<QByteArray> &args, std::uint64_t *idOut)
{
    return _requests.command(args, idOut);
}

std::shared_ptr<MpvReply> MediaPlayerService::_startSetProperty(const char *name, const char *value)
{
    return _requests.setProperty(name, value);
}

std::shared_ptr<MpvReply> MediaPlayerService::_startSetProperty(const char *name, double value)
{
    return _requests.setProperty(name, value);
}

QCoro::Task<> MediaPlayerService::openMedia(QString path)
{
    _ensurePlayer();
    QPointer<MediaPlayerService> self(this);
    const std::optional<QByteArray> previousUri = _loadedUri;
    const qint64 previousPosition = position();
    const int error = co_await _load(mediaUri(path).toUtf8(), std::nullopt);
    if (error >= 0)
        co_return;
    // A newer open (or a disposal) owns the player now.
    if (error == kAbortedError || !self || !_player)
        throw PlainError(playerErrorText(error));

    // "loadfile replace" has dropped the previous media before failing; the
    // screen still shows it, so the player takes it back where it stood.
    int restored = MPV_ERROR_LOADING_FAILED;
    if (previousUri)
        restored = co_await _load(*previousUri, previousPosition);
    if (self && restored < 0 && restored != kAbortedError) {
        // Nothing is loaded: no length and no position of a file.
        _releaseHeldPosition();
        _basePosition = 0;
        _duration = 0;
        _interpolationStopwatch.reset();
        emit changed();
    }
    throw PlainError(playerErrorText(error));
}

QCoro::Task<int> MediaPlayerService::_load(QByteArray uri, std::optional<qint64> startUs)
{
    // Time measured for the previous file must not carry over.
    _interpolationStopwatch.reset();
    _eofReached = false;
    _releaseHeldPosition();
    _loadedUri.reset();
    if (auto previous = std::exchange(_pendingOpen, nullptr))
        previous->finish(kAbortedError);
    auto open = std::make_shared<MpvReply>();
    _pendingOpen = open;
    _pendingOpenEntryId.reset();

    _mpv->set_property_string(_player, "pause", "yes");
    QList<QByteArray> args{QByteArray("loadfile"), uri, QByteArray("replace")};
    if (startUs)
        args << QByteArray("start=") + secondsText(*startUs).toUtf8();
    std::uint64_t id = 0;
    auto reply = _startCommand(args, &id);
    _openCommandId = id;
    if (startUs) {
        _basePosition = *startUs;
        _holdPosition(id);
    }
    QPointer<MediaPlayerService> self(this);
    const int commandError = co_await ReplyAwaiter{reply.get()};
    if (commandError < 0) {
        if (self && _pendingOpen == open)
            _pendingOpen.reset();
        co_return commandError;
    }
    const int loadError = co_await ReplyAwaiter{open.get()};
    if (loadError >= 0 && self)
        _loadedUri = uri;
    co_return loadError;
}

QCoro::Task<> MediaPlayerService::play()
{
    if (_disposed)
        throwIfFailed(MPV_ERROR_UNINITIALIZED);
    // Nothing loaded (or no player yet): there is nothing to play and no
    // clock to run.
    if (!_loadedUri)
        co_return;
    // Requests are handled in order, so the seek to the start (after the
    // end was reached) comes before the start of playback.
    std::shared_ptr<MpvReply> rewind;
    if (_eofReached)
        rewind = _startCommand(seekArguments(0));
    auto start = _startSetProperty("pause", "no");
    if (rewind)
        throwIfFailed(co_await ReplyAwaiter{rewind.get()});
    throwIfFailed(co_await ReplyAwaiter{start.get()});
}

QCoro::Task<> MediaPlayerService::pause()
{
    _ensurePlayer();
    QPointer<MediaPlayerService> self(this);
    const bool wasPlaying = _isPlaying;
    auto reply = _startSetProperty("pause", "yes");
    throwIfFailed(co_await ReplyAwaiter{reply.get()});
    if (!wasPlaying || !self || !_player)
        co_return;
    // The reply may be handled well after the pause took effect, and until
    // the player's next report the clock runs on past the sound that was
    // heard: ask for the position now that the player stands still. Requests
    // are handled in order, so the answer is about the paused place.
    auto settled = _requests.getProperty("time-pos", MPV_FORMAT_DOUBLE, _pausedPositionRequestId);
    // A media without a position answers with an error: the pause stands all the same.
    co_await ReplyAwaiter{settled.get()};
}

QCoro::Task<> MediaPlayerService::togglePlayPause()
{
    // Decides by the state libmpv last reported, not by the last request sent.
    auto reply = _isPlaying ? _startSetProperty("pause", "yes") : nullptr;
    if (reply) {
        throwIfFailed(co_await ReplyAwaiter{reply.get()});
        co_return;
    }
    co_await play();
}

QCoro::Task<> MediaPlayerService::seek(qint64 positionUs)
{
    _ensurePlayer();
    QPointer<MediaPlayerService> self(this);
    _basePosition = positionUs;
    _interpolationStopwatch.reset();
    std::uint64_t id = 0;
    auto reply = _startCommand(seekArguments(positionUs), &id);
    _holdPosition(id);
    throwIfFailed(co_await ReplyAwaiter{reply.get()});
    if (self)
        emit changed();
}

QCoro::Task<> MediaPlayerService::setRate(double rate)
{
    if (!(rate > 0))
        throw ArgumentError(QStringLiteral("rate must be greater than 0: ") + QString::number(rate));
    _ensurePlayer();
    QPointer<MediaPlayerService> self(this);
    const double previous = _rate;
    _rate = rate;
    auto reply = _startSetProperty("speed", rate);
    const int error = co_await ReplyAwaiter{reply.get()};
    if (error < 0) {
        // A rate the player refused must not drive the interpolation.
        if (self)
            _rate = previous;
        throwIfFailed(error);
    }
    if (self)
        emit changed();
}

void MediaPlayerService::_drainEvents()
{
    QPointer<MediaPlayerService> self(this);
    while (self && _player) {
        mpv_event *event = _mpv->wait_event(_player, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        _handleEvent(*event);
    }
}

void MediaPlayerService::_handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        if (event.reply_userdata == kObservePause && property->format == MPV_FORMAT_FLAG) {
            const bool playing = *static_cast<const int *>(property->data) == 0;
            if (playing != _isPlaying)
                _onPlayingReport(playing);
        } else if (event.reply_userdata == kObserveTimePos && property->format == MPV_FORMAT_DOUBLE) {
            _onPositionReport(secondsToMicroseconds(*static_cast<const double *>(property->data)));
        } else if (event.reply_userdata == kObserveDuration && property->format == MPV_FORMAT_DOUBLE) {
            const qint64 duration = secondsToMicroseconds(*static_cast<const double *>(property->data));
            if (duration != _duration)
                _onDurationReport(duration);
        } else if (event.reply_userdata == kObserveEof) {
            _eofReached = property->format == MPV_FORMAT_FLAG && *static_cast<const int *>(property->data) != 0;
        } else if (event.reply_userdata == kObserveAudioOutput) {
            const bool named = property->format == MPV_FORMAT_STRING && *static_cast<char *const *>(property->data);
            _onAudioOutputReport(named ? QString::fromUtf8(*static_cast<char *const *>(property->data)) : QString());
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        if (_holdingPosition && event.reply_userdata == _holdRequestId) {
            _holdRequestAnswered = true;
            if (event.error < 0)
                _releaseHeldPosition();
        }
        if (event.reply_userdata == _openCommandId && event.error >= 0) {
            const auto *command = static_cast<const mpv_event_command *>(event.data);
            if (command && command->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list *map = command->result.u.list;
                for (int i = 0; i < map->num; ++i) {
                    if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                        _pendingOpenEntryId = map->values[i].u.int64;
                }
            }
        }
        _finishReply(event.reply_userdata, event.error);
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
        _finishReply(event.reply_userdata, event.error);
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        if (event.reply_userdata == _pausedPositionRequestId && event.error >= 0 && property
            && property->format == MPV_FORMAT_DOUBLE)
            _onPositionReport(secondsToMicroseconds(*static_cast<const double *>(property->data)));
        _finishReply(event.reply_userdata, event.error);
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        // Reports from now on are about the sought place; while paused they
        // still lag it by the output's buffer, so the hold ends with playback.
        if (_holdingPosition && _holdRequestAnswered) {
            _holdRestarted = true;
            if (_isPlaying)
                _releaseHeldPosition();
        }
        break;
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        _currentEntryId = start->playlist_entry_id;
        if (_pendingOpen && !_pendingOpenEntryId)
            _pendingOpenEntryId = _currentEntryId;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (_pendingOpen && (!_pendingOpenEntryId || *_pendingOpenEntryId == _currentEntryId))
            std::exchange(_pendingOpen, nullptr)->finish(0);
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        const bool ours = _pendingOpen && (!_pendingOpenEntryId || *_pendingOpenEntryId == end->playlist_entry_id);
        if (ours) {
            // libmpv reports a failed load only here, after loadfile itself succeeded.
            const int error = end->reason == MPV_END_FILE_REASON_ERROR ? (end->error < 0 ? end->error : MPV_ERROR_LOADING_FAILED)
                                                                       : kAbortedError;
            std::exchange(_pendingOpen, nullptr)->finish(error);
        }
        break;
    }
    default:
        break;
    }
}

// Called only when the state changes. The ticker exists only while playing; the stopwatch keeps
// its measured time when stopped.
void MediaPlayerService::_onPlayingReport(bool playing)
{
    _isPlaying = playing;
    if (_ticker) {
        _ticker->stop();
        delete _ticker;
        _ticker = nullptr;
    }
    if (playing) {
        // The restart came while paused, so the hold was left for this moment to end.
        if (_holdingPosition && _holdRestarted)
            _releaseHeldPosition();
        _interpolationStopwatch.start();
        _ticker = new QTimer(this);
        _ticker->setTimerType(Qt::PreciseTimer);
        // Emits changed() about 60 times a second, so that listeners can read the interpolated
        // position() between libmpv's own reports.
        _ticker->setInterval(16);
        connect(_ticker, &QTimer::timeout, this, &MediaPlayerService::changed);
        _ticker->start();
    } else {
        _interpolationStopwatch.stop();
        emit changed();
    }
}

void MediaPlayerService::_onPositionReport(qint64 positionUs)
{
    // The stopwatch is left alone as well, so interpolation goes on from the held position.
    if (_holdingPosition)
        return;
    _basePosition = positionUs;
    // Reset even while stopped: otherwise the next play would start ahead
    // by the time measured before the pause.
    _interpolationStopwatch.reset();
    emit changed();
}

void MediaPlayerService::_onDurationReport(qint64 durationUs)
{
    _duration = durationUs;
    emit changed();
}

void MediaPlayerService::_onAudioOutputReport(const QString &output)
{
    _audioOutput = output;
    // The "null" output plays no sound. It is announced at most once per service, and only if it
    // was not requested.
    if (output == QLatin1String("null") && !_nullOutputRequested && !_audioOutputMissingReported) {
        _audioOutputMissingReported = true;
        emit audioOutputMissing();
    }
}

// A new hold replaces an earlier one: both flags start over, so a restart belonging to the older
// request cannot end it before the new request is answered.
void MediaPlayerService::_holdPosition(std::uint64_t requestId)
{
    _holdingPosition = true;
    _holdRequestId = requestId;
    _holdRequestAnswered = false;
    _holdRestarted = false;
}

void MediaPlayerService::_releaseHeldPosition()
{
    // The other hold members can keep old values, since they are read only while this flag is set.
    _holdingPosition = false;
}
