#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class LyricNode;
class LyricText;
class LyricTimeTag;
class LyricRuby;
using LyricNodePtr = std::unique_ptr<LyricNode>;
using LyricNodeList = std::vector<LyricNodePtr>;

// One element of a lyric line. Kinds are told apart by their class
// (dynamic_cast); a line owns its nodes, a ruby its reading nodes.
class LyricNode {
public:
    virtual ~LyricNode() = default;
    virtual QString toLrcString() const = 0;
    QString toString() const { return toLrcString(); }
    // Appends the text form to out.
    virtual void appendLrcString(QString &out) const { out += toLrcString(); }
    // A deep copy of the same kind.
    virtual LyricNodePtr clone() const = 0;

    // Cheap kind tests for hot loops (same answers as dynamic_cast; kinds
    // derived from LyricText count as text).
    enum class Kind { text, timeTag, ruby, other };

    // Nodes come and go by the hundred thousand at every edit; they are
    // carved from per-thread free lists instead of the general heap.
    static void *operator new(std::size_t size);
    static void operator delete(void *pointer, std::size_t size) noexcept;

    virtual Kind kind() const { return Kind::other; }
    const LyricText *asText() const;
    LyricText *asText();
    const LyricTimeTag *asTimeTag() const;
    LyricTimeTag *asTimeTag();
    const LyricRuby *asRuby() const;
    LyricRuby *asRuby();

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
    void appendLrcString(QString &out) const override;
    LyricNodePtr clone() const override;
    Kind kind() const override { return Kind::text; }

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
    void appendLrcString(QString &out) const override;
    LyricNodePtr clone() const override;
    Kind kind() const override { return Kind::timeTag; }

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
    void appendLrcString(QString &out) const override;
    LyricNodePtr clone() const override;
    Kind kind() const override { return Kind::ruby; }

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
    void appendLrcString(QString &out) const;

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

inline const LyricText *LyricNode::asText() const { return kind() == Kind::text ? static_cast<const LyricText *>(this) : nullptr; }
inline LyricText *LyricNode::asText() { return kind() == Kind::text ? static_cast<LyricText *>(this) : nullptr; }
inline const LyricTimeTag *LyricNode::asTimeTag() const { return kind() == Kind::timeTag ? static_cast<const LyricTimeTag *>(this) : nullptr; }
inline LyricTimeTag *LyricNode::asTimeTag() { return kind() == Kind::timeTag ? static_cast<LyricTimeTag *>(this) : nullptr; }
inline const LyricRuby *LyricNode::asRuby() const { return kind() == Kind::ruby ? static_cast<const LyricRuby *>(this) : nullptr; }
inline LyricRuby *LyricNode::asRuby() { return kind() == Kind::ruby ? static_cast<LyricRuby *>(this) : nullptr; }

// Deep copy of a node list.
LyricNodeList cloneNodes(const LyricNodeList &nodes);
