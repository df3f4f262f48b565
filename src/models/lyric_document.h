#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

class LyricNode;
using LyricNodePtr = std::unique_ptr<LyricNode>;
using LyricNodeList = std::vector<LyricNodePtr>;

// One element of a lyric line. Kinds are told apart by their class
// (dynamic_cast); a line owns its nodes, a ruby its reading nodes.
class LyricNode {
public:
    virtual ~LyricNode() = default;
    virtual QString toLrcString() const = 0;
    QString toString() const { return toLrcString(); }
    // A deep copy of the same kind.
    virtual LyricNodePtr clone() const = 0;

protected:
    LyricNode() = default;
    LyricNode(const LyricNode &) = default;
    LyricNode &operator=(const LyricNode &) = default;
};

// Plain lyric text. Other node kinds may derive from it and count as text.
class LyricText : public LyricNode {
public:
    explicit LyricText(QString text = {}) : text(std::move(text)) {}
    QString toLrcString() const override;
    LyricNodePtr clone() const override;

    QString text;
};

// A time tag. type: none for a plain tag, 10 for an end tag, any other N opens
// a group of N tagging slots. time: the time text, "" while untimed.
class LyricTimeTag : public LyricNode {
public:
    static constexpr int endTagType = 10;

    LyricTimeTag() = default;
    LyricTimeTag(std::optional<int> type, QString time) : type(type), time(std::move(time)) {}
    QString toLrcString() const override;
    LyricNodePtr clone() const override;

    bool isEndTag() const { return type == endTagType; }
    bool isSlotTag() const { return type != endTagType; }

    // Durations are microseconds.
    static QString formatDuration(qint64 microseconds);
    static std::optional<qint64> parseDuration(const QString &text);

    std::optional<int> type;
    QString time;
};

// Written characters with their reading (texts and time tags).
class LyricRuby : public LyricNode {
public:
    LyricRuby() = default;
    LyricRuby(QString baseText, LyricNodeList rubyNodes) : baseText(std::move(baseText)), rubyNodes(std::move(rubyNodes)) {}
    LyricRuby(const LyricRuby &other);
    LyricRuby &operator=(const LyricRuby &other);
    LyricRuby(LyricRuby &&) = default;
    LyricRuby &operator=(LyricRuby &&) = default;

    QString toLrcString() const override;
    LyricNodePtr clone() const override;

    QString baseText;
    LyricNodeList rubyNodes;
};

// One line: an ordered list of nodes. Copies are deep.
class LyricLine {
public:
    LyricLine() = default;
    explicit LyricLine(LyricNodeList nodes) : nodes(std::move(nodes)) {}
    LyricLine(const LyricLine &other);
    LyricLine &operator=(const LyricLine &other);
    LyricLine(LyricLine &&) = default;
    LyricLine &operator=(LyricLine &&) = default;

    QString toLrcString() const;
    QString toString() const { return toLrcString(); }

    LyricNodeList nodes;
};

// The timed lyrics: an ordered list of lines. Copies are deep.
class LyricDocument {
public:
    LyricDocument() = default;
    explicit LyricDocument(std::vector<LyricLine> lines) : lines(std::move(lines)) {}

    QString toLrcString() const;
    QString toString() const { return toLrcString(); }

    std::vector<LyricLine> lines;
};

// Deep copy of a node list.
LyricNodeList cloneNodes(const LyricNodeList &nodes);
