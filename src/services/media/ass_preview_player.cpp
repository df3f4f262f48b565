/*
 * Plays a media file with an ASS subtitle track through libmpv and draws the picture in software
 * into a QImage for a view. Two threads share the work: the object's own thread sends requests and
 * handles mpv events, while a render thread waits on _wake, draws and stores the newest frame. The
 * stop flag, the pending flags, the target size and the frame pass between them under _mutex.
 * mpv's callbacks do no work themselves; they set a flag or queue a call. open, play, pause, seek
 * and setRate are coroutines that suspend until _drainEvents delivers the reply to their request.
 */
#include "services/media/ass_preview_player.h"

#include "services/folder_lock.h"
#include "services/folder_locator.h"
#include "services/media/media_player_service.h"
#include "services/service_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QLockFile>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

using corvane_detail::MpvReply;
using corvane_detail::ReplyAwaiter;
using corvane_detail::throwIfMpvFailed;

namespace {

// These ids come back as reply_userdata in property change events. Replies to commands are
// separate event types with their own case in _handleEvent, so a request number equal to one of
// these causes no mix-up.
constexpr std::uint64_t kObservePause = 1;
constexpr std::uint64_t kObserveTimePos = 2;
constexpr std::uint64_t kObserveDuration = 3;
constexpr std::uint64_t kObserveEof = 4;

// Rounds to the nearest microsecond: a product of 1234566.9999 becomes 1234567, where a plain cast
// would give 1234566.
qint64 secondsToMicroseconds(double seconds)
{
    return static_cast<qint64>(std::llround(seconds * 1e6));
}

// Removes the whole run of newlines at the end, so "a\n\n" becomes "a"; newlines inside the text
// stay.
QString stripTrailingNewline(QString text)
{
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Linear search by key. The result points into the node's own memory and dies with
// mpv_free_node_contents; it is nullptr when the node is no map or lacks the key.
const mpv_node *mapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i) {
        if (std::strcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    }
    return nullptr;
}

} // namespace

