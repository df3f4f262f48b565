/*
 * Exercises the colour preset library against a Markdown table in a temporary documents folder.
 * Most tests drive the service through its asynchronous calls, with wait giving back the result or
 * the error, and then compare the presets in memory with the file on disk. A second service
 * instance is used where the test must prove what was really stored. The table reader and writer
 * are also called directly, without any file. The hook that interrupts a write is static, so it
 * outlives a single service and has to be cleared after use.
 */
#include "services/library/color_preset_library_service.h"
#include "services/service_errors.h"

#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using task_wait::wait;

// Compared character for character with what the service writes, so a change to the written header
// or its line ends has to be made here too.
const QString kHeader = QStringLiteral("| プリセット名 | 歌唱済み文字色 | 歌唱済み縁取り色 | 歌唱済み飾り色 | 未歌唱文字色 | 未歌唱縁取り色 | 未歌唱飾り色 |\n"
                                       "| --- | --- | --- | --- | --- | --- | --- |\n");

ColorPresetAsset preset(const QString &name, quint32 color = 0xFF112233u)
{
    // One opaque or translucent value fills all six colour slots, so a test can check any slot to
    // tell two presets apart.
    const ColorPresetValue v = ColorPresetValue::solid(color);
    return ColorPresetAsset(name, v, v, v, v, v, v);
}

QString readFile(const QString &path)
{
    QFile file(path);
    // The marker differs from real table text, so a missing file shows up in a comparison instead
    // of passing for an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed assertion leaves only this helper, not the calling test. The folder must exist
    // already, as opening a file does not create it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList names(const QList<ColorPresetAsset> &presets)
{
    QStringList result;
    for (const ColorPresetAsset &p : presets)
        result << p.name();
    return result;
}

class ColorPresetLibraryTest : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so a throwing hook cannot leak into the next test.
    void TearDown() override { ColorPresetLibraryService::setBeforeReplaceHookForTesting({}); }

    QString tablePath() const { return folders.documents() + QStringLiteral("/corvane/color_presets.md"); }

    // Declared before the library so that the folders are set up first and torn down last.
    TempFolders folders;
    ColorPresetLibraryService library;
};

TEST_F(ColorPresetLibraryTest, MissingFileIsCreatedEmpty)
{
    EXPECT_EQ(wait(library.getFilePath()), tablePath());
    wait(library.load());
    EXPECT_TRUE(library.presets().isEmpty());
    EXPECT_EQ(readFile(tablePath()), kHeader);
    // The file holds the header, yet the Markdown of a library without presets reads as an empty
    // string.
    EXPECT_EQ(wait(library.readMarkdown()), QString());
}

