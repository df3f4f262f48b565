/*
 * Exercises shared widgets, the scripted file dialogs and the theme, mostly through shown windows
 * and simulated input. The widget tests start from makeWindow, and their click positions rely on
 * its 640 by 480 size. State that must change at once is checked right after the call, while timed
 * changes are reached by pumping events or by waiting for a condition with a limit. The theme
 * tests work on fonts held in the program's resources and on fixed colours.
 */
#include "services/fonts/open_type_family_name.h"
#include "widgets/bottom_sheet.h"
#include "widgets/circular_spinner.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"
#include "widgets/navigation_drawer.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include "support/task_wait.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFile>
#include <QFontInfo>
#include <QPointer>
#include <QPushButton>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The caller owns the window, and the widgets given it as parent go with it, so raw pointers to
// them must not be used after it is destroyed.
std::unique_ptr<QWidget> makeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(640, 480);
    window->show();
    return window;
}

} // namespace

// The first message takes the default duration and the second brings its own 150 ms, so the test
// can dismiss one by hand and let the other run out.
TEST(SnackBar, QueuesMessagesAndShowsEachForItsTime)
{
    auto window = makeWindow();
    auto *child = new QWidget(window.get());
    SnackBar::show(child, QStringLiteral("first"));
    SnackBar::show(child, SnackBarMessage{QStringLiteral("second"), QColor(Qt::red), 150});
    SnackBar *bar = SnackBar::of(window.get());
    ASSERT_NE(bar, nullptr);
    // One snack bar per window, whoever asks.
    EXPECT_EQ(SnackBar::of(child), bar);
    ASSERT_TRUE(bar->current().has_value());
    EXPECT_EQ(bar->current()->text, QStringLiteral("first"));
    EXPECT_EQ(bar->current()->durationMs, SnackBar::defaultDurationMs);
    // The message on show is not counted as queued: of the two sent, one is current and one waits.
    ASSERT_EQ(bar->queued().size(), 1u);
    EXPECT_TRUE(bar->isVisible());

    // No events are processed between this call and the checks below, so the next message has to
    // take over within the call itself.
    bar->dismissCurrent();
    ASSERT_TRUE(bar->current().has_value());
    EXPECT_EQ(bar->current()->text, QStringLiteral("second"));
    EXPECT_TRUE(task_wait::until([&] { return !bar->current().has_value(); }, 2000));
    EXPECT_FALSE(bar->isVisible());
    // History keeps messages in the order they were shown, whether dismissed or timed out, so
    // index 1 is the second.
    ASSERT_EQ(bar->history().size(), 2u);
    EXPECT_EQ(bar->history()[1].background, std::optional<QColor>(QColor(Qt::red)));
}

TEST(SnackBar, DefaultDurationIsFourSeconds)
{
    auto window = makeWindow();
    SnackBar::show(window.get(), QStringLiteral("hello"));
    SnackBar *bar = SnackBar::of(window.get());
    // The two waits bracket the four seconds: the message must still be there after 3.7 s and be
    // gone within the next 1.5 s.
    task_wait::pump(3700);
    EXPECT_TRUE(bar->current().has_value());
    EXPECT_TRUE(task_wait::until([&] { return !bar->current().has_value(); }, 1500));
}

TEST(NavigationDrawer, OpensSelectsAndClosesOnTheScrim)
{
    auto window = makeWindow();
    NavigationDrawer drawer(window.get(), QStringLiteral("corvane"));
    drawer.addDestination(IconKind::Timer, QStringLiteral("a"));
    drawer.addDivider();
    drawer.addDestination(IconKind::Info, QStringLiteral("b"));
    drawer.setSelectedIndex(1);
    // The divider takes no index: the two destinations are 0 and 1, although three entries were
    // added.
    EXPECT_EQ(drawer.destinationCount(), 2);
    EXPECT_EQ(drawer.destinationLabel(1), QStringLiteral("b"));
    EXPECT_FALSE(drawer.isVisible());

    drawer.openDrawer();
    EXPECT_TRUE(drawer.isOpen());
    // The drawer covers the whole window, not just its panel, which is why a press beside the
    // panel reaches it.
    EXPECT_EQ(drawer.geometry(), window->rect());
    task_wait::pump(300);
    QSignalSpy selected(&drawer, &NavigationDrawer::destinationSelected);
    drawer.destinationButton(1)->click();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 1);

    // A press beside the panel, on the scrim, closes the drawer.
    QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(600, 200));
    // The open state drops at once, but the drawer may stay visible for a while, so hiding is
    // waited for separately.
    EXPECT_FALSE(drawer.isOpen());
    EXPECT_TRUE(task_wait::until([&] { return !drawer.isVisible(); }, 2000));
    // A press on the panel itself does not.
    drawer.openDrawer();
    task_wait::pump(300);
    QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(100, 460));
    EXPECT_TRUE(drawer.isOpen());
}

