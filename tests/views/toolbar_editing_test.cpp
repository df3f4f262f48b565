/*
 * Drives a real toolbar inside a shown window and checks what each action leaves behind in the
 * lyric text, in widget state and in the snack bar history. The fixture owns the services and the
 * page state, while build() makes the window and toolbar that point to them and can be called
 * again to replace both. Where an edit's outcome is hard to write out, a second lyrics service
 * runs the same command directly and supplies the expected text. The wand tests point the static
 * furigana host at a local HTTP server, so they decide when an answer arrives. Language, host and
 * application id are process-wide, so TearDown puts them back.
 */
#include "views/color_preview_circle.h"
#include "views/preset_swatch.h"
#include "views/toolbar_area.h"
#include "views/toolbar_dialogs.h"

#include "l10n/app_localizations.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/furigana_client.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/local_http_server.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/animated_height_box.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Puts one solid colour in all six slots, so a swatch shows that colour whichever slot it reads.
// The number is 0xAARRGGBB: 0xFFFF0000 is opaque red, which the strip test expects as QColor(0xFF,
// 0, 0).
ColorPresetAsset preset(const QString &name, quint32 color)
{
    const ColorPresetValue value = ColorPresetValue::solid(color);
    return ColorPresetAsset(name, value, value, value, value, value, value);
}

class ToolbarEditingTest : public ::testing::Test {
protected:
    // Runs before the first fixture object exists, so the variable is already set when the
    // MediaPlayerService member is constructed.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        build();
    }

    void TearDown() override
    {
        // The window takes the toolbar with it while the services that the toolbar points to are
        // still alive.
        window.reset();
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        // These are static members, so a value left here would reach the next test.
        LyricsStateService::yahooAppId.clear();
        LyricsStateService::furiganaHost = QString::fromLatin1(FuriganaRequest::defaultHost);
    }

    // Replaces the window and, through Qt ownership, the toolbar inside it. Widget pointers taken
    // from the old toolbar dangle afterwards and must be fetched again. Services, page state and
    // bucket are kept, which lets a test see what survives a rebuild. To change the language, set
    // it first and then call this.
    void build()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 260);
        toolbar = new ToolbarArea(&player, &lyrics, &library, &state, &bucket, window.get());
        toolbar->setGeometry(0, 0, 900, 200);
        window->show();
    }

    // Copies the message texts of the current window's history, with the newest last, as the tests
    // read back() for the latest message. After build() it asks the new window.
    std::vector<QString> snacks()
    {
        std::vector<QString> out;
        for (const SnackBarMessage &message : SnackBar::of(window.get())->history())
            out.push_back(message.text);
        return out;
    }

    void pressEnter() { QTest::keyClick(toolbar->rubyField(), Qt::Key_Return); }

    // Declared first, so it is constructed before the services and destroyed after them.
    TempFolders folders;
    MediaPlayerService player;
    LyricsStateService lyrics;
    ColorPresetLibraryService library;
    // Handed to each toolbar that build() creates; the open or closed palette is remembered here
    // and not in the widget.
    ToolbarAreaPageState state;
    PageStorageBucket bucket;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child. A test that deletes it directly has to null this pointer
    // as well.
    ToolbarArea *toolbar = nullptr;
};

} // namespace

