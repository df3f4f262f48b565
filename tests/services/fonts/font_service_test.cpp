/*
 * Runs FontService over real and hand-built font files and checks what reaches the disk, memory
 * and Qt's font database. The service tests create a TempFolders before the service, wait for each
 * task with task_wait::wait, and then list the sandbox folder, where a successful preparation
 * leaves one font file and a failed one leaves the previous file as it was. Outside readers
 * confirm the results: fontTools checks names and checksums, and ffmpeg's log shows which face
 * libass picks. The screen face tests follow a second path, where a renamed copy of a face goes
 * into a folder of this process, is registered with Qt, and is later removed or swept.
 */
#include "services/fonts/font_service.h"

#include "open_type_test_fonts.h"
#include "services/fonts/open_type_family_name.h"
#include "services/service_errors.h"
#include "support/ass_test_fonts.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSysInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Forms the path without asking the service, so a test can look at the folder before the service
// has made it. Nothing is created here.
QString sandbox(const TempFolders &folders)
{
    return folders.documents() + QStringLiteral("/ondri_fonts_sandbox");
}

// Lists plain files only, sorted by name. Sub-folders are left out, which the tests rely on when a
// folder is meant to survive or stands where a font file would go. A missing folder gives an empty
// list.
QStringList sandboxFiles(const TempFolders &folders)
{
    return QDir(sandbox(folders)).entryList(QDir::Files, QDir::Name);
}

// The parent folder must exist, as opening a file does not create it. A failed assertion returns
// from this helper alone, so the calling test runs on. The file is closed on return, so its bytes
// are there for the next reader.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs a fontTools script with Debian's interpreter, which has the package.
bool runPython(const QString &script, const QStringList &args)
{
    QProcess process;
    // With "-c" the script's sys.argv[0] is "-c" itself, so the first entry of args arrives as
    // sys.argv[1].
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    // An interpreter that does not start, runs longer than a minute, crashes or ends on a Python
    // exception gives false. A failed assert in a script therefore reaches the test as a plain
    // false.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(FontService, SandboxFolderIsCreatedWhenAsked)
{
    TempFolders folders;
    // Without this check the last line would also pass for a folder that existed beforehand.
    ASSERT_FALSE(QDir(sandbox(folders)).exists());
    FontService service;
    EXPECT_EQ(task_wait::wait(service.getSandboxFontsDir()), QDir::toNativeSeparators(sandbox(folders)));
    EXPECT_TRUE(QDir(sandbox(folders)).exists());
}

// Preparing ignores the face index when no path is given: index 3 still writes the built-in font.
// Loading does not ignore it: index 0 works and index 1 is refused.
TEST(FontService, BuiltInFontIsPreparedAsFaceZero)
{
    TempFolders folders;
    FontService service;
    // The old font file has to go when a new one is prepared, while a sub-folder has to stay.
    QDir().mkpath(sandbox(folders) + QStringLiteral("/keep"));
    writeFile(sandbox(folders) + QStringLiteral("/old.ttf"), "x");
    task_wait::wait(service.prepareFontForRendering(3, std::nullopt));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"Kosugi Maru.ttf"}));
    EXPECT_TRUE(QDir(sandbox(folders) + QStringLiteral("/keep")).exists());
    const OpenTypeFontFile written = OpenTypeFontFile::parse(AssTestFonts::readAll(sandbox(folders) + "/Kosugi Maru.ttf"));
    // An assertion that ends the test, because the next line indexes the first face.
    ASSERT_EQ(written.faces.size(), 1);
    EXPECT_EQ(written.faces[0].info.familyName, "Kosugi Maru");

    const OpenTypeFontFace face = task_wait::wait(service.loadSelectedFace(0, std::nullopt));
    EXPECT_EQ(face.info.assFontName(), "Kosugi Maru");
    try {
        task_wait::wait(service.loadSelectedFace(1, std::nullopt));
        FAIL() << "face index 1 of the built-in font loaded";
    } catch (const OpenTypeFontException &e) {
        EXPECT_EQ(e.message, QStringLiteral("フォントフェイス番号が不正です：1"));
    }
}

