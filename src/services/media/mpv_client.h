#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

struct mpv_handle;

// What the application's libmpv players share: asynchronous requests whose
// replies the owner's event drain finishes, and the audio output choice.
namespace corvane_detail {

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
    void setPlayer(mpv_handle *player) { _player = player; }

    std::shared_ptr<MpvReply> newReply(std::uint64_t &id);
    // Finishes the request with that id, if it is still waiting.
    void finish(std::uint64_t id, int error);
    std::shared_ptr<MpvReply> command(const QList<QByteArray> &args, std::uint64_t *idOut = nullptr);
    std::shared_ptr<MpvReply> setProperty(const char *name, const char *value);
    std::shared_ptr<MpvReply> setProperty(const char *name, double value);
    // Every waiting request fails; they are taken out first because a
    // resumed operation may run code of its own.
    void failAll(int error);

private:
    mpv_handle *_player = nullptr;
    std::uint64_t _nextId = 100;
    std::unordered_map<std::uint64_t, std::shared_ptr<MpvReply>> _pending;
};

// Applies CORVANE_AUDIO_OUTPUT (lets a machine without a sound device pick
// "null" itself) and the null fallback; true when "null" was asked for.
bool applyAudioOutputChoice(mpv_handle *player);

} // namespace corvane_detail
