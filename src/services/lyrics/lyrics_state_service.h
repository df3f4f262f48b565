#pragma once

#include "models/lyric_document.h"
#include "services/lyrics/furigana_request.h"
#include "services/lyrics/lyric_tokenizer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// One place that takes a time while tagging. Equality and hash ignore isRuby.
struct TaggingSlot {
    int lineIndex = 0;
    int nodeIndex = 0;
    // Position among the slot tags of a ruby's reading; 0 at line level.
    int slotIndex = 0;
    bool isRuby = false;

    friend bool operator==(const TaggingSlot &a, const TaggingSlot &b)
    {
        return a.lineIndex == b.lineIndex && a.nodeIndex == b.nodeIndex && a.slotIndex == b.slotIndex;
    }
};

size_t qHash(const TaggingSlot &slot, size_t seed = 0) noexcept;

class AutoRubyViewContext;
class FuriganaClient;

template <>
struct std::hash<TaggingSlot> {
    std::size_t operator()(const TaggingSlot &slot) const noexcept { return qHash(slot); }
};

// The observable editing state of the timing page: the document and its raw
// text kept in step, the selection, the tagging slots and cursor, recording
// and the global time shift. Emits changed() after every operation that
// changes the state; queries never notify.
//
// Every change is written as text and read back. When the text would read
// back as other lyrics (a structural character of the lyrics next to what a
// command writes), the command is refused instead: state, raw text and
// selection stay, it returns false and refused() is emitted.
//
// Positions and durations are microseconds. Selection paths are
// [lineIndex, nodeIndex, charOffset, tagNodeIndex]; a missing charOffset
// counts 0 and a missing tagNodeIndex -1.
class LyricsStateService : public QObject {
    Q_OBJECT

public:
    explicit LyricsStateService(QObject *parent = nullptr);
    ~LyricsStateService() override;

    // nullptr until the first loadLrcText. Every change replaces the document,
    // so the pointer is good only until the next changed().
    const LyricDocument *document() const { return _document ? &*_document : nullptr; }
    const QString &rawText() const { return _rawText; }
    const std::optional<QList<int>> &selectionPath() const { return _selectionPath; }
    const std::optional<TaggingSlot> &activeCursor() const { return _activeCursor; }
    // Every tagging slot of the document, in document order.
    const QList<TaggingSlot> &allSlots() const { return _allSlots; }
    bool hapticFeedbackEnabled() const { return _hapticFeedbackEnabled; }
    bool isGlobalTimeShiftMode() const { return _isGlobalTimeShiftMode; }
    std::optional<qint64> globalTimeShiftBaseTime() const { return _globalTimeShiftBaseTime; }
    std::optional<qint64> globalTimeShiftTargetTime() const { return _globalTimeShiftTargetTime; }
    bool activeCursorHasEndTag() const;

    // Milliseconds added to the player position whenever a time is recorded.
    // Written directly, without notification.
    int taggingOffsetMs = -230;

    // Application id of the furigana web service. No id is built in: whoever
    // starts the automatic readings supplies it from configuration.
    static QString yahooAppId;
    // The furigana web service's host (see FuriganaRequest::serviceUrl for
    // the forms it may take).
    static QString furiganaHost;
    // A usable id and host.
    static bool isFuriganaConfigured();

    // Loads a new text: clears selection and cursor.
    void loadLrcText(const QString &text);
    // Takes a new raw text from the editor; selection and cursor keep their
    // indices (every operation checks them before use).
    void updateFromRawText(const QString &text);
    // The node at the selection, or nullptr.
    const LyricNode *getSelectedNode() const;
    void setSelection(int lineIndex, int nodeIndex, int charOffset = 0, std::optional<int> tagNodeIndex = std::nullopt);
    void setActiveCursorByTap(int lineIndex, int nodeIndex, int slotIndex);
    void startTagging();
    void stopTagging();
    void toggleHapticFeedback();
    // Press: writes the recorded time into the cursor's slot. False when
    // nothing was written.
    bool recordTimestamp(qint64 position);
    // Release: writes the unit's end tag if it has one and advances the
    // cursor. After a refused press on the same slot it does neither: the
    // press as a whole is refused. False when nothing changed.
    bool recordEndTag(qint64 position);
    void toggleGlobalTimeShiftMode(qint64 position);
    // Plain write by the timeline; no notification.
    void setGlobalTimeShiftTargetTime(qint64 duration);
    bool shiftAllTimestamps(qint64 deltaMs);

    // The tagging units of a plain text (pure; reads no state).
    static QList<TextToken> tokenizeTextAdvanced(const QString &text);

    // Editing commands on the selection. Each needs a document and a
    // selection that fits it; after a change the document is written and
    // read back and changed() is emitted. Each returns true when it did so,
    // false when it did nothing or was refused.
    // One more check point at the selection.
    bool addCursorToSelected();
    // One check point fewer at the selection.
    bool removeCursorFromSelected();
    // Inserts or removes the end tag after the selected unit.
    bool toggleEndTag();
    // Sets, replaces or (with "") removes the reading at the selection.
    // Returns false when nothing changed, among others for a reading that
    // isValidRubyReading refuses.
    bool updateRubyText(const QString &reading);
    // Merges the selected unit and the next into one ruby joined by "＋".
    bool mergeSelectedWithNext();
    // Splits the selected ruby into one node per base character.
    bool splitSelectedNode();

    // Whether a reading can stand in a ruby and read back as itself: no "}"
    // (it would end the ruby), "[" or "]" (they would form tags with the
    // reading's own), line break (it would split the line) or lone surrogate.
    static bool isValidRubyReading(const QString &reading);