TEST_F(ColorPresetLibraryTest, ReadsTheTableRules)
{
    // Alto, Bass, alto and ALTO are the rows that count. The others each break one rule: a colour
    // of five digits, blanks around the slash, one cell too many, an empty name, no cells at all,
    // or a header title used as a name, even with a blank inside it. Bass shows that the outer
    // bars are optional, and the line ends are mixed on purpose.
    const QString text = QStringLiteral(
        "| 预设名称 | a | b | c | d | e | f |\n"
        "|:---|---:|:---:|---|---|---|---|\r\n"
        "| Alto | #ff0000 | #000000/#FFFFFF | #123456 | #abcdef | #000000 | #FFFFFF |\r\n"
        "| Five | #fffff | #000000 | #000000 | #000000 | #000000 | #000000 |\n"
        "| Blanks | #000000 / #FFFFFF | #000000 | #000000 | #000000 | #000000 | #000000 |\n"
        "| Eight | #000000 | #000000 | #000000 | #000000 | #000000 | #000000 | #000000 |\n"
        "|  | #000000 | #000000 | #000000 | #000000 | #000000 | #000000 |\n"
        "no row at all\n"
        "Bass | #010101 | #020202 | #030303 | #040404 | #050505 | #060606\n"
        "|  alto  | #00ff00 | #00ff00 | #00ff00 | #00ff00 | #00ff00 | #00ff00 |\n"
        "| ALTO | #0000ff | #0000ff | #0000ff | #0000ff | #0000ff | #0000ff |\n"
        "| プリセット 名 | #000000 | #000000 | #000000 | #000000 | #000000 | #000000 |\n");
    const QList<ColorPresetAsset> presets = ColorPresetLibraryService::readTable(text);
    // Two rows named alto and ALTO keep one preset at the first row's place,
    // with the last row's name and colours.
    ASSERT_EQ(names(presets), (QStringList{QStringLiteral("ALTO"), QStringLiteral("Bass")}));
    EXPECT_EQ(presets[0].sungTextColor(), ColorPresetValue::solid(0xFF0000FFu));
    EXPECT_EQ(presets[1].unsungDecorationColor(), ColorPresetValue::solid(0xFF060606u));

    // Read on its own, because in the table above the later rows replace Alto's colours. A slash
    // separates the two colours of one value, and writing turns the hex digits into capitals.
    const QList<ColorPresetAsset> alto = ColorPresetLibraryService::readTable(
        QStringLiteral("| Alto | #ff0000 | #000000/#FFFFFF | #123456 | #abcdef | #000000 | #FFFFFF |"));
    ASSERT_EQ(alto.size(), 1);
    EXPECT_EQ(alto[0].sungOutlineColor(), ColorPresetValue(0xFF000000u, 0xFFFFFFFFu, true));
    EXPECT_EQ(ColorPresetLibraryService::writeTable(alto),
              kHeader + QStringLiteral("| Alto | #FF0000 | #000000/#FFFFFF | #123456 | #ABCDEF | #000000 | #FFFFFF |\n"));
}

TEST_F(ColorPresetLibraryTest, SaveValidatesAndReplacesInPlace)
{
    wait(library.load());
    wait(library.save(preset(QStringLiteral(" Alto "))));
    wait(library.save(preset(QStringLiteral("Bass"))));
    // Matches the first preset despite the different case and the blanks around that name, so it
    // takes over the first place instead of being appended.
    const ColorPresetAsset stored = wait(library.save(preset(QStringLiteral("ALTO"), 0x80FEDCBAu)));
    EXPECT_EQ(stored.name(), QStringLiteral("ALTO"));
    EXPECT_EQ(names(library.presets()), (QStringList{QStringLiteral("ALTO"), QStringLiteral("Bass")}));

    // A bar would split the cell and a line break would end the row. The header titles are refused
    // in both languages because a row with such a name would be taken for a header when read back.
    const std::pair<QString, const char *> refused[] = {
        {QStringLiteral("a|b"), "invalid"}, {QStringLiteral("   "), "empty"}, {QStringLiteral("a\nb"), "invalid"},
        {QStringLiteral(" プリセット 名 "), "invalid"}, {QStringLiteral("预设名称"), "invalid"},
    };
    for (const auto &[name, code] : refused) {
        try {
            wait(library.save(preset(name)));
            ADD_FAILURE() << name.toStdString();
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(code));
            EXPECT_EQ(error.textForm(), QStringLiteral("Invalid argument(s): ") + QString::fromLatin1(code));
        }
        EXPECT_EQ(ColorPresetLibraryService::validateName(name), QString::fromLatin1(code));
    }
    // Only the whole title is reserved; a longer name that begins with it is fine.
    EXPECT_EQ(ColorPresetLibraryService::validateName(QStringLiteral("プリセット名A")), std::nullopt);

    // Saved with alpha 0x80, read back opaque.
    ColorPresetLibraryService reloaded;
    wait(reloaded.load());
    ASSERT_EQ(reloaded.presets().size(), 2);
    // The table stores six hex digits per colour, so 0x80FEDCBA is written as #FEDCBA and comes
    // back as 0xFFFEDCBA.
    EXPECT_EQ(reloaded.presets()[0].sungTextColor().color0(), 0xFFFEDCBAu);
    EXPECT_EQ(wait(reloaded.readMarkdown()), readFile(tablePath()));
}