// Each failing call is followed by a look at the folder: the font prepared before must still be
// there, so the service may clear the folder only once the new font is known to be usable.
TEST(FontService, MissingFileFailsAndLeavesThePreparedFont)
{
    TempFolders folders;
    FontService service;
    const QString path = folders.documents() + QStringLiteral("/gone.ttf");
    // A copy in the test's own folder, because the file is deleted below while the installed font
    // has to stay.
    QFile::copy(AssTestFonts::dejaVuSans(), path);
    task_wait::wait(service.prepareFontForRendering(0, path));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"DejaVu Sans.ttf"}));
    QFile::remove(path);
    try {
        task_wait::wait(service.prepareFontForRendering(0, path));
        FAIL() << "a deleted font was prepared";
    } catch (const PlainError &e) {
        // The two forms differ by a prefix: message() is the bare text, textForm() puts
        // "Exception: " before it.
        EXPECT_EQ(e.message(), QStringLiteral("フォントファイルが見つかりません：") + path);
        EXPECT_EQ(e.textForm(), QStringLiteral("Exception: フォントファイルが見つかりません：") + path);
    }
    EXPECT_EQ(sandboxFiles(folders), QStringList({"DejaVu Sans.ttf"}));
    EXPECT_THROW(task_wait::wait(service.inspectFontFile(path)), PlainError);
    EXPECT_THROW(task_wait::wait(service.loadStandaloneFaceBytes(0, path)), PlainError);
    // A face index out of range also leaves the folder alone.
    EXPECT_THROW(task_wait::wait(service.prepareFontForRendering(1, AssTestFonts::dejaVuSans())),
                 OpenTypeFontException);
    EXPECT_EQ(sandboxFiles(folders), QStringList({"DejaVu Sans.ttf"}));
    // The failures must not block later work: the same service object still prepares the built-in
    // font and replaces the old file.
    task_wait::wait(service.prepareFontForRendering(0, std::nullopt));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"Kosugi Maru.ttf"}));
}

TEST(FontService, FailedPreparationLeavesThePreparedFont)
{
    TempFolders folders;
    FontService service;
    // A font the reader opens but cannot copy: its head record claims 4 bytes.
    QByteArray shortHead = AssTestFonts::readAll(AssTestFonts::dejaVuSans());
    // The table count is a big-endian 16-bit number at bytes 4 and 5. The casts matter where char
    // is signed: a byte of 0x80 or more would otherwise widen to a negative number and spoil the
    // result.
    const int numTables = (std::uint8_t(shortHead[4]) << 8) | std::uint8_t(shortHead[5]);
    for (int i = 0; i < numTables; ++i) {
        // Table records of 16 bytes follow a 12-byte header. Record 2, for example, starts at 12 +
        // 16 * 2 = 44.
        const qsizetype record = 12 + 16 * qsizetype(i);
        // A record holds tag, checksum, offset and length, four bytes each, so the length stands
        // at record + 12. The replacement is given its size of 4 explicitly, since it begins with
        // zero bytes and would otherwise be taken as empty.
        if (shortHead.mid(record, 4) == "head")
            shortHead.replace(record + 12, 4, QByteArray("\0\0\0\4", 4));
    }
    const QString shortHeadPath = folders.documents() + QStringLiteral("/short-head.ttf");
    writeFile(shortHeadPath, shortHead);

    struct Case {
        const char *what;
        std::function<void()> prepare;
    };
    // The lambdas hold folders, service and shortHeadPath by reference and run in the loop below,
    // while all three are still alive.
    const std::vector<Case> cases = {
        {"the standalone copy fails", [&] { task_wait::wait(service.prepareFontForRendering(0, shortHeadPath)); }},
        {"the file cannot be written (a folder holds its name)",
         [&] {
             // A folder with the font's file name makes opening that file for writing fail.
             // sandboxFiles() does not list it, so the expected list stays the same for both
             // cases.
             QDir().mkpath(sandbox(folders) + QStringLiteral("/DejaVu Sans.ttf"));
             task_wait::wait(service.prepareFontForRendering(0, AssTestFonts::dejaVuSans()));
         }},
    };
    for (const Case &c : cases) {
        // Sets the starting state anew for each case, so that neither depends on what the one
        // before it left.
        task_wait::wait(service.prepareFontForRendering(0, std::nullopt));
        const QByteArray prepared = AssTestFonts::readAll(sandbox(folders) + QStringLiteral("/Kosugi Maru.ttf"));
        ASSERT_FALSE(prepared.isEmpty());
        // Accepts any exception type, as this test is about the state of the folder after a
        // failure and not about how the failure is reported.
        EXPECT_ANY_THROW(c.prepare()) << c.what;
        EXPECT_EQ(sandboxFiles(folders), QStringList({"Kosugi Maru.ttf"})) << c.what;
        // The file name alone would not reveal a file that was truncated or rewritten in place, so
        // the bytes are compared too.
        EXPECT_EQ(AssTestFonts::readAll(sandbox(folders) + QStringLiteral("/Kosugi Maru.ttf")), prepared) << c.what;
    }
    // Preparing the same face again replaces its file; the next face replaces it.
    QDir(sandbox(folders) + QStringLiteral("/DejaVu Sans.ttf")).removeRecursively();
    task_wait::wait(service.prepareFontForRendering(0, std::nullopt));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"Kosugi Maru.ttf"}));
    task_wait::wait(service.prepareFontForRendering(0, AssTestFonts::dejaVuSans()));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"DejaVu Sans.ttf"}));
}

