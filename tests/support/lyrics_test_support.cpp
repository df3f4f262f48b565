/*
 * Flattens lyric nodes into one string, so that a test can check a whole structure with a single
 * comparison. Nodes are separated by spaces, and a ruby recurses into its own list.
 */
#include "support/lyrics_test_support.h"

std::string describeNodes(const LyricNodeList &nodes)
{
    std::string out;
    for (const auto &node : nodes) {
        if (!out.empty())
            out += ' ';
        if (const auto *text = dynamic_cast<const LyricText *>(node.get())) {
            out += '"' + text->text.toStdString() + '"';
        } else if (const auto *tag = dynamic_cast<const LyricTimeTag *>(node.get())) {
            // An absent type leaves the part before the bar empty, which keeps it distinct from a
            // type of 0.
            out += '<' + (tag->type ? std::to_string(*tag->type) : std::string()) + '|' + tag->time.toStdString() + '>';
        } else if (const auto *ruby = dynamic_cast<const LyricRuby *>(node.get())) {
            out += '{' + ruby->baseText.toStdString() + '|' + describeNodes(ruby->rubyNodes) + '}';
        } else {
            out += "?";
        }
    }
    return out;
}

std::string describeLine(const LyricLine &line)
{
    return describeNodes(line.nodes);
}
