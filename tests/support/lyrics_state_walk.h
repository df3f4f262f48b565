#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Runs a text and up to 64 steps of selections and commands, read from the
// bytes, against a fresh lyrics state; the first broken invariant, if any.
std::optional<std::string> walkLyricsState(const std::uint8_t *data, std::size_t size);