// Clicks each editing button and compares the result with the same command called directly on a
// separate service, so the table needs no expected texts.
TEST_F(ToolbarEditingTest, EditingButtonsCarryOutTheirCommands)
{
    using Button = std::function<RoundToolButton *(ToolbarArea &)>;
    using Command = std::function<void(LyricsStateService &)>;
    struct Case {
        const char *ja;
        const char *zh;
        // Holds a getter and not a widget, so the same table still works after build() has
        // replaced the toolbar.
        Button button;
        IconKind icon;
        const char *text;
        // Line, node and an optional character offset. Time tags count as nodes: in "[1]今日" node 0
        // is the tag and node 1 the text, hence {0, 1, 0}.
        QList<int> selection;
        Command direct;
    };
    const std::vector<Case> cases = {
        {"チェックを追加", "添加检查点", &ToolbarArea::addCursorButton, IconKind::CirclePlus, "[1]今日", {0, 1, 0},
         &LyricsStateService::addCursorToSelected},
        {"チェックを削除", "删除检查点", &ToolbarArea::removeCursorButton, IconKind::CircleMinus, "{今日|[2]きょう}", {0, 0},
         &LyricsStateService::removeCursorFromSelected},
        {"次の文字と結合", "与下一个字符合并", &ToolbarArea::mergeButton, IconKind::Merge, "[1]今[1]日", {0, 0},
         &LyricsStateService::mergeSelectedWithNext},
        {"文字を分割", "拆分字符", &ToolbarArea::splitButton, IconKind::Split, "{今日|[1]いま＋[1]ひ}", {0, 0},
         &LyricsStateService::splitSelectedNode},
        {"キーアップチェックを追加／削除", "添加/删除抬键检查点", &ToolbarArea::endTagButton, IconKind::SquareStop, "[1]あ[1]い", {0, 0},
         &LyricsStateService::toggleEndTag},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ja);
        RoundToolButton *button = c.button(*toolbar);
        EXPECT_EQ(button->toolTip(), q(c.ja));
        EXPECT_EQ(button->iconKind(), c.icon);
        EXPECT_TRUE(button->isEnabled());
        lyrics.loadLrcText(q(c.text));
        // value(2) returns 0 for cases that list only line and node, where operator[] would read
        // past the end.
        lyrics.setSelection(c.selection[0], c.selection[1], c.selection.value(2));
        LyricsStateService reference;
        reference.loadLrcText(q(c.text));
        reference.setSelection(c.selection[0], c.selection[1], c.selection.value(2));
        c.direct(reference);
        // Guards against an empty comparison: if the command changed nothing, a button that does
        // nothing would pass too.
        ASSERT_NE(reference.rawText(), q(c.text));
        button->click();
        EXPECT_EQ(lyrics.rawText(), reference.rawText());
        // A command may move the selection as well as edit the text, so both have to match.
        EXPECT_EQ(lyrics.selectionPath(), reference.selectionPath());
    }
    // Without a selection the commands do nothing, and the buttons stay enabled.
    lyrics.loadLrcText(q("[1]今日"));
    for (const Case &c : cases) {
        c.button(*toolbar)->click();
        EXPECT_EQ(lyrics.rawText(), q("[1]今日"));
    }

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    build();
    for (const Case &c : cases)
        EXPECT_EQ(c.button(*toolbar)->toolTip(), q(c.zh));
    EXPECT_EQ(toolbar->autoRubyButton()->toolTip(), q("自动添加注音与检查点"));
    EXPECT_EQ(toolbar->colorPaletteButton()->toolTip(), q("分色"));
}