// Whether the file at the path is mapped into this process.
bool isMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The kernel lists resolved paths, so a temporary folder reached through a symbolic link would
    // not match as written. The file must still exist, because canonicalFilePath() is empty for a
    // missing one.
    const QByteArray canonical = QFileInfo(path).canonicalFilePath().toUtf8();
    // The path is the last field of a line. Asking for a space before it makes the whole field
    // match: "/a/tmp/pair.ttc" does not pass for "/tmp/pair.ttc".
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.endsWith(" " + canonical))
            return true;
    return false;
}

TEST(FontService, FacesReadTheMappedFileAndKeepItAlive)
{
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        GTEST_SKIP() << "no /proc/self/maps to see the mapping";
    TempFolders folders;
    // A path of its own, so that a mapping of the installed font made elsewhere in the process
    // cannot be mistaken for this one.
    const QString path = folders.documents() + QStringLiteral("/pair.ttc");
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkBold(), path));
    // Read from the installed file, not from the copy, so the reference face cannot be what keeps
    // the copy mapped.
    const OpenTypeFontFace reference = AssTestFonts::loadFace(AssTestFonts::notoSansCjkBold(), 1);
    {
        // This block bounds the lifetime of the service and of both faces. The check after it
        // expects the mapping to be gone once they are destroyed.
        FontService service;
        // Only a copy of one face outlives the file object and the service.
        const OpenTypeFontFace face = [&] {
            // The file object dies when the lambda returns, leaving the returned face as the sole
            // result of the inspection.
            const OpenTypeFontFile file = task_wait::wait(service.inspectFontFile(path));
            return file.faceAt(1);
        }();
        EXPECT_TRUE(isMapped(path));
        EXPECT_EQ(face.info.fullName, reference.info.fullName);
        // Metrics are looked up after the file object has gone, so these reads need the font data
        // to be still reachable through the face.
        for (const char32_t cp : {U'A', U'あ', U'漢'}) {
            EXPECT_EQ(face.metricsForCodePoint(cp).xMin, reference.metricsForCodePoint(cp).xMin);
            EXPECT_EQ(face.metricsForCodePoint(cp).xMax, reference.metricsForCodePoint(cp).xMax);
        }
        const OpenTypeFontFace loaded = task_wait::wait(service.loadSelectedFace(1, path));
        // Rebuilding the whole font compares far more of the face than three glyphs could.
        EXPECT_EQ(loaded.buildStandaloneFont(), reference.buildStandaloneFont());
    }
    EXPECT_FALSE(isMapped(path));
}