TEST_F(ColorPresetLibraryTest, RejectedBatchChangesNothing)
{
    wait(library.load());
    wait(library.save(preset(QStringLiteral("Alto"))));
    const QString before = readFile(tablePath());
    // The invalid name stands between two valid ones, so saving one by one would leave Bass
    // behind.
    EXPECT_THROW(wait(library.saveAll({preset(QStringLiteral("Bass")), preset(QStringLiteral("x|y")), preset(QStringLiteral("Tenor"))})), ArgumentError);
    EXPECT_EQ(names(library.presets()), QStringList{QStringLiteral("Alto")});
    EXPECT_EQ(readFile(tablePath()), before);

    // A valid batch trims names and replaces by name: alto keeps Alto's place and Bass is
    // appended.
    wait(library.saveAll({preset(QStringLiteral(" Bass ")), preset(QStringLiteral("alto"), 0xFF445566u)}));
    EXPECT_EQ(names(library.presets()), (QStringList{QStringLiteral("alto"), QStringLiteral("Bass")}));
}

TEST_F(ColorPresetLibraryTest, InterruptedWriteKeepsTheTable)
{
    wait(library.load());
    wait(library.save(preset(QStringLiteral("Alto"))));
    const QString before = readFile(tablePath());

    // The hook runs before the new table takes the old one's place, so throwing here stands for a
    // failure at the last moment.
    ColorPresetLibraryService::setBeforeReplaceHookForTesting([] { throw FileSystemError(QStringLiteral("disk gone")); });
    EXPECT_THROW(wait(library.save(preset(QStringLiteral("Bass")))), FileSystemError);
    ColorPresetLibraryService::setBeforeReplaceHookForTesting({});
    // The table is the old one, whole; the next load reads it.
    EXPECT_EQ(readFile(tablePath()), before);
    // A fresh instance has nothing in memory, so its presets can come only from the disk.
    ColorPresetLibraryService next;
    wait(next.load());
    EXPECT_EQ(names(next.presets()), QStringList{QStringLiteral("Alto")});
}

TEST_F(ColorPresetLibraryTest, LoadRecoversFromALeftOverTmp)
{
    const QString folder = folders.documents() + QStringLiteral("/corvane");
    // No load has run yet to create the folder, and writeFile needs it.
    QDir().mkpath(folder);
    const QByteArray table = (kHeader + QStringLiteral("| Alto | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 |\n")).toUtf8();
    writeFile(tablePath() + QStringLiteral(".tmp"), table);

    // With only the temporary file present, load moves its content into place unchanged and leaves
    // no second copy.
    wait(library.load());
    EXPECT_EQ(names(library.presets()), QStringList{QStringLiteral("Alto")});
    EXPECT_EQ(readFile(tablePath()).toUtf8(), table);
    EXPECT_FALSE(QFile::exists(tablePath() + QStringLiteral(".tmp")));
}

TEST_F(ColorPresetLibraryTest, InvalidUtf8FailsAndKeepsThePresets)
{
    wait(library.load());
    wait(library.save(preset(QStringLiteral("Alto"))));
    // The bytes 0xFF and 0xFE never occur in UTF-8, so the load fails while decoding and the
    // presets loaded before stay.
    writeFile(tablePath(), QByteArray("| \xff\xfe | #000000 |\n"));
    EXPECT_THROW(wait(library.load()), FormatError);
    EXPECT_EQ(names(library.presets()), QStringList{QStringLiteral("Alto")});
}

