#include "views/avatar_picture_loader.h"

#include "support/avatar_decode_gate.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPixmapCache>

#include <gtest/gtest.h>

namespace {

using task_wait::until;

const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);

// A picture of one colour; every version has the same modification time, so
// only a reload tells the versions apart.
void writePicture(const QString &path, QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "PNG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
}

SingerAvatarAsset assetAt(const QString &path)
{
    return SingerAvatarAsset(QStringLiteral("Alto"), path, QStringLiteral(".png"), stamp.toMSecsSinceEpoch() * 1000);
}

QColor centre(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class AvatarPictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { QPixmapCache::clear(); }
    // Every decode asked for has come back.
    bool settled() { return until([&] { return loader.pending() == 0; }); }

    TempFolders folders;
    QString path = folders.root() + QStringLiteral("/Alto.png");
    AvatarPictureLoader loader;
};

TEST_F(AvatarPictureLoaderTest, DecodesOnAWorkerAtTheBoxSize)
{
    writePicture(path, QSize(800, 600), Qt::red);
    AvatarDecodeGate gate;
    int arrivals = 0;
    QObject::connect(&loader, &AvatarPictureLoader::ready, [&](const QString &key) {
        EXPECT_EQ(key, path + QStringLiteral(":") + QString::number(stamp.toMSecsSinceEpoch() * 1000));
        ++arrivals;
    });
    // Asked while painting: nothing yet, and the decoding waits on its worker.
    AvatarPictureLoader::Picture picture = loader.picture(assetAt(path), QSize(200, 200), 1.0);
    EXPECT_TRUE(picture.pixmap.isNull());
    EXPECT_FALSE(picture.current);
    EXPECT_FALSE(picture.broken);
    ASSERT_TRUE(until([&] { return gate.held() == 1; }));
    // Asking again starts no second decode.
    loader.picture(assetAt(path), QSize(200, 200), 1.0);
    EXPECT_EQ(loader.pending(), 1);
    gate.open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(arrivals, 1);

    picture = loader.picture(assetAt(path), QSize(200, 200), 1.0);
    EXPECT_TRUE(picture.current);
    EXPECT_EQ(picture.pixmap.size(), QSize(200, 150));
    EXPECT_EQ(centre(picture.pixmap), QColor(Qt::red));
    EXPECT_EQ(loader.pending(), 0);

    // A smaller box: the picture at hand stands in until its own arrives.
    picture = loader.picture(assetAt(path), QSize(100, 100), 1.0);
    EXPECT_FALSE(picture.current);
    EXPECT_EQ(picture.pixmap.size(), QSize(200, 150));
    ASSERT_TRUE(settled());
    picture = loader.picture(assetAt(path), QSize(100, 100), 1.0);
    EXPECT_TRUE(picture.current);
    EXPECT_EQ(picture.pixmap.size(), QSize(100, 75));

    // Device pixels count.
    EXPECT_FALSE(loader.picture(assetAt(path), QSize(100, 100), 2.0).current);
    ASSERT_TRUE(settled());
    picture = loader.picture(assetAt(path), QSize(100, 100), 2.0);
    EXPECT_TRUE(picture.current);
    EXPECT_EQ(picture.pixmap.size(), QSize(200, 150));
    EXPECT_EQ(picture.pixmap.deviceIndependentSize(), QSizeF(100, 75));
}

TEST_F(AvatarPictureLoaderTest, ReloadReadsTheFileAgainShowingThePreviousPictureMeanwhile)
{
    writePicture(path, QSize(40, 40), Qt::red);
    loader.picture(assetAt(path), QSize(50, 50), 1.0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(centre(loader.picture(assetAt(path), QSize(50, 50), 1.0).pixmap), QColor(Qt::red));

    // The same path and time with another picture: the file version's key is
    // the same, so only a reload reads it again.
    writePicture(path, QSize(40, 40), Qt::blue);
    EXPECT_EQ(centre(loader.picture(assetAt(path), QSize(50, 50), 1.0).pixmap), QColor(Qt::red));
    AvatarDecodeGate gate;
    QPixmapCache::clear();
    loader.reload();
    AvatarPictureLoader::Picture picture = loader.picture(assetAt(path), QSize(50, 50), 1.0);
    EXPECT_FALSE(picture.current);
    EXPECT_EQ(centre(picture.pixmap), QColor(Qt::red));
    ASSERT_TRUE(until([&] { return gate.held() == 1; }));

    // A decode begun before the next reload read the blue picture; the file
    // turns green meanwhile: the blue one only stands in.
    writePicture(path, QSize(40, 40), Qt::green);
    QPixmapCache::clear();
    loader.reload();
    gate.open();
    ASSERT_TRUE(settled());
    picture = loader.picture(assetAt(path), QSize(50, 50), 1.0);
    EXPECT_FALSE(picture.current);
    EXPECT_EQ(centre(picture.pixmap), QColor(Qt::blue));
    ASSERT_TRUE(settled());
    picture = loader.picture(assetAt(path), QSize(50, 50), 1.0);
    EXPECT_TRUE(picture.current);
    EXPECT_EQ(centre(picture.pixmap), QColor(Qt::green));
}

TEST_F(AvatarPictureLoaderTest, AFileThatCannotBeDecodedIsBrokenOnceRead)
{
    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no picture in here");
    bad.close();
    EXPECT_FALSE(loader.picture(assetAt(path), QSize(50, 50), 1.0).broken);
    ASSERT_TRUE(settled());
    const AvatarPictureLoader::Picture picture = loader.picture(assetAt(path), QSize(50, 50), 1.0);
    EXPECT_TRUE(picture.broken);
    EXPECT_TRUE(picture.pixmap.isNull());
    EXPECT_EQ(loader.pending(), 0);
}

} // namespace