// The prepared file is named after the chosen face and its outlines, not after the source: face 1
// of "pair.ttc" becomes "DejaVu Sans Bold.ttf", while a CFF face of another collection gets
// ".otf".
TEST(FontService, ExtensionsFollowTheOutlines)
{
    TempFolders folders;
    FontService service;
    // A collection of two TrueType faces, built from DejaVu fonts.
    const QString ttc = folders.documents() + QStringLiteral("/pair.ttc");
    ASSERT_TRUE(runPython(QStringLiteral("import sys\n"
                                         "from fontTools.ttLib import TTFont\n"
                                         "from fontTools.ttLib.ttCollection import TTCollection\n"
                                         "c = TTCollection()\n"
                                         "c.fonts = [TTFont(sys.argv[1]), TTFont(sys.argv[2])]\n"
                                         "c.save(sys.argv[3])\n"),
                          {AssTestFonts::dejaVuSans(),
                           QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), ttc}));
    const OpenTypeFontFile file = task_wait::wait(service.inspectFontFile(ttc));
    ASSERT_EQ(file.faces.size(), 2);
    task_wait::wait(service.prepareFontForRendering(1, ttc));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"DejaVu Sans Bold.ttf"}));
    task_wait::wait(service.prepareFontForRendering(0, AssTestFonts::notoSansCjkBold()));
    EXPECT_EQ(sandboxFiles(folders), QStringList({"Noto Sans CJK JP Bold.otf"}));
    const QByteArray standalone = task_wait::wait(service.loadStandaloneFaceBytes(2, AssTestFonts::notoSansCjkBold()));
    // The bytes taken from a collection must parse as a font of their own with one face, and that
    // face must be the one asked for by index.
    const OpenTypeFontFile single = OpenTypeFontFile::parse(standalone);
    ASSERT_EQ(single.faces.size(), 1);
    EXPECT_EQ(single.faces[0].info.fullName, "Noto Sans CJK SC Bold");
}

// Forbidden and control characters each become "_", so seven of them give seven underscores. A
// reserved device name is judged by the part before the first dot, whatever its case, and gets its
// "_" there: "Aux.backup" becomes "Aux_.backup", but "x.CON" stays. Replacement comes first, so
// "Prn:1" turns into "Prn_1" and needs nothing more. "COM0" and "CONSOLE" are not reserved.
TEST(FontService, FileNamesNeverFailOnTheName)
{
    const QByteArray dejaVu = AssTestFonts::readAll(AssTestFonts::dejaVuSans());
    // DejaVu Sans' subfamily is "Book", so its subtitle name is the full name.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("A/B:C"), QStringLiteral("A_B_C.ttf")},
        {QStringLiteral("<>\"\\|?*x"), QStringLiteral("_______x.ttf")},
        {QStringLiteral("a\tb\u0001c\u001Fd"), QStringLiteral("a_b_c_d.ttf")},
        {QStringLiteral("CON"), QStringLiteral("CON_.ttf")},
        {QStringLiteral("nul"), QStringLiteral("nul_.ttf")},
        {QStringLiteral("Aux.backup"), QStringLiteral("Aux_.backup.ttf")},
        {QStringLiteral("con.a.b"), QStringLiteral("con_.a.b.ttf")},
        {QStringLiteral("x.CON"), QStringLiteral("x.CON.ttf")},
        {QStringLiteral("COM7"), QStringLiteral("COM7_.ttf")},
        {QStringLiteral("lpt1.x"), QStringLiteral("lpt1_.x.ttf")},
        {QStringLiteral("Prn:1"), QStringLiteral("Prn_1.ttf")},
        {QStringLiteral("COM0"), QStringLiteral("COM0.ttf")},
        {QStringLiteral("CONSOLE"), QStringLiteral("CONSOLE.ttf")},
    };
    TempFolders folders;
    FontService service;
    for (const auto &[name, fileName] : cases) {
        const OpenTypeFontFile file = OpenTypeFontFile::parse(renameSfntFamily(dejaVu, name));
        // Checks the name computation by itself; the preparation below then shows that the same
        // name really works on disk.
        EXPECT_EQ(FontService::renderFontFileName(file.faces[0]), fileName) << name.toStdString();
        const QString path = folders.documents() + QStringLiteral("/renamed.ttf");
        // The path is used again in each round. Removing the file first makes writeFile() create a
        // new one instead of truncating the old, which a face from the last round might still have
        // mapped.
        QFile::remove(path);
        writeFile(path, renameSfntFamily(dejaVu, name));
        task_wait::wait(service.prepareFontForRendering(0, path));
        EXPECT_EQ(sandboxFiles(folders), QStringList({fileName}));
    }
}

