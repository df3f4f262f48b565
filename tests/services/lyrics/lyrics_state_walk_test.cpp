// Seeded random walks over the lyrics state, the same walks the fuzz target
// makes: every step keeps the raw text and the document in step, refusals
// change nothing, and nothing crashes (the sanitizer build runs this too).
#include "support/lyrics_state_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(LyricsStateWalk, RandomCommandsKeepTextAndDocumentInStep)
{
    std::mt19937 random(20261219);
    for (int walk = 0; walk < 4000; ++walk) {
        std::vector<std::uint8_t> bytes(std::uniform_int_distribution<std::size_t>(1, 160)(random));
        for (std::uint8_t &byte : bytes)
            byte = std::uint8_t(random());
        const auto failure = walkLyricsState(bytes.data(), bytes.size());
        ASSERT_FALSE(failure) << "walk " << walk << ": " << *failure;
    }
}
