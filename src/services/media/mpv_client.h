#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mpv/client.h>
#include <mpv/render.h>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

// What the application's libmpv players share: the library itself, loaded
// when the first player is made, asynchronous requests whose replies the
// owner's event drain finishes, and the audio output choice.
namespace corvane_detail {

// The functions of libmpv the players use. The program does not link
// libmpv: a start without media must not pay for its tree of libraries, so
// it is loaded with the first player and stays for the rest of the process.
struct LibMpv {
    decltype(&::mpv_client_api_version) client_api_version;
    decltype(&::mpv_error_string) error_string;
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminate_destroy;
    decltype(&::mpv_set_option_string) set_option_string;
    decltype(&::mpv_set_property_string) set_property_string;
    decltype(&::mpv_get_property) get_property;
    decltype(&::mpv_free_node_contents) free_node_contents;
    decltype(&::mpv_command_async) command_async;
    decltype(&::mpv_set_property_async) set_property_async;
    decltype(&::mpv_get_property_async) get_property_async;
    decltype(&::mpv_observe_property) observe_property;
    decltype(&::mpv_unobserve_property) unobserve_property;
    decltype(&::mpv_request_log_messages) request_log_messages;
    decltype(&::mpv_wait_event) wait_event;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback;
    decltype(&::mpv_render_context_create) render_context_create;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback;
    decltype(&::mpv_render_context_update) render_context_update;
    decltype(&::mpv_render_context_render) render_context_render;
    decltype(&::mpv_render_context_free) render_context_free;
};

// The shared library file the program was built for ("libmpv.so.2").
QString libMpvFileName();

// The outcome of loading libmpv from that file: the functions, or why not.
struct LibMpvLoad {
    const LibMpv *api = nullptr;
    QString error;
};
// Loads the library (each call loads again; the process's one load is libMpv()).
LibMpvLoad loadLibMpv(const QString &fileName);

// The process's libmpv, loaded on the first call. Throws PlainError saying
// that libmpv could not be loaded, and why, when it cannot; later calls try
// again.
const LibMpv &libMpv();
// The loaded libmpv, or none when no player has loaded it yet.
const LibMpv *loadedLibMpv();

// One asynchronous request to the player; finished by the event pump.
class MpvReply {
public:
    bool done = false;
    int error = 0;
    std::coroutine_handle<> waiter;

    void finish(int err)
    {
        if (done)
            return;
        done = true;
        error = err;
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// co_await gives the player's error code (0 or above: success). Holds a
// plain pointer: GCC 12 may destroy an awaiter temporary twice, so awaiters
// must be trivially destructible (the caller keeps the reply alive).
struct ReplyAwaiter {
    MpvReply *reply;
    bool await_ready() const noexcept { return reply->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { reply->waiter = handle; }
    int await_resume() const noexcept { return reply->error; }
};

// A load that another open (or a stop) replaced before it completed.
constexpr int kMpvAbortedError = -1000;

QString mpvErrorText(int error);
// Throws PlainError with the player's text for a negative code.
void throwIfMpvFailed(int error);

// The requests sent to one player and not answered yet, by reply id.
class MpvRequests {
public:
    // The player may be none: requests then fail at once.
    void setPlayer(const LibMpv *api, mpv_handle *player)
    {
        _api = api;
        _player = player;
    }

    std::shared_ptr<MpvReply> newReply(std::uint64_t &id);
    // Finishes the request with that id, if it is still waiting.
    void finish(std::uint64_t id, int error);
    std::shared_ptr<MpvReply> command(const QList<QByteArray> &args, std::uint64_t *idOut = nullptr);
    std::shared_ptr<MpvReply> setProperty(const char *name, const char *value);
    std::shared_ptr<MpvReply> setProperty(const char *name, double value);
    // The value comes with the reply's event (MPV_EVENT_GET_PROPERTY_REPLY).
    std::shared_ptr<MpvReply> getProperty(const char *name, mpv_format format, std::uint64_t &id);
    // Every waiting request fails; they are taken out first because a
    // resumed operation may run code of its own.
    void failAll(int error);

private:
    const LibMpv *_api = nullptr;
    mpv_handle *_player = nullptr;
    std::uint64_t _nextId = 100;
    std::unordered_map<std::uint64_t, std::shared_ptr<MpvReply>> _pending;
};

// The audio output asked for in CORVANE_AUDIO_OUTPUT (lets a machine without
// a sound device pick "null" itself); empty: libmpv's own choice.
QByteArray audioOutputChoice();
// Applies that choice and the null fallback; true when "null" was asked for.
bool applyAudioOutputChoice(const LibMpv &api, mpv_handle *player, const QByteArray &choice = audioOutputChoice());

// What both players share: exact seeks, a paused start that stays on the
// last frame, and none of libmpv's Lua scripts (the user's and the built-in
// ones, a thread of their own, and the web video hook behind "ytdl"), its
// key bindings and its terminal output.
void applyCommonOptions(const LibMpv &api, mpv_handle *player);

} // namespace corvane_detail