TEST(OpenTypeFamilyName, RenamedFaceKeepsOtherNamesAndChecksums)
{
    const OpenTypeFontFace bold = AssTestFonts::loadFace(AssTestFonts::notoSansCjkBold(), 0);
    // Family and full name both become the given text, while the subfamily stays "Bold".
    const QByteArray renamed = buildStandaloneFontWithFamily(bold, QStringLiteral("Noto Sans CJK JP Bold"));
    const OpenTypeFontFile file = OpenTypeFontFile::parse(renamed);
    ASSERT_EQ(file.faces.size(), 1);
    EXPECT_EQ(file.faces[0].info.familyName, "Noto Sans CJK JP Bold");
    EXPECT_EQ(file.faces[0].info.fullName, "Noto Sans CJK JP Bold");
    EXPECT_EQ(file.faces[0].info.subfamilyName, "Bold");
    EXPECT_EQ(file.faces[0].standaloneExtension(), ".otf");
    // The glyphs are untouched.
    EXPECT_EQ(file.faces[0].metricsForCodePoint(0x3042).xMax, bold.metricsForCodePoint(0x3042).xMax);

    // Independently (fontTools): the table checksums and the file checksum hold, the PostScript
    // name stays, no typographic names remain.
    TempFolders folders;
    const QString path = folders.temp() + QStringLiteral("/renamed.otf");
    // writeFile() does not create folders, so the temporary folder is made sure of first.
    QDir().mkpath(folders.temp());
    writeFile(path, renamed);
    // csum pads to a multiple of four (5 bytes get 3 more) and adds big-endian 32-bit words. Over
    // the whole file the sum must be the constant OpenType prescribes. "head" is skipped in the
    // loop because its recorded checksum is taken with its adjustment field as zero, so its bytes
    // as stored do not add up to it.
    EXPECT_TRUE(runPython(QStringLiteral(
                              "import sys, struct\n"
                              "from fontTools.ttLib import TTFont\n"
                              "data = open(sys.argv[1], 'rb').read()\n"
                              "def csum(b):\n"
                              "    b = b + bytes(-len(b) % 4)\n"
                              "    return sum(struct.unpack('>%dI' % (len(b) // 4), b)) & 0xFFFFFFFF\n"
                              "assert csum(data) == 0xB1B0AFBA\n"
                              "f = TTFont(sys.argv[1], lazy=True)\n"
                              "for tag, entry in f.reader.tables.items():\n"
                              "    if tag != 'head':\n"
                              "        assert csum(data[entry.offset:entry.offset + entry.length]) == entry.checkSum, tag\n"
                              "n = f['name']\n"
                              "assert n.getDebugName(1) == 'Noto Sans CJK JP Bold', n.getDebugName(1)\n"
                              "assert n.getDebugName(4) == 'Noto Sans CJK JP Bold'\n"
                              "assert n.getDebugName(6) == 'NotoSansCJKjp-Bold'\n"
                              "assert n.getDebugName(16) is None and n.getDebugName(17) is None\n"
                              "assert all(r.nameID not in (1, 4) or r.toUnicode() == 'Noto Sans CJK JP Bold' for r in n.names)\n"),
                          {path}));
}

// What ffmpeg's ass filter logs about fonts for one line of text in the given font name.
QStringList fontLog(const QString &fontsDir, const QString &fontName, const QString &text)
{
    QTemporaryDir dir;
    const QString assPath = dir.filePath(QStringLiteral("select.ass"));
    QFile file(assPath);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside the font name would not
    // be replaced. The style has Bold set to 0, which is why the caller looks for a request of
    // weight 400.
    file.write(QStringLiteral("[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 180\n\n[V4+ Styles]\n"
                              "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                              "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                              "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                              "Style: S,%1,40,&H00FFFFFF&,&H00FFFFFF,&H00000000&,&H80000000,0,0,0,0,100,100,0,0,1,0,0,"
                              "5,0,0,0,1\n\n[Events]\n"
                              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                              "Dialogue: 0,0:00:00.00,0:00:01.00,S,,0,0,0,,%2\n")
                   .arg(fontName, text)
                   .toUtf8());
    // Closing flushes the script to disk before ffmpeg opens it.
    file.close();
    QProcess process;
    // Lets the filter argument name the script as plain "select.ass", without a full path that
    // might need escaping in filter syntax.
    process.setWorkingDirectory(dir.path());
    // ffmpeg logs to standard error, while readAll() below reads standard output; merging brings
    // the log there.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // One frame of a black source is enough to make libass choose its fonts. The picture is
    // discarded, and the verbose level brings out the font lines.
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("verbose"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=black:s=320x180:d=0.5"),
                   QStringLiteral("-vf"), QStringLiteral("ass=select.ass:fontsdir=") + fontsDir,
                   QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"),
                   QStringLiteral("-")});
    // The result is not checked here. If ffmpeg cannot start, the list stays empty and the
    // caller's searches in it fail.
    process.waitForFinished(60000);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAll()).split(u'\n')) {
        // The build configuration line is dropped, as its options can contain "font" too.
        // section() cuts the "[...] " prefix that ffmpeg puts before filter messages; a line
        // without one is kept as an empty string.
        if (line.contains(QLatin1String("font")) && !line.contains(QLatin1String("configuration:")))
            lines.append(line.section(QStringLiteral("] "), 1));
    }
    return lines;
}