// Checks the order seen on screen, not the order of creation: the row's children are sorted by x
// and turned into one string. Children that are neither dividers nor in the table add nothing to
// it, while a missing button or divider shows up as a gap.
TEST_F(ToolbarEditingTest, RowOrderWithDividers)
{
    // Dividers after the tagging button, after the editing buttons, after the
    // wand and before the palette.
    QList<QString> order;
    QWidget *row = toolbar->scrollArea()->widget();
    std::vector<std::pair<int, QWidget *>> items;
    // Only direct children share the row's coordinates; the x of a deeper widget is relative to
    // its own parent and would spoil the sort.
    for (QWidget *child : row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        items.emplace_back(child->x(), child);
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const std::vector<std::pair<RoundToolButton *, QString>> named = {
        {toolbar->playButton(), "play"},           {toolbar->taggingButton(), "tag"},      {toolbar->addCursorButton(), "add"},
        {toolbar->removeCursorButton(), "remove"}, {toolbar->mergeButton(), "merge"},      {toolbar->splitButton(), "split"},
        {toolbar->endTagButton(), "end"},          {toolbar->autoRubyButton(), "wand"},    {toolbar->offsetButton(), "offset"},
        {toolbar->timeShiftButton(), "shift"},     {toolbar->speedButton(), "speed"},      {toolbar->hapticButton(), "haptic"},
        {toolbar->colorPaletteButton(), "palette"},
    };
    for (const auto &[x, widget] : items) {
        if (widget->objectName() == QStringLiteral("toolbarDivider")) {
            order.append(QStringLiteral("|"));
            continue;
        }
        for (const auto &[button, name] : named) {
            if (button == widget)
                order.append(name);
        }
    }
    EXPECT_EQ(order.join(u' '), QStringLiteral("play | tag | add remove merge split end | wand | offset shift speed haptic | palette"));
}

// Follows the strip through one session: opened empty, filled by the library, used on the lyrics,
// closed, then reopened and rebuilt. The steps build on each other, so their order matters.
TEST_F(ToolbarEditingTest, ColorPresetStrip)
{
    RoundToolButton *palette = toolbar->colorPaletteButton();
    EXPECT_EQ(palette->toolTip(), q("行ごとの配色"));
    EXPECT_EQ(palette->iconKind(), IconKind::Palette);
    EXPECT_FALSE(palette->highlight().has_value());
    EXPECT_FALSE(toolbar->colorPaletteBox()->isOpen());

    // Opened before the export page has published any singer: the hint line.
    palette->click();
    EXPECT_TRUE(state.showColorPalette());
    EXPECT_TRUE(toolbar->colorPaletteBox()->isOpen());
    EXPECT_EQ(palette->toolTip(), q("行ごとの配色を閉じる"));
    EXPECT_EQ(palette->highlight(), std::optional<QColor>(Theme::primary()));
    EXPECT_TRUE(toolbar->presetSwatches().isEmpty());
    EXPECT_EQ(toolbar->colorPaletteHint()->text(), q("ASS 出力画面に読み込まれた配色がありません"));
    EXPECT_TRUE(toolbar->colorPaletteHint()->isVisibleTo(toolbar));
    // isOpen() changes at the click but the height is animated, so the size is read only once the
    // animation has ended.
    ASSERT_TRUE(task_wait::until([&] { return !toolbar->colorPaletteBox()->isAnimating(); }));
    EXPECT_EQ(toolbar->colorPaletteBox()->height(), 48);

    // The page publishes its singers.
    library.setActivePresets({preset(q("Aki"), 0xFFFF0000u), preset(q("Ben"), 0xFF00FF00u), preset(q("A[1]"), 0xFF0000FFu)});
    const QList<PresetSwatch *> swatches = toolbar->presetSwatches();
    ASSERT_EQ(swatches.size(), 3);
    EXPECT_FALSE(toolbar->colorPaletteHint()->isVisibleTo(toolbar));
    EXPECT_EQ(swatches[0]->name(), q("Aki"));
    EXPECT_EQ(swatches[0]->toolTip(), q("選択位置の歌手マーカーを「Aki」に切り替え"));
    EXPECT_EQ(swatches[0]->size(), QSize(44, 44));
    EXPECT_EQ(swatches[0]->circle()->circleSize(), 28);
    EXPECT_DOUBLE_EQ(swatches[0]->circle()->borderWidth(), 1.5);
    EXPECT_EQ(swatches[0]->circle()->size(), QSize(44, 44));
    EXPECT_EQ(swatches[0]->circle()->value(), PreviewColorValue::solid(QColor(0xFF, 0, 0)));
    // Swatches are 44 wide, so a step of 46 leaves a gap of 2.
    EXPECT_EQ(swatches[1]->x() - swatches[0]->x(), 46);
    ASSERT_TRUE(task_wait::until([&] { return toolbar->colorPaletteBox()->height() == 52; }));

    // Nothing selected: the first message, the document unchanged.
    lyrics.loadLrcText(q("[1]あ[1]い\n[1]う\n"));
    swatches[0]->click();
    EXPECT_EQ(lyrics.rawText(), q("[1]あ[1]い\n[1]う\n"));
    ASSERT_EQ(snacks().size(), 1u);
    EXPECT_EQ(snacks().back(), q("先に歌詞の文字を選択してください"));
    for (PresetSwatch *swatch : swatches)
        EXPECT_FALSE(swatch->isRinged());

    // The ring follows the singer in effect at the selection.
    lyrics.setSelection(0, 0, 0);
    // The swatches are looked up again from here on, so the checks don't depend on the strip
    // keeping the same widgets after an edit.
    toolbar->presetSwatches()[0]->click();
    EXPECT_EQ(lyrics.rawText(), q("Aki[1]あ[1]い\n[1]う\n"));
    EXPECT_TRUE(toolbar->presetSwatches()[0]->isRinged());
    EXPECT_FALSE(toolbar->presetSwatches()[1]->isRinged());
    const QImage ringed = toolbar->presetSwatches()[0]->grab().toImage();
    // The centre of the 44 pixel swatch is 22 and the circle of 28 has radius 14, so the pixel 15
    // above the centre lies just outside the circle, on the ring. The mask drops alpha from the
    // comparison.
    EXPECT_EQ(QColor(ringed.pixel(22, 22 - 15)).rgb() & 0xFFFFFF, Theme::primary().rgb() & 0xFFFFFF);
    // The second line has no marker of its own yet, so Aki from the line above is still in effect
    // and keeps the ring until Ben is inserted here.
    lyrics.setSelection(1, 1, 0, 0);
    EXPECT_TRUE(toolbar->presetSwatches()[0]->isRinged());
    toolbar->presetSwatches()[1]->click();
    EXPECT_EQ(lyrics.rawText(), q("Aki[1]あ[1]い\nBen[1]う\n"));
    EXPECT_FALSE(toolbar->presetSwatches()[0]->isRinged());
    EXPECT_TRUE(toolbar->presetSwatches()[1]->isRinged());

    // A name the command refuses: the second message, nothing changed.
    const QString before = lyrics.rawText();
    // This preset is named "A[1]", which contains the text of a time tag.
    toolbar->presetSwatches()[2]->click();
    EXPECT_EQ(lyrics.rawText(), before);
    EXPECT_EQ(snacks().back(), q("選択文字の前に行頭文字を挿入できませんでした"));

    // Closing; the strip's state lives in the page state across rebuilds.
    palette->click();
    EXPECT_FALSE(state.showColorPalette());
    EXPECT_FALSE(toolbar->colorPaletteBox()->isOpen());
    ASSERT_TRUE(task_wait::until([&] { return toolbar->colorPaletteBox()->height() == 0; }));
    // Reopened before the rebuild so that the new toolbar has an open state to pick up. The three
    // swatches come back from the library without being published again.
    palette->click();
    build();
    EXPECT_TRUE(toolbar->colorPaletteBox()->isOpen());
    EXPECT_EQ(toolbar->presetSwatches().size(), 3);
}

TEST_F(ToolbarEditingTest, RubyFieldShowsAndSendsTheReading)
{
    EXPECT_FALSE(toolbar->showRubyEditor());
    EXPECT_FALSE(toolbar->rubyEditorBox()->isOpen());
    EXPECT_EQ(toolbar->rubyField()->placeholderText(), q("ルビを入力（例：こう）"));

    lyrics.loadLrcText(q("{漢字|[1]か＋[1]ん}あ\n"));
    // The checks below need node 0 to be the ruby group; あ after it is node 1.
    const LyricRuby *ruby = lyrics.document()->lines[0].nodes[0]->asRuby();
    ASSERT_NE(ruby, nullptr);
    lyrics.setSelection(0, 0, 0);
    EXPECT_TRUE(toolbar->showRubyEditor());
    EXPECT_TRUE(toolbar->rubyEditorBox()->isOpen());
    // The field joins the parts of the reading and leaves out tags and separators: "[1]か＋[1]ん" is
    // shown as かん.
    EXPECT_EQ(toolbar->rubyField()->text(), q("かん"));
    EXPECT_EQ(toolbar->rubyLabel()->text(), q("漢字："));
    ASSERT_TRUE(task_wait::until([&] { return toolbar->rubyEditorBox()->height() == 42; }));

    LyricsStateService reference;
    reference.loadLrcText(lyrics.rawText());
    reference.setSelection(0, 0, 0);
    // The reference has to accept the reading; otherwise it would keep the old text and the
    // comparison below would expect no edit.
    ASSERT_TRUE(reference.updateRubyText(q("かんじ")));
    toolbar->rubyField()->setText(q("かんじ"));
    pressEnter();
    EXPECT_EQ(lyrics.rawText(), reference.rawText());
    EXPECT_EQ(toolbar->rubyField()->text(), q("かんじ"));

    // A plain text: no reading, the character at the offset as the label.
    lyrics.setSelection(0, 1, 0);
    EXPECT_EQ(toolbar->rubyField()->text(), QString());
    EXPECT_EQ(toolbar->rubyLabel()->text(), q("あ："));

    // Nothing selected: the field hides and empties.
    lyrics.loadLrcText(q("あ"));
    EXPECT_FALSE(toolbar->showRubyEditor());
    EXPECT_FALSE(toolbar->rubyEditorBox()->isOpen());
    EXPECT_EQ(toolbar->rubyField()->text(), QString());
    ASSERT_TRUE(task_wait::until([&] { return toolbar->rubyEditorBox()->height() == 0; }));
}

// Covers the cases where Enter must not alter the document: an unchanged reading, a reading with
// forbidden characters and a node that can't take one.
TEST_F(ToolbarEditingTest, RubyFieldRefusalsAndUnchangedEnter)
{
    // Times sit inside the first reading and the second is split by ＋. The field shows only the
    // joined text, so writing that back could lose this layout. With the [1] between them, the
    // second group is node 2.
    const QString timed = q("{今日|[2|00:01:00]き[|00:02:00]ょう}[1]{明日|[1]あした＋[1]あ}\n");
    lyrics.loadLrcText(timed);
    lyrics.setSelection(0, 0, 0);
    ASSERT_EQ(toolbar->rubyField()->text(), q("きょう"));
    QSignalSpy changes(&lyrics, &LyricsStateService::changed);

    // Enter on the unchanged field calls nothing: the slots keep their layout.
    pressEnter();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(lyrics.rawText(), timed);
    lyrics.setSelection(0, 2, 0);
    ASSERT_EQ(toolbar->rubyField()->text(), q("あしたあ"));
    // Drops signals caused by moving the selection, so the count covers only the key press.
    changes.clear();
    pressEnter();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(lyrics.rawText(), timed);

    // Structure characters: the message, the field back, the document as it was.
    lyrics.setSelection(0, 0, 0);
    for (const char *reading : {"き[ょう", "きょう]", "き}", "き\nょう"}) {
        SCOPED_TRACE(reading);
        // The history keeps growing through the loop, so each round checks for exactly one message
        // more than before.
        const std::size_t shown = snacks().size();
        toolbar->rubyField()->setText(q(reading));
        pressEnter();
        EXPECT_EQ(lyrics.rawText(), timed);
        EXPECT_EQ(toolbar->rubyField()->text(), q("きょう"));
        ASSERT_EQ(snacks().size(), shown + 1);
        EXPECT_EQ(snacks().back(), q("ルビに「[」「]」「}」や改行は使用できません"));
    }

    // Another refusal (a reading on an end tag) only puts the field back.
    lyrics.loadLrcText(q("[1]あ[10]"));
    // Node 2 is the end tag [10]. The editor opens on it with an empty reading, and that is what
    // the field returns to.
    lyrics.setSelection(0, 2, 0);
    ASSERT_TRUE(toolbar->showRubyEditor());
    const std::size_t shown = snacks().size();
    toolbar->rubyField()->setText(q("x"));
    pressEnter();
    EXPECT_EQ(lyrics.rawText(), q("[1]あ[10]"));
    EXPECT_EQ(toolbar->rubyField()->text(), QString());
    EXPECT_EQ(snacks().size(), shown);

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    build();
    lyrics.loadLrcText(timed);
    lyrics.setSelection(0, 0, 0);
    toolbar->rubyField()->setText(q("き]"));
    pressEnter();
    EXPECT_EQ(snacks().back(), q("注音不能包含“[”“]”“}”或换行"));
    lyrics.loadLrcText(q("あ"));
    // Offset 5 is past the end of the one-character text, so the label falls back to the general
    // word.
    lyrics.setSelection(0, 0, 5);
    EXPECT_EQ(toolbar->rubyLabel()->text(), q("注音："));
}

// 𠮷 takes two UTF-16 units, and offsets count units. Offsets 0 and 1 both fall in 𠮷, 2 is 野, and 3
// is the end of the text, where the general label appears.
TEST_F(ToolbarEditingTest, RubyLabelShowsWholeCharacters)
{
    lyrics.loadLrcText(q("𠮷野"));
    for (const int offset : {0, 1}) {
        lyrics.setSelection(0, 0, offset);
        EXPECT_EQ(toolbar->rubyLabel()->text(), q("𠮷：")) << offset;
    }
    lyrics.setSelection(0, 0, 2);
    EXPECT_EQ(toolbar->rubyLabel()->text(), q("野："));
    lyrics.setSelection(0, 0, 3);
    EXPECT_EQ(toolbar->rubyLabel()->text(), q("ルビ："));
}

// Checks the message builders directly, without a run or a dialog. They use the language that is
// current at the time of the call.
TEST_F(ToolbarEditingTest, EndTexts)
{
    using Outcome = AutoRubyViewContext::Outcome;
    using End = AutoRubyViewContext::End;
    using Cause = AutoRubyViewContext::Cause;
    struct Case {
        // Filled by position: how the run ended, the number of lines without a reading, the reason
        // for those, the error of a failed run and, optionally, a cause. A count of 0 adds no
        // second sentence; with readBack, a fixed explanation stands where the reason would be.
        Outcome outcome;
        const char *ja;
        const char *zh;
    };
    const std::vector<Case> cases = {
        {{End::completed, 0, {}, {}}, "自動ルビ・チェック付加が完了しました。", "已完成自动添加注音与检查点。"},
        {{End::completed, 2, QStringLiteral("HTTP 500"), {}},
         "自動ルビ・チェック付加が完了しました。ただし 2 行はルビを取得できませんでした（HTTP 500）。",
         "已完成自动添加注音与检查点。但有 2 行未能获取注音（HTTP 500）。"},
        {{End::stopped, 0, {}, {}}, "ルビ振りを中止しました。完了済みの内容は保持されます。", "已停止添加注音；已完成的内容将保留。"},
        {{End::stopped, 1, QStringLiteral("x"), {}}, "ルビ振りを中止しました。完了済みの内容は保持されます。ただし 1 行はルビを取得できませんでした（x）。",
         "已停止添加注音；已完成的内容将保留。但有 1 行未能获取注音（x）。"},
        {{End::failed, 0, {}, QStringLiteral("boom")}, "自動ルビ・チェック付加に失敗しました：boom", "自动添加注音与检查点失败：boom"},
        {{End::notConfigured, 0, {}, {}}, "自動ルビの Web サービスが設定されていないため、チェックのみ付加しました（環境変数 CORVANE_FURIGANA_APP_ID）",
         "未配置自动注音网络服务，仅添加了检查点（环境变量 CORVANE_FURIGANA_APP_ID）"},
        {{End::notConfigured, 3, {}, {}, Cause::readBack},
         "自動ルビの Web サービスが設定されていないため、チェックのみ付加しました（環境変数 CORVANE_FURIGANA_APP_ID）"
         "ただし 3 行はルビを取得できませんでした（書き戻すと別の歌詞になります）。",
         "未配置自动注音网络服务，仅添加了检查点（环境变量 CORVANE_FURIGANA_APP_ID）但有 3 行未能获取注音（写回后会变成其他歌词）。"},
        {{End::completed, 4, {}, {}, Cause::readBack},
         "自動ルビ・チェック付加が完了しました。ただし 4 行はルビを取得できませんでした（書き戻すと別の歌詞になります）。",
         "已完成自动添加注音与检查点。但有 4 行未能获取注音（写回后会变成其他歌词）。"},
    };
    for (const Case &c : cases) {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        EXPECT_EQ(ToolbarAutoRubyContext::endText(c.outcome), q(c.ja));
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        EXPECT_EQ(ToolbarAutoRubyContext::endText(c.outcome), q(c.zh));
    }
    using Progress = AutoRubyViewContext::Progress;
    using Stage = AutoRubyViewContext::Stage;
    // The loop ends with Chinese active, which these three checks rely on. The text shows the two
    // counts, 3 and 5, and not the fraction 0.4.
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{0.4, Stage::fetching, 3, 5}), q("正在获取注音…（3/5）"));
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{}), q("准备中…"));
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{1, Stage::updating, 0, 0}), q("正在更新歌词…"));
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{0.4, Stage::fetching, 3, 5}), q("ルビを取得中…（3／5）"));
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{}), q("準備中…"));
    EXPECT_EQ(ToolbarAutoRubyContext::statusText(Progress{1, Stage::updating, 0, 0}), q("歌詞を更新中…"));
}