// Whatever the order of adding and selecting, exactly the selected
// destination is drawn highlighted.
TEST(NavigationDrawer, OnlyTheSelectedDestinationIsHighlighted)
{
    auto window = makeWindow();
    NavigationDrawer drawer(window.get(), QStringLiteral("corvane"));
    // The highlight is recognised by the word "bold" in a button's style sheet, so a change in how
    // the selection is styled has to be matched here.
    const auto highlighted = [&] {
        QList<int> found;
        for (int i = 0; i < drawer.destinationCount(); ++i) {
            if (drawer.destinationButton(i)->styleSheet().contains(QStringLiteral("bold")))
                found << i;
        }
        return found;
    };
    drawer.addDestination(IconKind::Timer, QStringLiteral("a"));
    // Only index 0 exists at this point. The selection has to be remembered and take effect when
    // the third destination is added.
    drawer.setSelectedIndex(2);
    drawer.addDestination(IconKind::Film, QStringLiteral("b"));
    drawer.addDestination(IconKind::Font, QStringLiteral("c"));
    drawer.addDestination(IconKind::Info, QStringLiteral("d"));
    EXPECT_EQ(highlighted(), QList<int>{2});
    // The repeated 0 checks that selecting the same destination again does not switch its
    // highlight off.
    for (const int index : {0, 0, 3, 1}) {
        drawer.setSelectedIndex(index);
        EXPECT_EQ(highlighted(), QList<int>{index});
    }
}

TEST(BottomSheet, ModalSheetClosesOnScrimAndDeletesItself)
{
    auto window = makeWindow();
    // The sheet deletes itself after closing, so it is held by a QPointer, which turns null at
    // that moment and lets the wait below detect it.
    QPointer<BottomSheet> sheet = new BottomSheet(window.get());
    auto *tile = new ListTile(IconKind::Film, QStringLiteral("title"), QStringLiteral("subtitle"), sheet->panel());
    sheet->contentLayout()->addWidget(tile);
    QSignalSpy clicks(tile, &ListTile::clicked);
    sheet->open();
    task_wait::pump(300);
    EXPECT_TRUE(sheet->isOpen());
    EXPECT_EQ(sheet->panel()->geometry().bottom(), window->rect().bottom());
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    // A disabled tile must ignore the press, so the count stays at the 1 from before.
    tile->setEnabled(false);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // The spy keeps its recorded signals after the sheet is gone, so the count can still be read
    // after the deletion.
    QSignalSpy closed(sheet.data(), &BottomSheet::closed);
    QTest::mouseClick(sheet.data(), Qt::LeftButton, {}, QPoint(320, 10));
    EXPECT_TRUE(task_wait::until([&] { return sheet.isNull(); }, 2000));
    EXPECT_EQ(closed.count(), 1);
}

TEST(CircularSpinner, AnimatesOnlyWhileShown)
{
    auto window = makeWindow();
    auto *spinner = new CircularSpinner(24, 2, window.get());
    spinner->show();
    const QImage first = spinner->grab().toImage();
    task_wait::pump(200);
    const QImage later = spinner->grab().toImage();
    // Two pictures taken 200 ms apart can differ only if the spinner moved on in between.
    EXPECT_NE(first, later);
    EXPECT_EQ(spinner->sizeHint(), QSize(24, 24));
}

TEST(ScriptedFileDialogs, AnswersInOrderAndRecordsRequests)
{
    ScriptedFileDialogs dialogs;
    dialogs.queueAnswer(QStringLiteral("/a.wav"));
    // An empty answer stands for a cancelled dialog. Open and save draw from the same queue, and
    // once it is used up the third request also gets nothing, yet is still recorded.
    dialogs.queueAnswer(std::nullopt);
    EXPECT_EQ(dialogs.openFile(nullptr, QStringLiteral("t"), {QStringLiteral("wav")}), std::optional<QString>(QStringLiteral("/a.wav")));
    EXPECT_EQ(dialogs.saveFile(nullptr, QStringLiteral("s"), QStringLiteral("x.txt")), std::nullopt);
    EXPECT_EQ(dialogs.openFile(nullptr, QString(), {}), std::nullopt);
    ASSERT_EQ(dialogs.requests().size(), 3u);
    EXPECT_TRUE(dialogs.requests()[1].isSave);
    EXPECT_EQ(dialogs.requests()[1].suggestedName, QStringLiteral("x.txt"));
    EXPECT_EQ(dialogs.requests()[0].extensions, QStringList{QStringLiteral("wav")});
}

