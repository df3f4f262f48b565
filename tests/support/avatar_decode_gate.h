#pragma once

#include "views/avatar_picture_loader.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// Holds the avatar pictures' decoding on its workers while closed, so that a
// test sees the tiles as they are before their pictures arrive. Opens and
// lets every held decode go when it ends.
class AvatarDecodeGate {
public:
    AvatarDecodeGate()
    {
        AvatarPictureLoader::setDecodeHookForTesting([state = _state](const QString &) {
            std::unique_lock lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
            --state->held;
        });
    }
    ~AvatarDecodeGate()
    {
        AvatarPictureLoader::setDecodeHookForTesting({});
        open();
    }
    AvatarDecodeGate(const AvatarDecodeGate &) = delete;
    AvatarDecodeGate &operator=(const AvatarDecodeGate &) = delete;

    void open()
    {
        std::lock_guard lock(_state->mutex);
        _state->open = true;
        _state->changed.notify_all();
    }
    void close()
    {
        std::lock_guard lock(_state->mutex);
        _state->open = false;
    }
    // Decodes waiting at the gate.
    int held() const
    {
        std::lock_guard lock(_state->mutex);
        return _state->held;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int held = 0;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};