TEST_F(ToolbarEditingTest, WandNotConfiguredPlacesOnlyCheckPoints)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    // A listening server is set even though no request is expected, so one sent by mistake would
    // be recorded.
    LyricsStateService::furiganaHost = server.baseUrl();
    LyricsStateService::yahooAppId.clear();
    lyrics.loadLrcText(q("今日\n"));
    toolbar->autoRubyButton()->click();
    // There is no event to wait for when nothing should happen, so the loop runs briefly to give a
    // dialog or request the chance to appear.
    task_wait::pump(50);
    EXPECT_EQ(toolbar->autoRubyContext()->dialog(), nullptr);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(lyrics.rawText(), q("[1]今[1]日[10]\n"));
    ASSERT_EQ(snacks().size(), 1u);
    EXPECT_EQ(snacks().back(), q("自動ルビの Web サービスが設定されていないため、チェックのみ付加しました（環境変数 CORVANE_FURIGANA_APP_ID）"));
}

TEST_F(ToolbarEditingTest, WandRunWithItsDialog)
{
    // Each line is 2 + 1498 = 1500 characters. The checks below count on one request per line, so
    // that holding the second answer stops the run at line two.
    const QString line = q("今日") + q("あ").repeated(1498);
    const QByteArray answer = QJsonDocument(QJsonObject{
        {QStringLiteral("result"),
         QJsonObject{{QStringLiteral("word"),
                      QJsonArray{QJsonObject{{QStringLiteral("surface"), q("今日")}, {QStringLiteral("furigana"), q("きょう")}},
                                 QJsonObject{{QStringLiteral("surface"), q("あ").repeated(1498)}}}}}}}).toJson(QJsonDocument::Compact);
    // Each way of asking for a stop only asks: the dialog stays until the run ends.
    const std::vector<std::pair<const char *, std::function<void(AutoRubyProgressDialog *)>>> stops = {
        {"stop button", [](AutoRubyProgressDialog *dialog) { dialog->stopButton()->click(); }},
        {"Escape", [](AutoRubyProgressDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"close button", [](AutoRubyProgressDialog *dialog) { EXPECT_FALSE(dialog->close()); }},
    };
    LyricsStateService::yahooAppId = QStringLiteral("toolbarTestId");
    for (const auto &[name, stop] : stops) {
        SCOPED_TRACE(name);
        LocalHttpServer server;
        ASSERT_TRUE(server.listen());
        LyricsStateService::furiganaHost = server.baseUrl();
        // The first answer comes at once and the second is held. The default would serve a third
        // request, so a run that ignored the stop would fill line three and fail the checks on the
        // count and the text.
        server.enqueue(ScriptedHttpAnswer::json(answer));
        ScriptedHttpAnswer held = ScriptedHttpAnswer::json(answer);
        held.hold = true;
        server.enqueue(held);
        server.setDefaultAnswer(ScriptedHttpAnswer::json(answer));
        lyrics.loadLrcText(line + u'\n' + line + u'\n' + line + u'\n');

        toolbar->autoRubyButton()->click();
        // One held request means that line one is done and line two is in flight, a fixed point at
        // which to inspect the dialog.
        ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
        AutoRubyProgressDialog *dialog = toolbar->autoRubyContext()->dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), q("自動ルビ・チェック付加"));
        EXPECT_EQ(dialog->statusText(), q("ルビを取得中…（2／3）"));
        // The text names the line being worked on, 2 of 3, while the value counts finished lines,
        // 1 of 3. The bar shows that third as 333.
        EXPECT_NEAR(dialog->progressValue(), 1.0 / 3, 1e-9);
        EXPECT_EQ(dialog->progressBar()->value(), 333);
        EXPECT_EQ(dialog->stopButton()->text(), q("中止"));

        // A press during the run does nothing.
        toolbar->autoRubyButton()->click();
        EXPECT_EQ(toolbar->autoRubyContext()->dialog(), dialog);
        stop(dialog);
        EXPECT_TRUE(dialog->isVisible());

        // The stop doesn't discard the request in flight: its answer is still written to line two,
        // and only line three goes without a reading.
        server.release();
        ASSERT_TRUE(task_wait::until([&] { return !lyrics.isAutoRubyRunning(); }, 30000));
        // The dialog goes away separately from the end of the run, so it gets its own wait. The
        // local pointer must not be used after this.
        ASSERT_TRUE(task_wait::until([&] { return toolbar->autoRubyContext()->dialog() == nullptr; }));
        EXPECT_EQ(server.requests().size(), 2);
        const QStringList lines = lyrics.rawText().split(u'\n');
        EXPECT_TRUE(lines[0].startsWith(q("{今日|[2]きょう}")));
        EXPECT_TRUE(lines[1].startsWith(q("{今日|[2]きょう}")));
        EXPECT_TRUE(lines[2].startsWith(q("[1]今[1]日")));
        ASSERT_FALSE(snacks().empty());
        // All three rounds share one window and its history, so only the newest message is
        // compared.
        EXPECT_EQ(snacks().back(), q("ルビ振りを中止しました。完了済みの内容は保持されます。"));
    }
}

