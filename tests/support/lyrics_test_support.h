#pragma once

#include "models/lyric_document.h"

#include <QString>

#include <string>

// A compact picture of node lists for test expectations:
// text "き", tag <type|time> (<|> untyped and untimed), ruby {base|nodes}.
std::string describeNodes(const LyricNodeList &nodes);
std::string describeLine(const LyricLine &line);
