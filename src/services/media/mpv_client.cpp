/*
 * Loads libmpv at run time and keeps its function table for the whole process, then tracks the
 * asynchronous requests sent to a player. A request is entered under a fresh id before libmpv is
 * called; whoever reads the player's events passes that id to finish(), which resumes the waiting
 * coroutine. Requests that cannot be sent finish at once with an error, so callers await them all
 * alike. The request map has no lock, while the process-wide table is shared through an atomic.
 */
#include "services/media/mpv_client.h"

#include "services/service_errors.h"

#include <QtGlobal>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace corvane_detail {

namespace {

// Stays null until a load has fully succeeded, so a non-null pointer always means a complete
// table.
std::atomic<const LibMpv *> &processLibMpv()
{
    static std::atomic<const LibMpv *> value{nullptr};
    return value;
}

// dlerror() clears its text when read, so this must run straight after the failed call, with no
// other dl call between.
QString dlErrorText()
{
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

} // namespace

// The major number is in the upper 16 bits: 0x20003 >> 16 is 2, which gives "libmpv.so.2".
QString libMpvFileName()
{
    // The library's major version follows its client API's.
    return QStringLiteral("libmpv.so.%1").arg(MPV_CLIENT_API_VERSION >> 16);
}

LibMpvLoad loadLibMpv(const QString &fileName)
{
    const QString lead = QStringLiteral("libmpv could not be loaded: ");
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving other libraries.
    void *library = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {nullptr, lead + dlErrorText()};
    auto api = std::make_unique<LibMpv>();
    QString missing;
    // Only the first absent name is kept for the message. Lookups go on after it, but a table with
    // gaps is never returned.
    auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (!function && missing.isEmpty())
            missing = QString::fromLatin1(name);
    };
    resolve(api->client_api_version, "mpv_client_api_version");
    resolve(api->error_string, "mpv_error_string");
    resolve(api->create, "mpv_create");
    resolve(api->initialize, "mpv_initialize");
    resolve(api->terminate_destroy, "mpv_terminate_destroy");
    resolve(api->set_option_string, "mpv_set_option_string");
    resolve(api->set_property_string, "mpv_set_property_string");
    resolve(api->get_property, "mpv_get_property");
    resolve(api->free_node_contents, "mpv_free_node_contents");
    resolve(api->command_async, "mpv_command_async");
    resolve(api->set_property_async, "mpv_set_property_async");
    resolve(api->get_property_async, "mpv_get_property_async");
    resolve(api->observe_property, "mpv_observe_property");
    resolve(api->unobserve_property, "mpv_unobserve_property");
    resolve(api->request_log_messages, "mpv_request_log_messages");
    resolve(api->wait_event, "mpv_wait_event");
    resolve(api->set_wakeup_callback, "mpv_set_wakeup_callback");
    resolve(api->render_context_create, "mpv_render_context_create");
    resolve(api->render_context_set_update_callback, "mpv_render_context_set_update_callback");
    resolve(api->render_context_update, "mpv_render_context_update");
    resolve(api->render_context_render, "mpv_render_context_render");
    resolve(api->render_context_free, "mpv_render_context_free");
    QString error;
    // The gaps are checked first because the version check calls through the table. Only the major
    // versions must agree: built for 2.3, a 2.1 library passes and a 1.109 one is refused.
    if (!missing.isEmpty())
        error = lead + fileName + QStringLiteral(" has no function ") + missing;
    else if ((api->client_api_version() >> 16) != (MPV_CLIENT_API_VERSION >> 16))
        error = lead + fileName + QStringLiteral(" has client API %1.%2, the program was built for %3.%4")
                           .arg(api->client_api_version() >> 16)
                           .arg(api->client_api_version() & 0xffff)
                           .arg(MPV_CLIENT_API_VERSION >> 16)
                           .arg(MPV_CLIENT_API_VERSION & 0xffff);
    if (!error.isEmpty()) {
        dlclose(library);
        return {nullptr, error};
    }
    // Kept until the process ends: libmpv's threads and callbacks outlive
    // any one player's teardown.
    return {api.release(), QString()};
}

const LibMpv &libMpv()
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // filled table, without taking the lock.
    if (const LibMpv *api = processLibMpv().load(std::memory_order_acquire))
        return *api;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Another thread may have finished loading while this one waited for the lock; without this
    // second look the library would be loaded twice.
    if (const LibMpv *api = processLibMpv().load(std::memory_order_acquire))
        return *api;
    const LibMpvLoad load = loadLibMpv(libMpvFileName());
    // Throwing releases the lock and leaves the shared pointer null, which is what lets a later
    // call try again.
    if (!load.api)
        throw PlainError(load.error);
    processLibMpv().store(load.api, std::memory_order_release);
    return *load.api;
}

const LibMpv *loadedLibMpv()
{
    return processLibMpv().load(std::memory_order_acquire);
}