TEST(FontService, LibassFindsThePreparedFaceByItsSubtitleName)
{
    TempFolders folders;
    FontService service;
    const std::tuple<std::optional<QString>, QString, QString> cases[] = {
        // CFF, bold, named in subtitles by its full name.
        {AssTestFonts::notoSansCjkBold(), QStringLiteral("Noto Sans CJK JP Bold.otf"), QStringLiteral("あいう")},
        {AssTestFonts::dejaVuSans(), QStringLiteral("DejaVu Sans.ttf"), QStringLiteral("abc")},
        {std::nullopt, QStringLiteral("Kosugi Maru.ttf"), QStringLiteral("あいう")},
    };
    for (const auto &[path, fileName, text] : cases) {
        // This has to come before fontLog(), which hands libass the folder as it stands now. The
        // folder then holds the face of this case alone.
        task_wait::wait(service.prepareFontForRendering(0, path));
        const QString folder = task_wait::wait(service.getSandboxFontsDir());
        const OpenTypeFontFace face = task_wait::wait(service.loadSelectedFace(0, path));
        const QStringList log = fontLog(folder, face.info.assFontName(), text);
        const QString all = log.join(u'\n');
        EXPECT_TRUE(log.contains(QStringLiteral("Loading font file '") + folder + u'/' + fileName + u'\''))
            << all.toStdString();
        // The face loaded from the folder is chosen: a font of the folder has no
        // path of its own in the log, an installed one would, and no glyph is
        // looked up elsewhere.
        const QString request = QStringLiteral("fontselect: (") + face.info.assFontName() + QStringLiteral(", 400, 0) -> ");
        // The prefix holds the exact name a subtitle would use, so a face found under some other
        // name does not count.
        const auto chosen = std::find_if(log.begin(), log.end(), [&](const QString &l) { return l.startsWith(request); });
        // Ends the test when no such line was logged, since the iterator is dereferenced next.
        ASSERT_NE(chosen, log.end()) << all.toStdString();
        EXPECT_FALSE(chosen->contains(u'/')) << chosen->toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("not found"))) << all.toStdString();
    }
}