    // Whether a document read back from the text form of built still holds
    // the same timed lyrics: per line the lyric characters in order (texts
    // and ruby bases), each ruby's place and reading characters, the tagging
    // slots with their times in order, and the end tags and singer markers
    // with their places in the characters (and times). How slots are spread
    // inside a reading, tag types and counts and the cuts between adjacent
    // texts may differ: the text form settles those on purpose.
    static bool readsBackTheSame(const LyricDocument &built, const LyricDocument &readBack);

    // Which of the singer names is in effect at the selection.
    std::optional<QString> matchingPrefixAtSelection(const QStringList &names) const;
    // Inserts, replaces or removes the singer name before the selected unit.
    // Returns false when nothing could be done (also for a name holding a
    // bracket, a brace, a line break or a lone surrogate).
    bool togglePrefixBeforeSelection(const QString &name, const QStringList &names);

    // Whether a reading holds "[", "]", "}" or a line break, which would change
    // the line's structure (the ruby field names these); isValidRubyReading
    // refuses them and lone surrogates.
    static bool readingBreaksRubyStructure(const QString &reading);

    // Fills in ruby readings for the whole document through the furigana web
    // service, then places the check points (without a configured service:
    // only the check points, nothing sent). A line that would not read back
    // as itself keeps its text and counts as unchanged. singerNames: words
    // overlapping one of them stay plain text. A call while a run is going
    // does nothing.
    QCoro::Task<> autoRubyAndTagDocument(AutoRubyViewContext *context, QStringList singerNames = {});
    // The stop request of the run: looked at before each request.
    void cancelAutoRuby() { _autoRubyCancelled = true; }
    bool isAutoRubyRunning() const { return _autoRubyRunning; }

signals:
    void changed();
    // A command was refused because its result would not read back as the
    // lyrics it built.
    void refused();

private:
    // What a command may have moved before its result is known.
    struct EditStart {
        std::optional<QList<int>> selectionPath;
        std::optional<TaggingSlot> activeCursor;
    };
    EditStart _editStart() const { return EditStart{_selectionPath, _activeCursor}; }
    // Writes the document a command built and reads it back. When the result
    // holds the same lyrics (readsBackTheSame) it becomes the document and the
    // slot list is rebuilt; otherwise the document read from the unchanged
    // raw text, the selection and the cursor of start come back, refused() is
    // emitted and the result is false. The caller notifies on success.
    bool _syncRawText(const EditStart &start);
    // The same for a change that moved neither the selection nor the cursor.
    bool _syncRawText() { return _syncRawText(_editStart()); }
    void _rebuildSlotList();
    // The node index after which the end tag of the slot's unit stands, or -1.
    int _endTagInsertAfter(const TaggingSlot &slot, const LyricLine &line) const;
    // Whole milliseconds of the position plus the offset, not below 0.
    qint64 _applyOffset(qint64 position) const;
    // The slot of the list equal to the cursor, when the cursor still fits.
    std::optional<TaggingSlot> _currentSlot() const;
    LyricTimeTag *_endTagOf(const TaggingSlot &slot);

    static QStringList _splitIntoMorae(const QString &reading);
    static LyricNodeList _insertTag10AtSpaces(const LyricNodeList &nodes);
    // Replaces the nodes of every given line; the caller writes, reads back
    // and notifies.
    static void _runAutoTagOnNewNodes(std::vector<LyricLine> &lines);
    // Lays slot tags out over a reading: one character after each tag, the
    // rest after the last one.
    static LyricNodeList _rebuildRubyNodes(LyricNodeList slotTags, const QString &text);
    // The reading cut at its join markers, or none without a marker.
    static std::optional<std::vector<LyricNodeList>> _splitRubyNodesAtJoinMarkers(const LyricNodeList &reading);
    // Puts the lines an automatic run rebuilt in place of the document's
    // (same count, same order). A line whose written form would not read back
    // as itself keeps its old text and is handed to keptOld. Selection and
    // cursor on a line that changed are cleared. The caller notifies.
    void _applyRebuiltLines(std::vector<LyricLine> lines, const std::function<void(int)> &keptOld);
    // The same nodes with the same contents.
    static bool _sameLine(const LyricLine &a, const LyricLine &b);
    // The answer for one batch; none when the service went away meanwhile.
    QCoro::Task<std::optional<FuriganaRequest::Answer>> _fetchRubyBatch(QStringList texts, QStringList singerNames);
    static LyricNodeList _expandRubyNodes(int count, const QString &reading);
    void _selectAtRawOffset(int lineIndex, qsizetype offset);
    static qsizetype _rawOffsetBeforeNode(const LyricLine &line, int nodeIndex);
    qsizetype _rawOffsetForSelection(const LyricLine &line) const;
    static QString _plainText(const LyricLine &line);
    QString _plainTextBeforeSelection(const LyricLine &line) const;

    std::optional<LyricDocument> _document;
    QString _rawText;
    std::optional<QList<int>> _selectionPath;
    std::optional<TaggingSlot> _activeCursor;
    QList<TaggingSlot> _allSlots;
    bool _hapticFeedbackEnabled = false;
    bool _isGlobalTimeShiftMode = false;
    std::optional<qint64> _globalTimeShiftBaseTime;
    std::optional<qint64> _globalTimeShiftTargetTime;
    bool _autoRubyCancelled = false;
    bool _autoRubyRunning = false;
    FuriganaClient *_furiganaClient = nullptr;
    // The slot whose press was refused, until the next press.
    std::optional<TaggingSlot> _refusedPress;
};