// The run belongs to the lyrics service and the dialog to the toolbar. Deleting the toolbar has to
// remove the dialog at once, while the run carries on without them and still writes its result.
TEST_F(ToolbarEditingTest, ToolbarDestroyedDuringARun)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    LyricsStateService::furiganaHost = server.baseUrl();
    LyricsStateService::yahooAppId = QStringLiteral("toolbarTestId");
    ScriptedHttpAnswer held = ScriptedHttpAnswer::json(R"({"result":{"word":[{"surface":"今日","furigana":"きょう"}]}})");
    held.hold = true;
    server.enqueue(held);
    lyrics.loadLrcText(q("今日\n"));
    toolbar->autoRubyButton()->click();
    ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
    // A QPointer turns null when its object is deleted, so the check after the delete never
    // touches a dead dialog.
    QPointer<AutoRubyProgressDialog> dialog = toolbar->autoRubyContext()->dialog();
    ASSERT_TRUE(dialog);
    // Deleting a child also removes it from its parent, so the window won't delete it a second
    // time in TearDown.
    delete toolbar;
    toolbar = nullptr;
    EXPECT_FALSE(dialog);
    server.release();
    ASSERT_TRUE(task_wait::until([&] { return !lyrics.isAutoRubyRunning(); }, 30000));
    EXPECT_EQ(lyrics.rawText(), q("{今日|[2]きょう}[10]\n"));
}
