// libFuzzer target for the lyrics state: random texts, selections and
// commands (see the walk for the invariants checked after every step).
#include "support/lyrics_state_walk.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (const auto failure = walkLyricsState(data, size)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