// The steps depend on their order: options and fonts before initialize, the render context before
// any file is loaded, and the render thread after its context exists.
AssPreviewPlayer::AssPreviewPlayer(Options options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    _mpv = &corvane_detail::libMpv();
    // libmpv refuses to start under a locale whose decimal point is not ".".
    std::setlocale(LC_NUMERIC, "C");

    _player = _mpv->create();
    if (!_player)
        throw PlainError(QStringLiteral("mpv_create failed"));
    // Sends the video to the render context created below instead of a window opened by mpv.
    _mpv->set_option_string(_player, "vo", "libmpv");
    _mpv->set_option_string(_player, "hwdec", "no");
    corvane_detail::applyCommonOptions(*_mpv, _player);
    _mpv->set_option_string(_player, "sub-ass", "yes");
    // Otherwise libass shifts colours on HD video the way old VSFilter did,
    // and the preview would not match what ffmpeg burns.
    _mpv->set_option_string(_player, "sub-ass-vsfilter-color-compat", "no");
    // The frames go to the view as RGB: libswscale's fast unscaled path
    // converts a 1080p frame in a fraction of what zimg's exact one costs.
    _mpv->set_option_string(_player, "sws-allow-zimg", "no");
    _mpv->set_option_string(_player, "sws-fast", "yes");
    if (_options.audio) {
        corvane_detail::applyAudioOutputChoice(*_mpv, _player);
    } else {
        _mpv->set_option_string(_player, "aid", "no");
        _mpv->set_option_string(_player, "ao", "null");
    }
    // Untimed output shows frames as fast as they are decoded instead of waiting for their display
    // times.
    if (_options.untimed)
        _mpv->set_option_string(_player, "untimed", "yes");
    _prepareFonts();
    _mpv->request_log_messages(_player, _options.logLevel.constData());

    // A constructor that throws gets no destructor call, so this branch and the one for the render
    // context end the core by hand. The core goes first, then its configuration folder, then the
    // lock on that folder.
    if (_mpv->initialize(_player) < 0) {
        _mpv->terminate_destroy(_player);
        _player = nullptr;
        _configDir.reset();
        _configLock.reset();
        throw PlainError(QStringLiteral("mpv_initialize failed"));
    }
    _requests.setPlayer(_mpv, _player);

    // The render context must exist before anything is loaded, or the video
    // output finds none and shows nothing.
    char softwareApi[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param createParams[] = {
        {MPV_RENDER_PARAM_API_TYPE, softwareApi},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (_mpv->render_context_create(&_renderContext, _player, createParams) < 0) {
        _mpv->terminate_destroy(std::exchange(_player, nullptr));
        _configDir.reset();
        _configLock.reset();
        throw PlainError(QStringLiteral("mpv_render_context_create failed"));
    }
    // mpv calls this from a thread of its own choosing and forbids calls back into its API there,
    // so it only raises a flag. The flag is set under the mutex so that a wake-up cannot fall
    // between the render thread's check and its wait.
    _mpv->render_context_set_update_callback(
        _renderContext,
        [](void *context) {
            auto *self = static_cast<AssPreviewPlayer *>(context);
            {
                std::lock_guard lock(self->_mutex);
                self->_updatePending = true;
            }
            self->_wake.notify_one();
        },
        this);
    _renderThread = std::thread([this] { _renderLoop(); });

    // mpv reports the current value of an observed property once at the start, so the fields get
    // filled without a separate query.
    _mpv->observe_property(_player, kObservePause, "pause", MPV_FORMAT_FLAG);
    _mpv->observe_property(_player, kObserveTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    _mpv->observe_property(_player, kObserveDuration, "duration", MPV_FORMAT_DOUBLE);
    _mpv->observe_property(_player, kObserveEof, "eof-reached", MPV_FORMAT_FLAG);
    // The wake-up may come from any thread. The queued call moves the work to the object's thread,
    // and Qt drops it if the object is destroyed before it runs.
    _mpv->set_wakeup_callback(
        _player,
        [](void *context) {
            auto *self = static_cast<AssPreviewPlayer *>(context);
            QMetaObject::invokeMethod(self, [self] { self->_drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

AssPreviewPlayer::~AssPreviewPlayer()
{
    dispose();
}

// Must run before initialize, because mpv reads its configuration folder there. A negative result
// for the option serves as the test whether this libmpv knows it.
void AssPreviewPlayer::_prepareFonts()
{
    if (!_options.fontsDir || _options.fontsDir->isEmpty())
        return;
    const QByteArray folder = QDir::toNativeSeparators(*_options.fontsDir).toUtf8();
    if (_mpv->set_option_string(_player, "sub-fonts-dir", folder.constData()) >= 0)
        return;
    // No "sub-fonts-dir" in this libmpv: it loads the "fonts" folder of its
    // configuration folder instead, so each player gets a private one that
    // holds only a copy of the render fonts.
    const QString temp = FolderLocator::tempDir();
    QDir().mkpath(temp);
    auto dir = std::make_unique<QTemporaryDir>(QDir(temp).filePath(QStringLiteral("ass_preview_config_XXXXXX")));
    if (!dir->isValid())
        throw FileSystemError(QStringLiteral("Cannot create folder in: ") + temp);
    // Taken as soon as the folder has its name.
    _configLock = FolderLock::lockNewFolder(dir->path());
    const QDir fonts(dir->filePath(QStringLiteral("fonts")));
    QDir().mkpath(fonts.path());
    const QFileInfoList files = QDir(*_options.fontsDir).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files)
        QFile::copy(file.absoluteFilePath(), fonts.filePath(file.fileName()));
    const QByteArray configDir = QDir::toNativeSeparators(dir->path()).toUtf8();
    _mpv->set_option_string(_player, "config-dir", configDir.constData());
    // libmpv leaves configuration loading off by default, so config-dir alone would have no
    // effect.
    _mpv->set_option_string(_player, "config", "yes");
    // QTemporaryDir deletes its folder when destroyed. As a member it lives as long as the player;
    // until this move, an early exit removes the folder.
    _configDir = std::move(dir);
}

// A second call returns at once because _player is already null, so the destructor may follow an
// explicit dispose. The render thread is joined before its context is freed, and waiting requests
// are failed last, when code that continues from them finds the player gone.
void AssPreviewPlayer::dispose()
{
    if (!_player)
        return;
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _wake.notify_one();
    if (_renderThread.joinable())
        _renderThread.join();
    _mpv->set_wakeup_callback(_player, nullptr, nullptr);
    if (_renderContext) {
        _mpv->render_context_set_update_callback(_renderContext, nullptr, nullptr);
        // Before the core goes: the video output still uses the context.
        _mpv->render_context_free(std::exchange(_renderContext, nullptr));
    }
    mpv_handle *player = std::exchange(_player, nullptr);
    _requests.setPlayer(nullptr, nullptr);
    _mpv->terminate_destroy(player);
    _configDir.reset();
    _configLock.reset();

    auto open = std::exchange(_pendingOpen, nullptr);
    _requests.failAll(MPV_ERROR_UNINITIALIZED);
    if (open)
        open->finish(MPV_ERROR_UNINITIALIZED);
}

// Empty unless the private configuration folder was needed, and again after dispose.
QString AssPreviewPlayer::fontsConfigDir() const
{
    return _configDir ? _configDir->path() : QString();
}

// Builds an mpv filter graph that passes the first audio track through unchanged and adds a black
// video of the given length. For example, 90000000 microseconds give 90 seconds, which is 2700
// frames at 30 per second.
QString AssPreviewPlayer::blackPictureFilter(qint64 durationUs)
{
    return QStringLiteral("[aid1]anull[ao];color=c=black:s=1920x1080:r=30:d=") + MediaPlayerService::secondsText(durationUs)
           + QStringLiteral("[vo]");
}

// An unchanged size wakes nobody. A new one forces a redraw even while playback is paused and mpv
// has no new frame.
void AssPreviewPlayer::setRenderSize(QSize size)
{
    {
        std::lock_guard lock(_mutex);
        if (size == _targetSize)
            return;
        _targetSize = size;
        _sizeChanged = true;
    }
    _wake.notify_one();
}

// The returned QImage shares its pixels with the stored one. The render thread replaces _frame
// rather than drawing into it; before the first finished frame the image is null.
QImage AssPreviewPlayer::frame() const
{
    std::lock_guard lock(_mutex);
    return _frame;
}

// Counts stored pictures, including redraws after a resize; a failed draw does not count.
quint64 AssPreviewPlayer::frameCount() const
{
    std::lock_guard lock(_mutex);
    return _frameCount;
}

quint64 AssPreviewPlayer::frameBufferAllocations() const
{
    return _framePool.allocationCount();
}

void AssPreviewPlayer::_renderLoop()
{
    for (;;) {
        QSize size;
        bool resized = false;
        {
            std::unique_lock lock(_mutex);
            // Signals that arrive during a draw merge: three resizes in that time lead to one more
            // pass, at the last size.
            _wake.wait(lock, [this] { return _stop || _updatePending || _sizeChanged; });
            if (_stop)
                return;
            // The flags are cleared before drawing, so a signal that comes in meanwhile starts
            // another pass. The lock ends before mpv is called, because the update callback takes
            // the same mutex.
            resized = std::exchange(_sizeChanged, false);
            _updatePending = false;
            size = _targetSize;
        }
        // Called on each pass that is not a stop, since mpv expects it after an update callback.
        // Without a new frame the pass goes on only for a resize, which draws the current frame
        // again.
        const std::uint64_t flags = _mpv->render_context_update(_renderContext);
        if (!(flags & MPV_RENDER_UPDATE_FRAME) && !resized)
            continue;
        // Until the view has given a size there is nothing to draw into. The later setRenderSize
        // raises _sizeChanged, so the current frame is then drawn without a new one from mpv.
        if (size.isEmpty())
            continue;
        // The previous frames' buffers come back once nobody shows them.
        QImage image = _framePool.acquire(size);
        if (image.isNull())
            continue;
        // "rgb0" is four bytes per pixel with the last one as padding. The row length comes from
        // the image, as its rows may be longer than width times four.
        int sizeParam[2] = {size.width(), size.height()};
        char format[] = "rgb0";
        std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
        int block = _options.blockForTargetTime ? 1 : 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, sizeParam},
            {MPV_RENDER_PARAM_SW_FORMAT, format},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride},
            {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        // On failure the new image is dropped and the previous frame stays visible.
        if (_mpv->render_context_render(_renderContext, params) < 0)
            continue;
        {
            std::lock_guard lock(_mutex);
            _frame = std::move(image);
            ++_frameCount;
        }
        // The signal is emitted on the object's thread. By then a later frame may have been
        // stored, so frame() can return a newer picture than the one that caused the signal.
        QMetaObject::invokeMethod(this, [this] { emit frameReady(); }, Qt::QueuedConnection);
    }
}

// True when the track list holds a video track that is not cover art. A track without an
// "albumart" entry counts as real video; a failed query counts as no picture.
bool AssPreviewPlayer::_hasOwnPicture()
{
    mpv_node tracks;
    if (_mpv->get_property(_player, "track-list", MPV_FORMAT_NODE, &tracks) < 0)
        return false;
    bool found = false;
    if (tracks.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < tracks.u.list->num && !found; ++i) {
            const mpv_node &track = tracks.u.list->values[i];
            const mpv_node *type = mapValue(track, "type");
            const mpv_node *albumArt = mapValue(track, "albumart");
            const bool isVideo = type && type->format == MPV_FORMAT_STRING && std::strcmp(type->u.string, "video") == 0;
            // Cover images (inside the file or beside it) carry no subtitles.
            const bool isArt = albumArt && albumArt->format == MPV_FORMAT_FLAG && albumArt->u.flag;
            found = isVideo && !isArt;
        }
    }
    // mpv allocated the node's contents. The pointers from mapValue are invalid from here on.
    _mpv->free_node_contents(&tracks);
    return found;
}

// Works in stages: load the file, supply a picture if it has none, add the subtitles, then start
// playback. The object may be destroyed or disposed during any wait, hence the QPointer and the
// checks after the waits. A newer open ends an earlier one that still waits for its file with the
// abort error.
QCoro::Task<> AssPreviewPlayer::open(QString mediaPath, QString assPath)
{
    if (!_player)
        throwIfMpvFailed(MPV_ERROR_UNINITIALIZED);
    QPointer<AssPreviewPlayer> self(this);
    if (auto previous = std::exchange(_pendingOpen, nullptr))
        previous->finish(corvane_detail::kMpvAbortedError);
    auto loaded = std::make_shared<MpvReply>();
    // Registered before the command is sent, so the file event finds its waiter however early it
    // comes.
    _pendingOpen = loaded;
    _eofReached = false;
    _syntheticPicture = false;

    auto load = _requests.command({QByteArray("loadfile"), MediaPlayerService::mediaUri(mediaPath).toUtf8(), QByteArray("replace")});
    // This reply tells only that mpv accepted the command. Whether the file opened is reported
    // later by an event, which finishes loaded.
    const int loadError = co_await ReplyAwaiter{load.get()};
    if (loadError < 0) {
        // Another open may have put its own waiter here during the wait; that one must stay.
        if (self && _pendingOpen == loaded)
            _pendingOpen.reset();
        throwIfMpvFailed(loadError);
    }
    throwIfMpvFailed(co_await ReplyAwaiter{loaded.get()});
    if (!self || !_player)
        throwIfMpvFailed(MPV_ERROR_UNINITIALIZED);

    if (!_hasOwnPicture()) {
        // libass draws only on video frames: without a picture the
        // subtitles need one, as long as the media so that playback ends
        // with the sound.
        double seconds = 0;
        _mpv->get_property(_player, "duration", MPV_FORMAT_DOUBLE, &seconds);
        const QByteArray filter = blackPictureFilter(secondsToMicroseconds(seconds)).toUtf8();
        auto complex = _requests.setProperty("lavfi-complex", filter.constData());
        throwIfMpvFailed(co_await ReplyAwaiter{complex.get()});
        if (!self)
            throwIfMpvFailed(MPV_ERROR_UNINITIALIZED);
        _syntheticPicture = true;
    }

    // "select" makes the new track the active one; the last two arguments are its title and
    // language.
    auto subtitles = _requests.command({QByteArray("sub-add"), MediaPlayerService::mediaUri(assPath).toUtf8(), QByteArray("select"),
                                        QByteArray("external"), QByteArray("auto")});
    throwIfMpvFailed(co_await ReplyAwaiter{subtitles.get()});
    if (!self)
        throwIfMpvFailed(MPV_ERROR_UNINITIALIZED);
    co_await play();
}

// After the end of the file it first seeks back to 0. Both requests are sent before the first
// wait, so the seek precedes the unpausing and no member is touched after a suspension.
QCoro::Task<> AssPreviewPlayer::play()
{
    std::shared_ptr<MpvReply> rewind;
    if (_eofReached)
        rewind = _requests.command({QByteArray("seek"), QByteArray("0"), QByteArray("absolute")});
    auto start = _requests.setProperty("pause", "no");
    if (rewind)
        throwIfMpvFailed(co_await ReplyAwaiter{rewind.get()});
    throwIfMpvFailed(co_await ReplyAwaiter{start.get()});
}

QCoro::Task<> AssPreviewPlayer::pause()
{
    auto reply = _requests.setProperty("pause", "yes");
    throwIfMpvFailed(co_await ReplyAwaiter{reply.get()});
}

// Decides by the pause state mpv last reported, which changes when the event is handled and not
// when a request is sent.
QCoro::Task<> AssPreviewPlayer::togglePlayPause()
{
    if (_isPlaying)
        co_await pause();
    else
        co_await play();
}

QCoro::Task<> AssPreviewPlayer::seek(qint64 positionUs)
{
    // "exact" seeks to the position itself instead of a nearby keyframe.
    auto reply = _requests.command(
        {QByteArray("seek"), MediaPlayerService::secondsText(positionUs).toUtf8(), QByteArray("absolute"), QByteArray("exact")});
    throwIfMpvFailed(co_await ReplyAwaiter{reply.get()});
}

QCoro::Task<> AssPreviewPlayer::setRate(double rate)
{
    // Written as a negation so that NaN is refused too; rate <= 0 would let it through.
    if (!(rate > 0))
        throw ArgumentError(QStringLiteral("rate must be greater than 0: ") + QString::number(rate));
    QPointer<AssPreviewPlayer> self(this);
    auto reply = _requests.setProperty("speed", rate);
    throwIfMpvFailed(co_await ReplyAwaiter{reply.get()});
    // The speed is not among the observed properties, so the field is updated here, once mpv has
    // accepted the value.
    if (self) {
        _rate = rate;
        emit changed();
    }
}

// One wake-up can stand for several events, so it reads until none is left; the timeout of 0 keeps
// it from blocking. Handling an event can run code that destroys or disposes the player, which the
// loop condition checks before each read. Log lines are gathered and emitted as one batch.
void AssPreviewPlayer::_drainEvents()
{
    QPointer<AssPreviewPlayer> self(this);
    QList<PlayerLogMessage> logs;
    while (self && _player) {
        mpv_event *event = _mpv->wait_event(_player, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        _handleEvent(*event, logs);
    }
    if (self && !logs.isEmpty())
        emit logMessages(logs);
}

// The event's data is valid only until the next wait_event, so log texts are copied into QStrings
// here.
void AssPreviewPlayer::_handleEvent(const mpv_event &event, QList<PlayerLogMessage> &logs)
{
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        logs.append(PlayerLogMessage{QString::fromUtf8(message->prefix), QString::fromUtf8(message->level),
                                     stripTrailingNewline(QString::fromUtf8(message->text))});
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // A property without a value arrives with format NONE and no data, so the format is
        // checked before the data is read. Pause, position and duration then keep their last
        // value, while the end-of-file flag becomes false.
        if (event.reply_userdata == kObservePause && property->format == MPV_FORMAT_FLAG) {
            _isPlaying = *static_cast<const int *>(property->data) == 0;
        } else if (event.reply_userdata == kObserveTimePos && property->format == MPV_FORMAT_DOUBLE) {
            _position = secondsToMicroseconds(*static_cast<const double *>(property->data));
        } else if (event.reply_userdata == kObserveDuration && property->format == MPV_FORMAT_DOUBLE) {
            _duration = secondsToMicroseconds(*static_cast<const double *>(property->data));
        } else if (event.reply_userdata == kObserveEof) {
            _eofReached = property->format == MPV_FORMAT_FLAG && *static_cast<const int *>(property->data) != 0;
        } else {
            break;
        }
        emit changed();
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
        _requests.finish(event.reply_userdata, event.error);
        break;
    case MPV_EVENT_FILE_LOADED:
        // Taken out of the member before it is finished, so a new open started by the waiter can
        // register its own.
        if (auto open = std::exchange(_pendingOpen, nullptr))
            open->finish(0);
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // Replacing a file also ends the old one, but with a reason other than an error, so the
        // waiting open is left alone. An error event without a negative code, such as 0, is turned
        // into a loading failure because 0 would tell the waiter that the file had loaded.
        if (_pendingOpen && end->reason == MPV_END_FILE_REASON_ERROR)
            std::exchange(_pendingOpen, nullptr)->finish(end->error < 0 ? end->error : MPV_ERROR_LOADING_FAILED);
        break;
    }
    default:
        break;
    }
}