QString mpvErrorText(int error)
{
    // This code is the program's own, so it is answered before libmpv is asked for a text.
    if (error == kMpvAbortedError)
        return QStringLiteral("loading aborted");
    // Player errors come after a load; only a player that was never made
    // (disposed first) can ask before, and then the library says it too.
    try {
        return QString::fromUtf8(libMpv().error_string(error));
    } catch (const PlainError &) {
        return QStringLiteral("libmpv error %1").arg(error);
    }
}

void throwIfMpvFailed(int error)
{
    if (error < 0)
        throw PlainError(mpvErrorText(error));
}

std::shared_ptr<MpvReply> MpvRequests::newReply(std::uint64_t &id)
{
    // Ids only count up, so a late answer to an old request cannot finish a newer one.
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
    // The entry leaves the map before finish() because the resumed coroutine may send new
    // requests, which changes the map and could invalidate the iterator. The local pointer keeps
    // the reply alive meanwhile.
    auto reply = std::move(it->second);
    _pending.erase(it);
    reply->finish(error);
}

std::shared_ptr<MpvReply> MpvRequests::command(const QList<QByteArray> &args, std::uint64_t *idOut)
{
    std::uint64_t id = 0;
    auto reply = newReply(id);
    // Handed out before anything is sent, so the caller has the id even when the request fails at
    // once.
    if (idOut)
        *idOut = id;
    if (!_player) {
        finish(id, MPV_ERROR_UNINITIALIZED);
        return reply;
    }
    std::vector<const char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(arg.constData());
    // libmpv finds the end of the arguments by this null. The pointers refer to the byte arrays in
    // args, which outlive the call.
    argv.push_back(nullptr);
    const int started = _api->command_async(_player, id, argv.data());
    // A refused request gets no reply event, so it is finished here; otherwise its waiter would
    // hang.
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
    // For the string format libmpv expects the address of the char pointer, not the pointer
    // itself.
    const int started = _api->set_property_async(_player, id, name, MPV_FORMAT_STRING, &value);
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
    const int started = _api->set_property_async(_player, id, name, MPV_FORMAT_DOUBLE, &value);
    if (started < 0)
        finish(id, started);
    return reply;
}

// The id is a required output here: MpvReply carries only an error code, so the caller needs the
// id to recognise the event that brings the value.
std::shared_ptr<MpvReply> MpvRequests::getProperty(const char *name, mpv_format format, std::uint64_t &id)
{
    auto reply = newReply(id);
    if (!_player) {
        finish(id, MPV_ERROR_UNINITIALIZED);
        return reply;
    }
    const int started = _api->get_property_async(_player, id, name, format);
    if (started < 0)
        finish(id, started);
    return reply;
}

void MpvRequests::failAll(int error)
{
    auto pending = std::move(_pending);
    // A moved-from map has no guaranteed content. Requests made by resumed coroutines land in this
    // emptied map and are not failed by the loop.
    _pending.clear();
    for (auto &[id, reply] : pending)
        reply->finish(error);
}

void applyCommonOptions(const LibMpv &api, mpv_handle *player)
{
    // Exact seeks that show every frame; opened paused, and staying on the
    // last frame at the end so that play can start over from 0.
    api.set_option_string(player, "hr-seek", "yes");
    api.set_option_string(player, "hr-seek-framedrop", "no");
    api.set_option_string(player, "pause", "yes");
    // Keeps the player running while no file is loaded.
    api.set_option_string(player, "idle", "yes");
    api.set_option_string(player, "keep-open", "yes");
    api.set_option_string(player, "audio-display", "no");
    api.set_option_string(player, "load-scripts", "no");
    api.set_option_string(player, "ytdl", "no");
    // The built-in scripts load whatever "load-scripts" says, each a Lua
    // state on a thread of its own.
    api.set_option_string(player, "osc", "no");
    api.set_option_string(player, "load-stats-overlay", "no");
    api.set_option_string(player, "load-osd-console", "no");
    api.set_option_string(player, "load-auto-profiles", "no");
    api.set_option_string(player, "input-default-bindings", "no");
    api.set_option_string(player, "terminal", "no");
}

// Unset and set to nothing both give an empty array.
QByteArray audioOutputChoice()
{
    return qgetenv("CORVANE_AUDIO_OUTPUT");
}

bool applyAudioOutputChoice(const LibMpv &api, mpv_handle *player, const QByteArray &choice)
{
    // Without a sound device libmpv would drop the audio track, and with it
    // the clock that positions follow; the null output keeps real time.
    api.set_option_string(player, "audio-fallback-to-null", "yes");
    if (!choice.isEmpty())
        api.set_option_string(player, "ao", choice.constData());
    // Entries must match exactly: "pulse,null" gives true, "pulse" or an empty choice false. The
    // fallback set above does not count as asking for it.
    return choice.split(',').contains(QByteArray("null"));
}

} // namespace corvane_detail
