/*
 * Sends commands and property changes to libmpv without blocking and pairs each with a reply that
 * a coroutine can await. A request gets its id and its place in the pending map before libmpv is
 * called, and the id travels with the call. When the player answers, finish takes that id and the
 * error code, and resumes the waiter. A request that cannot be started goes through finish at
 * once, so callers see both kinds of failure in the same way.
 */
#include "services/media/mpv_client.h"

#include "services/service_errors.h"

#include <QtGlobal>

#include <mpv/client.h>

#include <vector>

namespace corvane_detail {

QString mpvErrorText(int error)
{
    if (error == kMpvAbortedError)
        return QStringLiteral("loading aborted");
    return QString::fromUtf8(mpv_error_string(error));
}

void throwIfMpvFailed(int error)
{
    if (error < 0)
        throw PlainError(mpvErrorText(error));
}

std::shared_ptr<MpvReply> MpvRequests::newReply(std::uint64_t &id)
{
    id = _nextId++;
    auto reply = std::make_shared<MpvReply>();
    _pending.emplace(id, reply);
    return reply;
}

void MpvRequests::finish(std::uint64_t id, int error)
{
    auto it = _pending.find(id);
    if (it == _pending.end())
        return;
    // Taken out of the map before finishing: the resumed coroutine may start a new request, and
    // that insertion could invalidate the iterator.
    auto reply = std::move(it->second);
    _pending.erase(it);
    reply->finish(error);
}

std::shared_ptr<MpvReply> MpvRequests::command(const QList<QByteArray> &args, std::uint64_t *idOut)
{
    std::uint64_t id = 0;
    auto reply = newReply(id);
    if (idOut)
        *idOut = id;
    if (!_player) {
        finish(id, MPV_ERROR_UNINITIALIZED);
        return reply;
    }
    std::vector<const char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(arg.constData());
    argv.push_back(nullptr);
    const int started = mpv_command_async(_player, id, argv.data());
    if (started < 0)
        finish(id, started);
    return reply;
}

std::shared_ptr<MpvReply> MpvRequests::setProperty(const char *name, const char *value)
{
    std::uint64_t id = 0;
    auto reply = newReply(id);
    if (!_player) {
        finish(id, MPV_ERROR_UNINITIALIZED);
        return reply;
    }
    // For the string format libmpv expects a pointer to the char pointer, and it copies the value
    // before returning.
    const int started = mpv_set_property_async(_player, id, name, MPV_FORMAT_STRING, &value);
    if (started < 0)
        finish(id, started);
    return reply;
}

std::shared_ptr<MpvReply> MpvRequests::setProperty(const char *name, double value)
{
    std::uint64_t id = 0;
    auto reply = newReply(id);
    if (!_player) {
        finish(id, MPV_ERROR_UNINITIALIZED);
        return reply;
    }
    const int started = mpv_set_property_async(_player, id, name, MPV_FORMAT_DOUBLE, &value);
    if (started < 0)
        finish(id, started);
    return reply;
}

void MpvRequests::failAll(int error)
{
    // Requests that a resumed coroutine starts land in the emptied member map, so this loop
    // neither visits nor fails them.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &[id, reply] : pending)
        reply->finish(error);
}

bool applyAudioOutputChoice(mpv_handle *player)
{
    // Without a sound device libmpv would drop the audio track, and with it
    // the clock that positions follow; the null output keeps real time.
    mpv_set_option_string(player, "audio-fallback-to-null", "yes");
    const QByteArray audioOutput = qgetenv("CORVANE_AUDIO_OUTPUT");
    if (!audioOutput.isEmpty())
        mpv_set_option_string(player, "ao", audioOutput.constData());
    // Whole list entries are compared, so "pulse,null" gives true.
    return audioOutput.split(',').contains(QByteArray("null"));
}

} // namespace corvane_detail
