#include "services/library/library_files.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/service_errors.h"

#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using task_wait::wait;
using Step = SingerAvatarLibraryService::FileStep;

QString failureOf(QCoro::Task<> task)
{
    try {
        wait(std::move(task));
    } catch (const ServiceError &e) {
        return e.textForm();
    }
    return QStringLiteral("<none>");
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class AvatarLibraryTest : public ::testing::Test {
public:
    void SetUp() override
    {
        QDir().mkpath(folder());
        QDir().mkpath(outside());
    }
    void TearDown() override
    {
        SingerAvatarLibraryService::setFileStepHookForTesting({});
        LibraryFiles::setPathsIgnoreCaseForTesting(std::nullopt);
    }

    QString folder() const { return folders.documents() + QStringLiteral("/corvane/singer_avatars"); }
    QString inFolder(const QString &name) const { return folder() + u'/' + name; }
    QString outside() const { return folders.root() + QStringLiteral("/outside"); }

    // A real image of the given format, one colour.
    QString image(const QString &name, QColor color = Qt::red) const
    {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(color);
        const QString path = (name.contains(u'/') ? name : outside() + u'/' + name);
        const QString suffix = QFileInfo(path).suffix().toLower();
        const QByteArray format = suffix == "jpg" ? QByteArray("JPEG") : suffix.toUpper().toLatin1();
        EXPECT_TRUE(picture.save(path, format.constData())) << path.toStdString();
        return path;
    }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList names() const
    {
        QStringList result;
        for (const SingerAvatarAsset &asset : library.assets())
            result << asset.singerName();
        return result;
    }

    TempFolders folders;
    SingerAvatarLibraryService library;
};

TEST(SingerNames, RulesInOrder)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"", "歌手名を入力してください"},
        {"   ", "歌手名を入力してください"},
        {"\uFEFF", "歌手名を入力してください"},
        {" Alto", "歌手名の先頭と末尾に空白は使用できません"},
        {"Alto\u3000", "歌手名の先頭と末尾に空白は使用できません"},
        {"a/b", "歌手名に < > : \" / \\ | ? * は使用できません"},
        {"a/b.", "歌手名に < > : \" / \\ | ? * は使用できません"},
        {"a\tb", "歌手名に制御文字は使用できません"},
        {QStringLiteral("a") + QChar(0x7F), "歌手名に制御文字は使用できません"},
        {"Alto.", "歌手名の末尾にピリオドまたは空白は使用できません"},
        {"nul.", "歌手名の末尾にピリオドまたは空白は使用できません"},
        {" a/b.", "歌手名の先頭と末尾に空白は使用できません"},
        {"CON", "この名前はファイル名に使用できません"},
        {"com1", "この名前はファイル名に使用できません"},
        {"Lpt9", "この名前はファイル名に使用できません"},
        {"com10", std::nullopt},
        {"con.txt", std::nullopt},
        {"a b", std::nullopt},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(SingerAvatarLibraryService::validateSingerName(name), expected) << name.toStdString();
}

TEST_F(AvatarLibraryTest, ScanGroupsByKeyAndReportsConflicts)
{
    for (const QString name : {"Alto.png", "alto.PNG", " Alto.png", ".hidden.png", "con.png", "Alto..png", "a.b.png"})
        image(inFolder(name).replace(".PNG", ".png")), QFile::rename(inFolder(QString(name).replace(".PNG", ".png")), inFolder(name));
    image(inFolder("COM1.jpg"));
    image(inFolder("Bass.webp"));
    QFile::copy(inFolder("a.b.png"), inFolder("Alto.gif"));
    QDir().mkpath(inFolder("Tenor.png"));
    wait(library.refresh());
    EXPECT_EQ(names(), QStringList({"Bass", "a.b"}));
    ASSERT_EQ(library.conflicts().size(), 1u);
    EXPECT_EQ(library.conflicts()[0].first, "Alto");
    EXPECT_EQ(library.conflicts()[0].second, QStringList({inFolder("Alto.png"), inFolder("alto.PNG")}));
    EXPECT_EQ(library.assetPathsBySinger().keys(), QStringList({"Bass", "a.b"}));
    EXPECT_EQ(library.findBySinger("BASS")->extension(), ".webp");
    EXPECT_EQ(failureOf(library.importImage(image("x.png"), "alto", true)),
              "Bad state: この歌手名には重複ファイルがあります。先に競合を解消してください");
}

