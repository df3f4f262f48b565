/*
 * Tests how the lyrics editor maps between nodes and character offsets, colours its text, scrolls
 * a cell into view and zooms around a point. The mapping, span, gutter and reveal tests feed
 * literal values to static functions. The zoom, composing and corner tests build real widgets,
 * which must be shown before their scroll bars, layouts or pixels are read. Where an editor is
 * built, the lyrics go into the state service first, and the editor then works on that shared
 * service and on a page state.
 */
#include "views/lyrics_editor.h"

#include "models/lyric_document.h"
#include "parser/lrc_parser.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/task_wait.h"
#include "views/lrc_syntax_controller.h"
#include "views/lrc_text_field.h"
#include "widgets/theme.h"

#include <QInputMethodEvent>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

// Forwards to the underscore members of LyricsEditor, so a changed signature there needs a change
// here only. The two offset helpers parse the very string they measure, since an offset is
// meaningless against a document parsed from another text.
struct LyricsEditorTestAccess {
    static int offsetForNode(const QString &text, int line, int node)
    {
        return LyricsEditor::_getOffsetForNode(text, LrcParser::parseDocument(text), line, node);
    }
    static std::optional<std::pair<int, int>> nodeForOffset(const QString &text, int offset)
    {
        return LyricsEditor::_getNodeForOffset(text, LrcParser::parseDocument(text), offset);
    }
    // The first argument stays 0 and the last 1000, so a row of the reveal table varies just the
    // values in between. The largest target in that table is 400, well below 1000.
    static std::optional<double> reveal(double w, double l, double r, int n, double k, double offset)
    {
        return LyricsEditor::_revealTarget(0, w, l, r, n, k, offset, 1000);
    }
    static void beginScale(LyricsEditor &editor, QPointF focal) { editor._beginLyricsScale(focal); }
    static void applyScale(LyricsEditor &editor, double scale) { editor._applyLyricsScale(scale); }
    static int revision(const LyricsEditor &editor) { return editor._scaleRevision; }
};