// Hidden files are listed as well, so a leftover whose name begins with a dot would also change
// the counts.
QStringList screenFaceFiles()
{
    return QDir(FontService::screenFaceFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Qt silently substitutes another font for an unknown family. QFontInfo reports the font really
// matched, so comparing its family tells whether the requested one is in use.
bool drawsIn(const QString &family)
{
    QFont font;
    font.setFamilies({family});
    return QFontInfo(font).family() == family;
}

TEST(FontServiceScreenFaces, FileHoldsTheRenamedStandaloneFace)
{
    using namespace testfont;
    TempFolders folders;
    // Tables of odd lengths, and a face of a collection with a table the
    // two faces share.
    Tables odd = trueTypeTables();
    // Five bytes need three of padding to reach the next four-byte boundary, which tests the
    // alignment of tables when the file is written.
    odd.emplace_back("zzzz", QByteArray("abcde"));
    const QString oddPath = folders.documents() + QStringLiteral("/odd.ttf");
    writeFile(oddPath, sfnt(odd));
    const QString pairPath = folders.documents() + QStringLiteral("/pair.ttc");
    writeFile(pairPath, collection({trueTypeTables(), odd}));
    struct Case {
        QString path;
        int faceIndex;
        QString extension;
    };
    const Case cases[] = {
        {AssTestFonts::dejaVuSans(), 0, QStringLiteral(".ttf")},
        {AssTestFonts::notoSansCjkRegular(), 2, QStringLiteral(".otf")},
        {oddPath, 0, QStringLiteral(".ttf")},
        {pairPath, 1, QStringLiteral(".ttf")},
    };
    FontService service;
    for (const Case &c : cases) {
        // Gives each case its own family, such as "Screen odd.ttf", so the expected bytes differ
        // in name as well.
        const QString family = QStringLiteral("Screen ") + QFileInfo(c.path).fileName();
        const QString file = task_wait::wait(service.writeScreenFaceFile(c.faceIndex, c.path, family));
        // In this process's face folder under the temporary folder.
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(FontService::screenFaceFolder()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(file).absolutePath().startsWith(folders.temp() + QStringLiteral("/corvane_faces_")));
        EXPECT_TRUE(file.endsWith(c.extension)) << file.toStdString();
        // Byte for byte the font the bytes form would have given.
        const OpenTypeFontFace face = AssTestFonts::loadFace(c.path, c.faceIndex);
        EXPECT_EQ(AssTestFonts::readAll(file), buildStandaloneFontWithFamily(face, family)) << c.path.toStdString();
    }
    // Four cases, four files: one service writing several faces must not reuse a file name.
    EXPECT_EQ(screenFaceFiles().size(), 4);
    // A face that cannot be read leaves no file behind.
    EXPECT_THROW(task_wait::wait(service.writeScreenFaceFile(5, AssTestFonts::dejaVuSans(), QStringLiteral("X"))), OpenTypeFontException);
    EXPECT_EQ(screenFaceFiles().size(), 4);
}

TEST(FontServiceScreenFaces, RegisteredOncePerKeyAndDrawnFromTheFile)
{
    TempFolders folders;
    const QString path = folders.documents() + QStringLiteral("/cjk.ttc");
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), path));
    const QString family = QStringLiteral("Noto Sans CJK KR");
    // Two requests at once share one registration.
    auto first = FontService::registerScreenFaceOnce(1, path, family);
    // Asked for before the first task is waited on, so both requests are open together. The single
    // file counted below shows that the second wrote none of its own.
    auto second = FontService::registerScreenFaceOnce(1, path, family);
    task_wait::wait(std::move(first));
    task_wait::wait(std::move(second));
    EXPECT_EQ(screenFaceFiles().size(), 1);
    EXPECT_TRUE(drawsIn(family));
    auto third = FontService::registerScreenFaceOnce(1, path, family);
    // Once the face is registered, a further request is complete as soon as it is made, with no
    // waiting.
    EXPECT_TRUE(third.isReady());
    task_wait::wait(std::move(third));
    EXPECT_EQ(screenFaceFiles().size(), 1);
    // Another face index is another key.
    task_wait::wait(FontService::registerScreenFaceOnce(2, path, QStringLiteral("Screen SC")));
    EXPECT_EQ(screenFaceFiles().size(), 2);
    EXPECT_TRUE(drawsIn(QStringLiteral("Screen SC")));

    // A failed registration is tried again once the file is back.
    const QString gone = folders.documents() + QStringLiteral("/gone.ttf");
    // The failure must not be remembered for this key, or the same call would fail again after the
    // file has been put back. It must not add a file either.
    EXPECT_THROW(task_wait::wait(FontService::registerScreenFaceOnce(0, gone, QStringLiteral("Screen Gone"))), PlainError);
    EXPECT_EQ(screenFaceFiles().size(), 2);
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), gone));
    task_wait::wait(FontService::registerScreenFaceOnce(0, gone, QStringLiteral("Screen Gone")));
    EXPECT_TRUE(drawsIn(QStringLiteral("Screen Gone")));
    // Two faces from the collection and one from the restored file.
    EXPECT_EQ(screenFaceFiles().size(), 3);
}