TEST_F(AvatarLibraryTest, ImportStoresUnderTheTrimmedNameAndRefusesInOrder)
{
    wait(library.importImage(image("in.png"), " Alto ", false));
    EXPECT_EQ(files(), QStringList({"Alto.png"}));
    QFile text(outside() + "/text.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    QFile::copy(image("g.png"), outside() + "/g.gif");
    const std::pair<std::function<QCoro::Task<>()>, QString> cases[] = {
        {[&] { return library.importImage(image("a.png"), "  ", false); }, "Invalid argument(s): 歌手名を入力してください"},
        {[&] { return library.importImage(outside() + "/missing.png", "Bass", false); }, "Bad state: 画像ファイルが見つかりません"},
        {[&] { return library.importImage(outside() + "/g.gif", "Bass", false); },
         "Invalid argument(s): PNG、JPEG、WebP 形式の画像のみ使用できます"},
        {[&] { return library.importImage(outside() + "/text.png", "Bass", false); }, "FormatException: 画像を読み込めません"},
        {[&] { return library.importImage(image("b.png"), "alto", false); }, "Bad state: この歌手のアイコンは既に登録されています"},
    };
    for (const auto &[run, expected] : cases) {
        EXPECT_EQ(failureOf(run()), expected);
        EXPECT_EQ(files(), QStringList({"Alto.png"})) << expected.toStdString();
    }
    // Replacing from a JPEG and a WebP file.
    wait(library.importImage(image("new.jpg"), "Alto", true));
    EXPECT_EQ(files(), QStringList({"Alto.jpg"}));
    wait(library.importImage(image("new.webp"), "bass", false));
    EXPECT_EQ(names(), QStringList({"Alto", "bass"}));
}

TEST_F(AvatarLibraryTest, AFailedFileStepOfAnImportLeavesTheFolderAsItWas)
{
    image(inFolder("alto.png"), Qt::blue);
    const QByteArray old = readBytes(inFolder("alto.png"));
    for (const Step failing : {Step::ImportCopy, Step::ImportBackup, Step::ImportPlace}) {
        SingerAvatarLibraryService::setFileStepHookForTesting([failing](Step step) {
            if (step == failing)
                throw FileSystemError("step failed");
        });
        EXPECT_EQ(failureOf(library.importImage(image("new.jpg"), "Alto", true)), "FileSystemException: step failed");
        EXPECT_EQ(files(), QStringList({"alto.png"})) << int(failing);
        EXPECT_EQ(readBytes(inFolder("alto.png")), old);
    }
}

TEST_F(AvatarLibraryTest, ScansPutLeftOversRight)
{
    // A backup whose singer has no image returns; one whose singer has an
    // image again goes; a stray import copy goes; a half-done rename ends.
    const auto placed = [&](const QString &name) { ASSERT_TRUE(QFile::rename(image("source.png"), inFolder(name))); };
    placed("Alto.png.__avatar_backup_123");
    placed("Bass.png");
    placed("bass.jpg.__avatar_backup_456");
    placed(".__avatar_import_789.png");
    placed("Tenor.png.__avatar_rename_42");
    placed("Sop.png");
    placed("Sop.png.__avatar_rename_43");
    wait(library.refresh());
    EXPECT_EQ(files(), QStringList({"Alto.png", "Bass.png", "Sop.png", "Sop.png.__avatar_rename_43", "Tenor.png"}));
    EXPECT_EQ(names(), QStringList({"Alto", "Bass", "Sop", "Tenor"}));
}

TEST_F(AvatarLibraryTest, RenameGoesThroughAnIntermediateNameOnlyWhenThePathsAreEqual)
{
    image(inFolder("alto.png"));
    image(inFolder("Bass.PNG"));
    wait(library.refresh());
    QList<Step> steps;
    SingerAvatarLibraryService::setFileStepHookForTesting([&](Step step) { steps << step; });
    QSignalSpy spy(&library, &SingerAvatarLibraryService::changed);

    // Same name: nothing at all.
    wait(library.refresh());
    const int afterRefresh = spy.size();
    wait(library.renameSinger(*library.findBySinger("alto"), "alto"));
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(spy.size(), afterRefresh + 2); // the rename's own refresh only

    LibraryFiles::setPathsIgnoreCaseForTesting(true);
    wait(library.renameSinger(*library.findBySinger("alto"), "Alto"));
    EXPECT_EQ(steps, QList<Step>({Step::RenameToIntermediate, Step::RenameToTarget}));
    EXPECT_EQ(files(), QStringList({"Alto.png", "Bass.PNG"}));

    steps.clear();
    LibraryFiles::setPathsIgnoreCaseForTesting(false);
    wait(library.renameSinger(*library.findBySinger("Alto"), "alto"));
    EXPECT_EQ(steps, QList<Step>({Step::RenameToTarget}));
    wait(library.renameSinger(*library.findBySinger("bass"), "Tenor"));
    EXPECT_EQ(files(), QStringList({"Tenor.png", "alto.png"}));

    // A failing second step moves the file back.
    LibraryFiles::setPathsIgnoreCaseForTesting(true);
    SingerAvatarLibraryService::setFileStepHookForTesting([](Step step) {
        if (step == Step::RenameToTarget)
            throw FileSystemError("second step");
    });
    EXPECT_EQ(failureOf(library.renameSinger(*library.findBySinger("alto"), "Alto")), "FileSystemException: second step");
    EXPECT_EQ(files(), QStringList({"Tenor.png", "alto.png"}));
}

TEST_F(AvatarLibraryTest, RenameRefusals)
{
    image(inFolder("Alto.png"));
    image(inFolder("Bass.png"));
    image(inFolder("bass.jpg"));
    wait(library.refresh());
    const SingerAvatarAsset alto = *library.findBySinger("Alto");
    EXPECT_EQ(failureOf(library.renameSinger(alto, "BASS")), "Bad state: 変更先の歌手名には既にアイコンが登録されています");
    QFile::remove(inFolder("Alto.png"));
    EXPECT_EQ(failureOf(library.renameSinger(alto, "Tenor")), "Bad state: 元のアイコンファイルが見つかりません");
}

TEST_F(AvatarLibraryTest, RefreshesShareOneScanAndStopNotifyingAfterDispose)
{
    image(inFolder("Alto.png"));
    QSignalSpy spy(&library, &SingerAvatarLibraryService::changed);
    auto a = library.refresh();
    auto b = library.refresh();
    auto c = library.refresh();
    wait(std::move(c));
    wait(std::move(a));
    wait(std::move(b));
    EXPECT_EQ(spy.size(), 2);
    EXPECT_EQ(names(), QStringList({"Alto"}));
    library.dispose();
    wait(library.deleteAsset(*library.findBySinger("alto")));
    EXPECT_EQ(spy.size(), 2);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(library.assets().isEmpty());
}

} // namespace

namespace {

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

TEST_F(AvatarLibraryTest, AnImageBombIsRefusedWithinTheRaisedLimit)
{
    EXPECT_EQ(QImageReader::allocationLimit(), 1024);
    // A real PNG whose header claims 65535 x 65535 pixels (16 GiB decoded).
    QByteArray png = readBytes(image("small.png"));
    ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    for (int i = 0; i < 2; ++i) {
        png[16 + 4 * i] = 0;
        png[17 + 4 * i] = 0;
        png[18 + 4 * i] = char(0xFF);
        png[19 + 4 * i] = char(0xFF);
    }
    const quint32 crc = crc32Of(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    QFile bomb(outside() + "/bomb.png");
    ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
    bomb.write(png);
    bomb.close();
    EXPECT_EQ(failureOf(library.importImage(bomb.fileName(), "Bomb", false)), "FormatException: 画像を読み込めません");
    EXPECT_TRUE(files().isEmpty());
}

} // namespace