// A table that cannot be read is never written over by a save: save and
// saveAll read it first and fail with the reader's error.
TEST_F(ColorPresetLibraryTest, SavesLoadFirstAndKeepAnUnreadableTable)
{
    const QString folder = folders.documents() + QStringLiteral("/corvane");
    QDir().mkpath(folder);
    // A good row stands before the bad byte, so a save that wrote only its own preset would
    // visibly lose Alto.
    const QByteArray bad = (kHeader + QStringLiteral("| Alto | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 |\n")).toUtf8() + "| \xff |\n";
    writeFile(tablePath(), bad);
    EXPECT_THROW(wait(library.load()), FormatError);
    ASSERT_TRUE(library.presets().isEmpty());

    EXPECT_THROW(wait(library.save(preset(QStringLiteral("Bass")))), FormatError);
    EXPECT_THROW(wait(library.saveAll({preset(QStringLiteral("Bass"))})), FormatError);
    // Compared as raw bytes, since readFile decodes UTF-8 and would replace the invalid byte.
    QFile file(tablePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bad);

    // Once the table is readable again, a save keeps what it holds.
    writeFile(tablePath(), (kHeader + QStringLiteral("| Alto | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 | #FF0000 |\n")).toUtf8());
    // No load is called here: Alto is in the result because save reads the table first.
    wait(library.save(preset(QStringLiteral("Bass"))));
    EXPECT_EQ(names(library.presets()), (QStringList{QStringLiteral("Alto"), QStringLiteral("Bass")}));
}

TEST_F(ColorPresetLibraryTest, ImportAndExport)
{
    wait(library.load());
    wait(library.save(preset(QStringLiteral("Alto"))));
    const QString pasted = kHeader + QStringLiteral("| Bass | #010101 | #010101 | #010101 | #010101 | #010101 | #010101 |\n"
                                                    "| alto | #020202 | #020202 | #020202 | #020202 | #020202 | #020202 |\n"
                                                    "| Bass | #030303 | #030303 | #030303 | #030303 | #030303 | #030303 |\n");
    // Three rows give two presets, as the later Bass row wins over the earlier one. The count
    // includes alto, which replaces a stored preset.
    EXPECT_EQ(wait(library.importMarkdown(pasted)), 2);
    EXPECT_EQ(names(library.presets()), (QStringList{QStringLiteral("alto"), QStringLiteral("Bass")}));
    EXPECT_EQ(library.presets()[1].sungTextColor().color0(), 0xFF030303u);

    library.setActivePresets({preset(QStringLiteral("BASS"), 0xFF0A0B0Cu), preset(QStringLiteral("Tenor"))});
    // Active presets are laid over the stored ones by name, ignoring case: BASS takes the place of
    // Bass, and Tenor, which is not stored, goes to the end.
    EXPECT_EQ(names(library.exportablePresets()), (QStringList{QStringLiteral("alto"), QStringLiteral("BASS"), QStringLiteral("Tenor")}));
    const QString exported = wait(library.exportMarkdown());
    EXPECT_EQ(names(ColorPresetLibraryService::readTable(exported)), names(library.exportablePresets()));
    EXPECT_TRUE(exported.contains(QStringLiteral("| BASS | #0A0B0C |")));
}

TEST_F(ColorPresetLibraryTest, ActivePresetsNotifyOnlyOnChange)
{
    QSignalSpy spy(&library, &ColorPresetLibraryService::changed);
    // The third name is invalid and is dropped from the active list without an error.
    const QList<ColorPresetAsset> singers{preset(QStringLiteral("Alto")), preset(QStringLiteral("Bass")), preset(QStringLiteral("a|b"))};
    library.setActivePresets(singers);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(names(library.activePresets()), (QStringList{QStringLiteral("Alto"), QStringLiteral("Bass")}));

    library.setActivePresets(singers);
    EXPECT_EQ(spy.count(), 1);
    // Alpha is not compared.
    library.setActivePresets({preset(QStringLiteral("Alto"), 0x00112233u), preset(QStringLiteral("Bass"))});
    EXPECT_EQ(spy.count(), 1);
    // The same presets in another order count as a change.
    library.setActivePresets({preset(QStringLiteral("Bass")), preset(QStringLiteral("Alto"))});
    EXPECT_EQ(spy.count(), 2);
    // Names are compared untrimmed here, so a trailing blank is enough to notify.
    library.setActivePresets({preset(QStringLiteral("Bass ")), preset(QStringLiteral("Alto"))});
    EXPECT_EQ(spy.count(), 3);
}

} // namespace