// The start registers the copy the build named, straight from the binary;
// it must be exactly what renaming the original at run time gives.
TEST(Theme, BinaryHoldsTheBuiltInFontAlreadyNamedAsTheInterfaceFamily)
{
    const QResource named(QStringLiteral(":/assets/fonts/KosugiMaru-Interface.ttf"));
    ASSERT_TRUE(named.isValid());
    // The bytes are compared in place, so the resource must be stored uncompressed; otherwise
    // data() would point at packed bytes.
    ASSERT_EQ(named.compressionAlgorithm(), QResource::NoCompression);
    QFile original(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray expected = renameSfntFamily(original.readAll(), Theme::fontFamily());
    EXPECT_TRUE(QByteArray::fromRawData(reinterpret_cast<const char *>(named.data()), qsizetype(named.size())) == expected);
}

TEST(Theme, BuiltInFontIsKnownAsKosugiMaru)
{
    ASSERT_TRUE(Theme::registerBuiltInFont());
    QFont font(Theme::fontFamily());
    // QFontInfo reports the font really matched, while QFont would only repeat the requested name
    // and hide a fallback.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("KosugiMaru"));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("KosugiMaru")));
    EXPECT_EQ(Theme::primary().name(), QStringLiteral("#c4c0ff"));
    EXPECT_EQ(Theme::outline().name(), QStringLiteral("#928f9a"));
    EXPECT_EQ(Theme::background().name(), QStringLiteral("#12121a"));
}

// A disabled round button draws its icon in the theme's disabled colour and
// shows no shade under the pointer or a press; an enabled one shades its circle.
TEST(RoundToolButton, DisabledShowsTheDisabledColourAndNoShade)
{
    auto window = makeWindow();
    auto *button = new RoundToolButton(IconKind::PlayCircle, QStringLiteral("プレビュー"), window.get());
    button->setHighlight(Theme::onSurface());
    button->move(20, 20);
    button->show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // The button's own painting over transparency (no window background).
    const auto picture = [&] {
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // QImage::pixel() returns premultiplied values as stored, so the picture is converted to
        // get plain colour channels for the comparison at the end.
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const auto hover = [&] {
        QEnterEvent enter(QPointF(22, 22), QPointF(22, 22), button->mapToGlobal(QPointF(22, 22)));
        QApplication::sendEvent(button, &enter);
    };
    const auto leave = [&] {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button, &event);
    };
    // Inside the circle, outside the 22 px icon.
    const QPoint shadeOnly(7, 22);

    // Seeing the shade while enabled proves that the chosen pixel can show it; without this, the
    // zero expected later would mean little.
    hover();
    EXPECT_GT(qAlpha(picture().pixel(shadeOnly)), 0);
    leave();

    button->setEnabled(false);
    const QImage idle = picture();
    EXPECT_EQ(qAlpha(idle.pixel(shadeOnly)), 0);
    hover();
    EXPECT_TRUE(picture() == idle);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_TRUE(picture() == idle);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_EQ(clicked.count(), 0);

    // The icon's most opaque pixel is the disabled colour.
    QRgb strongest = 0;
    // Edge pixels are only partly covered and therefore fainter, so the highest alpha picks out a
    // pixel with the icon's full colour.
    for (int y = 0; y < idle.height(); ++y)
        for (int x = 0; x < idle.width(); ++x)
            if (qAlpha(idle.pixel(x, y)) > qAlpha(strongest))
                strongest = idle.pixel(x, y);
    const QColor disabled = Theme::disabledContent();
    // (Premultiplied rounding at 38 % moves a channel by a few levels.)
    EXPECT_NEAR(qAlpha(strongest), disabled.alpha(), 2);
    // At 38 % the alpha is about 97, so one premultiplied step is worth about 255 / 97, or 2.6
    // levels, once converted back.
    EXPECT_NEAR(qRed(strongest), disabled.red(), 4);
    EXPECT_NEAR(qGreen(strongest), disabled.green(), 4);
    EXPECT_NEAR(qBlue(strongest), disabled.blue(), 4);
}