TEST(FontServiceScreenFaces, AddedFaceIsRemovedWithItsFile)
{
    TempFolders folders;
    FontService service;
    const QString family = QStringLiteral("Screen Removed");
    const QString file = task_wait::wait(service.writeScreenFaceFile(0, AssTestFonts::dejaVuSans(), family));
    // The returned id stands for the registration in Qt. Removal takes both id and path, as it has
    // to undo the registration and delete the file.
    const int id = FontService::addScreenFace(file, family);
    EXPECT_TRUE(QFontDatabase::families().contains(family));
    FontService::removeScreenFace(id, file);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFontDatabase::families().contains(family));
    // A file whose family is not the one asked for is refused and removed.
    const QString other = task_wait::wait(service.writeScreenFaceFile(0, AssTestFonts::dejaVuSans(), QStringLiteral("Screen A")));
    // The file holds "Screen A" but "Screen B" is asked for. No id comes back from a throwing
    // call, so the function itself must have withdrawn the family and deleted the file.
    EXPECT_THROW(FontService::addScreenFace(other, QStringLiteral("Screen B")), PlainError);
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_FALSE(QFontDatabase::families().contains(QStringLiteral("Screen A")));
}

TEST(FontServiceScreenFaces, SweepRemovesOnlyWhatEndedInstancesLeft)
{
    TempFolders folders;
    QDir().mkpath(folders.temp());
    // Returns the path without a trailing slash, so that adding ".lock" names a file beside the
    // folder, not one inside it.
    const auto folderWithFile = [&](const QString &name) {
        const QString path = folders.temp() + u'/' + name;
        QDir().mkpath(path);
        writeFile(path + QStringLiteral("/1.ttf"), "x");
        return path;
    };
    // A process that has ended, as the owner of a lock it left behind.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    // Must be read while the process object still counts as running, because processId() gives 0
    // after the finish has been noticed.
    const qint64 endedPid = ended.processId();
    // Waiting also collects the ended child, so its id no longer belongs to a process when the
    // sweep looks it up.
    ASSERT_TRUE(ended.waitForFinished());
    const QString crashed = folderWithFile(QStringLiteral("corvane_faces_1_dead"));
    // Written in the layout QLockFile uses: process id, program name, host name. The host must be
    // this machine, as a process id from another one says nothing about whether the owner still
    // runs.
    writeFile(crashed + QStringLiteral(".lock"),
              QByteArray::number(endedPid) + "\ntrue\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    // A folder without its lock, and a lock without its folder.
    const QString unlocked = folderWithFile(QStringLiteral("corvane_faces_2_nolock"));
    const QString strayLock = folders.temp() + QStringLiteral("/corvane_faces_3_gone.lock");
    writeFile(strayLock, QByteArray::number(endedPid) + "\ntrue\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    // A running instance's folder (its lock held), this process's own, and
    // things that only look alike.
    const QString running = folderWithFile(QStringLiteral("corvane_faces_4_live"));
    // The lock object has to live until after the sweep, because its destructor releases the lock
    // and the folder would then look abandoned.
    QLockFile live(running + QStringLiteral(".lock"));
    ASSERT_TRUE(live.tryLock(0));
    // Asking for the folder also sets up its lock, whose presence is checked after the sweep.
    const QString own = FontService::screenFaceFolder();
    writeFile(own + QStringLiteral("/1.ttf"), "x");
    const QString note = folders.temp() + QStringLiteral("/corvane_faces_notes.txt");
    writeFile(note, "x");
    const QString elsewhere = folderWithFile(QStringLiteral("elsewhere"));
    // A link whose name fits the pattern but whose target lies outside it: neither the link nor
    // the files behind it may be removed.
    ASSERT_TRUE(QFile::link(elsewhere, folders.temp() + QStringLiteral("/corvane_faces_5_link")));
    const QString other = folderWithFile(QStringLiteral("other_faces"));

    FontService::sweepScreenFaceFiles();

    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_FALSE(QFileInfo::exists(crashed + QStringLiteral(".lock")));
    EXPECT_FALSE(QFileInfo::exists(unlocked));
    // There was no lock here to begin with, so this checks that the sweep leaves none of its own
    // behind.
    EXPECT_FALSE(QFileInfo::exists(unlocked + QStringLiteral(".lock")));
    EXPECT_FALSE(QFileInfo::exists(strayLock));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("/1.ttf")));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral(".lock")));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/1.ttf")));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral(".lock")));
    EXPECT_TRUE(QFileInfo::exists(note));
    // Asks about the link itself, since exists() would follow it and report on the target instead.
    EXPECT_TRUE(QFileInfo(folders.temp() + QStringLiteral("/corvane_faces_5_link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/1.ttf")));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/1.ttf")));
}

} // namespace