namespace {

// Decoding first makes sizes and offsets count UTF-16 units, not UTF-8 bytes: "あ" is one position
// here but three bytes in the literal.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

using Spans = QList<LrcSyntaxController::Span>;
using Kind = LrcSyntaxController::SpanKind;

// The field keeps what the user typed ("[+3]", trailing blanks, a compact
// ruby); the text form would write each of them shorter.
const char *keptText = "[+3]あい  \n{今日|[]きょ[]う}か\nさ";

// The expected offset is the start of the line as typed plus the written lengths of the nodes
// before the wanted one.
TEST(LyricsEditorOffsets, NodeToOffset)
{
    struct Case {
        const char *text;
        int line, node, offset;
    };
    const Case cases[] = {
        {"a\nb\nc\nx{漢|か}", 3, 1, 7},
        {"a\nb\nc\nx{漢|か}", 3, 0, 6},
        {"a\nb", 9, 0, 3},
        {"[00:01:00]あ\n", 1, 0, 12},
        {keptText, 0, 0, 0},
        // Inside a line the nodes count as written: "[3]" is three long.
        {keptText, 0, 1, 3},
        // Each line starts where the field's own line starts.
        {keptText, 1, 0, 9},
        {keptText, 1, 1, 20},
        {keptText, 2, 0, 23},
        {"{今日|[]きょ[]う}", 0, 1, 11},
        {keptText, 7, 0, 24},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LyricsEditorTestAccess::offsetForNode(q(c.text), c.line, c.node), c.offset) << c.text << " " << c.line << ":" << c.node;
}

TEST(LyricsEditorOffsets, OffsetToNode)
{
    struct Case {
        const char *text;
        int offset;
        std::optional<std::pair<int, int>> node;
    };
    // The position just after the last character is still valid, so "ab" answers for 2 but not for
    // 3. An empty line answers with node 0. In keptText offset 3 is the typed "]" of "[+3]", yet
    // it belongs to node 1 because the written tag "[3]" ends there.
    const Case cases[] = {
        {"a\nb\nc\nx{漢|か}", 7, std::make_pair(3, 1)},
        // The line's "\n" maps to its last node.
        {"[00:01:00]あ\nい", 11, std::make_pair(0, 1)},
        {"a\n\nb", 2, std::make_pair(1, 0)},
        {"ab", 2, std::make_pair(0, 0)},
        {"ab", 3, std::nullopt},
        {keptText, 3, std::make_pair(0, 1)},
        {keptText, 8, std::make_pair(0, 1)},
        {keptText, 9, std::make_pair(1, 0)},
        {keptText, 19, std::make_pair(1, 0)},
        {keptText, 20, std::make_pair(1, 1)},
        {keptText, 22, std::make_pair(1, 1)},
        {keptText, 23, std::make_pair(2, 0)},
        {keptText, 24, std::make_pair(2, 0)},
        {keptText, 25, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LyricsEditorTestAccess::nodeForOffset(q(c.text), c.offset), c.node) << c.text << " @" << c.offset;
}

// A ruby whose written form is longer than the field's line (its group
// tag written out as slots): the line's "\n" maps to the line's last node,
// and every node's offset maps back to that node.
TEST(LyricsEditorOffsets, ExpandedRubyStopsAtTheLineEnd)
{
    const QString text = q("{今日|[3|00:01:00]きょう}あ\nい");
    const LyricDocument document = LrcParser::parseDocument(text);
    ASSERT_EQ(document.lines[0].nodes[0]->toLrcString().size(), 24);
    // Adding up written lengths would give 24, which lies in or after the next line, so the result
    // stops at the line end, 21.
    EXPECT_EQ(LyricsEditorTestAccess::offsetForNode(text, 0, 1), 21);
    EXPECT_EQ(LyricsEditorTestAccess::nodeForOffset(text, 21), std::make_pair(0, 1));
    EXPECT_EQ(LyricsEditorTestAccess::nodeForOffset(text, 22), std::make_pair(1, 0));

    // The round trip runs over several lines with expanded rubies at the start, in the middle and
    // at the end, so an error in one line's start would show in the lines below it.
    const QString lines = q("{今日|[3|00:01:00]きょう}あ\n[00:00:50]か{明日|[3|00:02:00]あした}[10]\nい[00:03:00]{空|[2|00:04:00]そら}");
    const LyricDocument parsed = LrcParser::parseDocument(lines);
    for (int line = 0; line < int(parsed.lines.size()); ++line) {
        for (int node = 0; node < int(parsed.lines[size_t(line)].nodes.size()); ++node) {
            const int offset = LyricsEditorTestAccess::offsetForNode(lines, line, node);
            EXPECT_EQ(LyricsEditorTestAccess::nodeForOffset(lines, offset), std::make_pair(line, node)) << line << ":" << node << " @" << offset;
        }
    }
}

TEST(LrcSyntax, LineSpans)
{
    // The flags are both input and output: they hold the state before the line on entry and after
    // it on return. The first is set between "{" and "}", the second once the ruby's "|" has
    // passed.
    LrcSyntaxController::Flags flags;
    EXPECT_EQ(LrcSyntaxController::lineSpans(q("{漢字|かんじ}[00:01:00]"), flags),
              (Spans{{0, 1, Kind::syntax}, {1, 2, Kind::plain}, {3, 1, Kind::syntax}, {4, 3, Kind::reading}, {7, 1, Kind::syntax},
                     {8, 10, Kind::syntax}}));
    EXPECT_EQ(flags, (LrcSyntaxController::Flags{false, false}));

    // The "|" inside a tag is part of the tag.
    flags = {true, false};
    // The tag is 12 characters long with its "|" inside. Had that "|" ended the base text, the
    // second flag would come back true and "か" would be a reading.
    EXPECT_EQ(LrcSyntaxController::lineSpans(q("[2|00:01:00]か"), flags), (Spans{{0, 12, Kind::syntax}, {12, 1, Kind::plain}}));
    EXPECT_EQ(flags, (LrcSyntaxController::Flags{true, false}));

    flags = {true, true};
    EXPECT_EQ(LrcSyntaxController::lineSpans(q("あ＋し"), flags),
              (Spans{{0, 1, Kind::reading}, {1, 1, Kind::syntax}, {2, 1, Kind::reading}}));
    EXPECT_EQ(flags, (LrcSyntaxController::Flags{true, true}));

    // The flags run across a line end.
    flags = {};
    EXPECT_EQ(LrcSyntaxController::lineSpans(q("a{漢|か"), flags),
              (Spans{{0, 1, Kind::plain}, {1, 1, Kind::syntax}, {2, 1, Kind::plain}, {3, 1, Kind::syntax}, {4, 1, Kind::reading}}));
    EXPECT_EQ(flags, (LrcSyntaxController::Flags{true, true}));
    // The flags left by the call above go straight into this one, which is why "ん" is a reading
    // although this line has no "{".
    EXPECT_EQ(LrcSyntaxController::lineSpans(q("ん}あ"), flags),
              (Spans{{0, 1, Kind::reading}, {1, 1, Kind::syntax}, {2, 1, Kind::plain}}));
    EXPECT_EQ(flags, (LrcSyntaxController::Flags{false, false}));
}

TEST(LrcSyntax, BlocksCarryTheFlags)
{
    QTextDocument document(q("{漢|か\nん}あ"));
    LrcSyntaxController controller(&document);
    controller.rehighlight();
    const QTextBlock second = document.firstBlock().next();
    // Both colours start invalid, so a missing format range makes the comparison fail instead of
    // passing unnoticed.
    QColor reading;
    QColor syntax;
    for (const QTextLayout::FormatRange &range : second.layout()->formats()) {
        if (range.start == 0)
            reading = range.format.foreground().color();
        if (range.start == 1)
            syntax = range.format.foreground().color();
    }
    EXPECT_EQ(reading, Theme::primary());
    EXPECT_EQ(syntax, Theme::outline());
}

// The widths fit 24 px plus 9 px for each digit of the line count: 24 + 9 = 33, 24 + 18 = 42 and
// 24 + 36 = 60.
TEST(LrcTextFieldLayout, GutterWidth)
{
    EXPECT_EQ(LrcTextField::gutterWidth(1), 33);
    EXPECT_EQ(LrcTextField::gutterWidth(9), 33);
    EXPECT_EQ(LrcTextField::gutterWidth(10), 42);
    EXPECT_EQ(LrcTextField::gutterWidth(1000), 60);
}

TEST(LyricsEditorReveal, Targets)
{
    struct Case {
        const char *name;
        double width, left, right;
        int characters;
        double scale, offset;
        std::optional<double> target;
    };
    // Each target is the old offset plus the distance the cell must move. For farRight one
    // character is 24 px wide, so 96 px stay free and the target is 100 + 524 - 304 = 320. On the
    // left 48 px stay free: 100 + 10 - 48 = 62, while 10 + 0 - 48 is negative and becomes 0. For
    // underHalfPixel the move would be 0.4 px, so there is no target.
    const Case cases[] = {
        // Four character widths stay free right of the cell.
        {"farRight", 400, 500, 524, 1, 1, 100, 100 + 524 - (400 - 96)},
        // A cell almost as wide as the view leaves only what remains.
        {"wideCell", 400, 300, 650, 1, 1, 100, 100 + 650 - 350},
        // Several characters: one character's width is the cell's share.
        {"longCell", 400, 300, 380, 2, 1, 0, 380 - (400 - 160)},
        // Small cells count at least 0.75 × 24 px at the zoom.
        {"zoomedSmall", 400, 380, 390, 1, 2, 0, 390 - (400 - 144)},
        {"left", 400, 10, 34, 1, 1, 100, 62},
        {"leftAtTheStart", 400, 0, 24, 1, 1, 10, 0},
        {"underHalfPixel", 400, 47.6, 71.6, 1, 1, 100, std::nullopt},
        {"inView", 400, 100, 124, 1, 1, 100, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<double> target = LyricsEditorTestAccess::reveal(c.width, c.left, c.right, c.characters, c.scale, c.offset);
        // Stops the test if just one side has a value, so the dereference of c.target below is
        // valid.
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.name;
        if (target)
            EXPECT_NEAR(*target, *c.target, 1e-9) << c.name;
    }
}

TEST(LyricsEditorZoom, ApplyLyricsScale)
{
    Theme::registerBuiltInFont();
    // The services and the page state are declared before the editor that gets their addresses, so
    // they are destroyed after it.
    LyricsStateService lyrics;
    MediaPlayerService player;
    ColorPresetLibraryService presets;
    LyricsEditorPageState pageState;
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("[00:01:00]あいうえおかきくけこさしすせそたちつてとなにぬねの\n");
    lyrics.loadLrcText(text);
    LyricsEditor editor(false, &lyrics, &player, &presets, &pageState);
    editor.resize(500, 400);
    editor.show();
    // The scroll bars clamp setValue() to their current range, so the layout has to be done before
    // the offsets 200 and 30 are set.
    task_wait::pump(50);
    QScrollBar *horizontal = editor.grid()->horizontalScrollBar();
    QScrollBar *vertical = editor.grid()->verticalScrollBar();
    vertical->setValue(200);
    horizontal->setValue(30);

    // The point under the focus stays there.
    LyricsEditorTestAccess::beginScale(editor, QPointF(100, 50));
    LyricsEditorTestAccess::applyScale(editor, 1.5);
    EXPECT_DOUBLE_EQ(editor.lyricsScale(), 1.5);
    EXPECT_DOUBLE_EQ(editor.grid()->lyricsScale(), 1.5);
    EXPECT_DOUBLE_EQ(pageState.lyricsScale(), 1.5);
    // The content point under the focus is offset plus focus. It moves with the scale and the
    // focus is taken off again: 250 × 1.5 - 50 = 325 here and 130 × 1.5 - 100 = 95 below.
    EXPECT_EQ(vertical->value(), (200 + 50) * 1.5 - 50);
    EXPECT_EQ(horizontal->value(), (30 + 100) * 1.5 - 100);

    // Requests beyond the limits stop at them; a change under 0.001 is none.
    LyricsEditorTestAccess::applyScale(editor, 5);
    EXPECT_DOUBLE_EQ(editor.lyricsScale(), 2.0);
    // The scale is at its upper limit now. 2.0005 is cut back to 2.0 and 1.9995 differs by 0.0005,
    // so neither may count as a new revision.
    const int revision = LyricsEditorTestAccess::revision(editor);
    LyricsEditorTestAccess::applyScale(editor, 2.0005);
    LyricsEditorTestAccess::applyScale(editor, 1.9995);
    EXPECT_EQ(LyricsEditorTestAccess::revision(editor), revision);
    EXPECT_DOUBLE_EQ(editor.lyricsScale(), 2.0);
    LyricsEditorTestAccess::applyScale(editor, 0.1);
    EXPECT_DOUBLE_EQ(editor.lyricsScale(), 0.6);
    // Zooming out at the top-left corner: the offsets stay 0.
    LyricsEditorTestAccess::applyScale(editor, 2.0);
    vertical->setValue(0);
    horizontal->setValue(0);
    LyricsEditorTestAccess::beginScale(editor, QPointF(10, 10));
    // The formula gives (0 + 10) × 0.5 - 10 = -5 on both axes, which ends at 0.
    LyricsEditorTestAccess::applyScale(editor, 1.0);
    EXPECT_DOUBLE_EQ(editor.lyricsScale(), 1.0);
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_EQ(horizontal->value(), 0);
}

} // namespace

namespace {

// Text being composed by an input method shows without its underline.
TEST(LrcTextFieldLayout, ComposingTextHasNoUnderline)
{
    LrcTextField field;
    field.replaceText(QStringLiteral("ab"));
    field.show();
    QTextCharFormat underlined;
    underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    underlined.setFontUnderline(true);
    // The attribute covers both composed characters with an underlined format, as an input method
    // would send it, so the field has an underline to remove.
    QInputMethodEvent composing(QString::fromUtf8("かな"), {QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, 2, underlined)});
    QCoreApplication::sendEvent(&field, &composing);
    const QTextLayout *layout = field.document()->firstBlock().layout();
    EXPECT_EQ(layout->preeditAreaText(), QString::fromUtf8("かな"));
    // Without this flag an empty format list would skip the loop and the test would pass without
    // checking anything.
    bool found = false;
    for (const QTextLayout::FormatRange &range : layout->formats()) {
        found = true;
        EXPECT_EQ(range.format.underlineStyle(), QTextCharFormat::NoUnderline);
    }
    EXPECT_TRUE(found);
}

} // namespace

namespace {

// Nothing of the text field shows outside a 16 px rounded rectangle (the
// editor card's corners), even scrolled to its far end with everything
// selected, where both scroll bars reach the corners.
TEST(LrcTextFieldLayout, CornersClippedToTheCardRadius)
{
    Theme::registerBuiltInFont();
    LyricsStateService lyrics;
    ColorPresetLibraryService presets;
    LyricsEditorPageState pageState;
    QString text;
    for (int i = 0; i < 80; ++i)
        text += QStringLiteral("[00:01:00]あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも\n");
    lyrics.loadLrcText(text);
    QWidget page;
    // The page is painted in a green used as a marker: wherever the editor leaves a pixel
    // unpainted, this exact colour shows through.
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    page.setPalette(palette);
    page.resize(460, 320);
    // The editor is a child of the page but lives on the stack. Declared after the page, it is
    // destroyed first and leaves its parent, so the page does not delete it.
    LyricsEditor editor(true, &lyrics, nullptr, &presets, &pageState, &page);
    editor.setGeometry(page.rect());
    page.show();
    task_wait::pump(50);
    LrcTextField *field = editor.textField();
    field->selectAll();
    // Both ranges must be above 0, or there would be no scrolling and the bars would not be tested
    // at the corners.
    ASSERT_GT(field->verticalScrollBar()->maximum(), 0);
    ASSERT_GT(field->horizontalScrollBar()->maximum(), 0);
    field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
    field->horizontalScrollBar()->setValue(field->horizontalScrollBar()->maximum());
    const QImage image = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = image.width();
    const int h = image.height();
    const double r = 16;
    const QPointF centres[] = {{r, r}, {w - r, r}, {r, h - r}, {w - r, h - r}};
    int outside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QPointF pixel(x + 0.5, y + 0.5);
            bool out = false;
            for (const QPointF &centre : centres) {
                // Pairs a pixel with the centre on its own side and accepts it only inside that
                // corner's 16 × 16 square, so the straight edges are left out.
                const bool inCorner = (pixel.x() < r) == (centre.x() == r) && (pixel.y() < r) == (centre.y() == r)
                                      && (pixel.x() < r || pixel.x() > w - r) && (pixel.y() < r || pixel.y() > h - r);
                // The extra 0.75 px skips the blended pixels on the curve. Pixel (0, 0) is about
                // 21.9 from its centre and is checked, while (4, 4) is about 16.3 away and is not.
                if (inCorner && std::hypot(pixel.x() - centre.x(), pixel.y() - centre.y()) > r + 0.75)
                    out = true;
            }
            if (!out)
                continue;
            ++outside;
            EXPECT_EQ(QColor(image.pixel(x, y)), QColor(0, 200, 0)) << x << "," << y;
        }
    }
    // A corner square has about 256 - 201 = 55 px outside the curve, fewer with the tolerance. The
    // bound makes sure that the loop really compared pixels in the corners.
    EXPECT_GT(outside, 4 * 40);
}

} // namespace
