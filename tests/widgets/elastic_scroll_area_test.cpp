/*
 * Checks that a scroll area scrolls as usual inside its range, turns wheel or drag motion past an
 * end into a damped, bounded pull, and springs back afterwards. The tests build a shown area, send
 * synthetic events straight to its viewport and compare the scroll bar's value, the pull and the
 * content's y, which should equal the pull minus the bar's value. Where the return is checked, a
 * spy on the spring is set up before waiting, because backAtRest looks for a recorded finish.
 */
#include "widgets/elastic_scroll_area.h"

#include "support/task_wait.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A 300 px high area over content of the given height.
std::unique_ptr<ElasticScrollArea> areaOver(int contentHeight)
{
    // With widgetResizable on, content shorter than the viewport is stretched to fill it, so a
    // height of 100 leaves nothing to scroll while 2000 gives the bar a real range.
    auto area = std::make_unique<ElasticScrollArea>();
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setMinimumHeight(contentHeight);
    area->setWidget(content);
    area->resize(200, 300);
    area->show();
    return area;
}

void wheel(ElasticScrollArea &area, int notches)
{
    const QPointF at(100, 150);
    // One wheel notch is an angle delta of 120, so -1 sends -120 and scrolls down. The pixel delta
    // stays null, as with a plain mouse wheel.
    QWheelEvent event(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &event);
}

void mouse(ElasticScrollArea &area, QEvent::Type type, int y)
{
    const QPointF at(100, y);
    // As in a real drag, a move names no button but reports the left one held, and a release names
    // the left one with none held any more.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, area.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &event);
}

// The spring has brought the content back to where it scrolled to.
bool backAtRest(ElasticScrollArea &area, QSignalSpy &sprung)
{
    // The position is read only after the spring has finished; a timeout ends the check as false.
    return task_wait::until([&] { return !sprung.isEmpty(); }, 60000) && area.pull() == 0
           && area.widget()->y() == -area.verticalScrollBar()->value();
}

TEST(ElasticScrollArea, AShortListMovesUnderTheWheelAndSpringsBack)
{
    for (const int notches : {1, -1}) {
        auto area = areaOver(100);
        ASSERT_EQ(area->verticalScrollBar()->maximum(), 0);
        QSignalSpy sprung(area->spring(), &QVariantAnimation::finished);
        wheel(*area, notches);
        // Moved the way the wheel went, by less than the wheel's distance.
        EXPECT_GT(area->pull() * notches, 0) << notches;
        EXPECT_LT(std::abs(area->pull()), 40) << notches;
        EXPECT_EQ(area->widget()->y(), area->pull()) << notches;
        EXPECT_TRUE(backAtRest(*area, sprung)) << notches;
        EXPECT_EQ(area->widget()->y(), 0) << notches;
    }
}

TEST(ElasticScrollArea, ThePullGivesLessAndLessUpToItsBound)
{
    auto area = areaOver(100);
    int last = 0;
    // Starting at the bound gives the first step a limit too. Later steps may equal the one before
    // but not exceed it.
    int lastStep = ElasticScrollArea::maxPull;
    for (int i = 0; i < 6; ++i) {
        wheel(*area, 1);
        EXPECT_LE(area->pull() - last, lastStep) << i;
        lastStep = area->pull() - last;
        last = area->pull();
    }
    EXPECT_GT(area->pull(), ElasticScrollArea::maxPull / 2);
    EXPECT_LT(area->pull(), ElasticScrollArea::maxPull);
    // Back towards rest, the wheel first takes up the pull.
    for (int i = 0; i < 30 && area->pull() != 0; ++i)
        wheel(*area, -1);
    // The loop stops at the first zero, so it cannot go on to pull the other way, and its limit of
    // 30 makes a pull that stays fail here instead of hanging.
    EXPECT_EQ(area->pull(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    // However far a drag goes.
    mouse(*area, QEvent::MouseButtonPress, 0);
    mouse(*area, QEvent::MouseMove, 5000);
    EXPECT_LE(area->pull(), ElasticScrollArea::maxPull);
    EXPECT_GT(area->pull(), ElasticScrollArea::maxPull - 2);
    mouse(*area, QEvent::MouseButtonRelease, 5000);
}

TEST(ElasticScrollArea, ALongListScrollsAsUsualAndPullsOnlyAtItsEnds)
{
    auto area = areaOver(2000);
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    wheel(*area, -1);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(area->pull(), 0);
    EXPECT_EQ(area->widget()->y(), -bar->value());

    bar->setValue(bar->maximum());
    QSignalSpy sprung(area->spring(), &QVariantAnimation::finished);
    wheel(*area, -1);
    EXPECT_LT(area->pull(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // With a maximum of 1700 and a pull of -20, for example, the content would stand at -1720.
    EXPECT_EQ(area->widget()->y(), -bar->maximum() + area->pull());
    EXPECT_TRUE(backAtRest(*area, sprung));
}

TEST(ElasticScrollArea, ADragScrollsThenPullsAndSpringsBackOnRelease)
{
    // A short list: the drag only pulls, and back to where it began is rest.
    {
        auto area = areaOver(100);
        mouse(*area, QEvent::MouseButtonPress, 50);
        mouse(*area, QEvent::MouseMove, 150);
        EXPECT_GT(area->pull(), 0);
        EXPECT_LT(area->pull(), 100);
        // Back at the press position the pull must be exactly zero, with no remainder from the
        // damping.
        mouse(*area, QEvent::MouseMove, 50);
        EXPECT_EQ(area->pull(), 0);
        mouse(*area, QEvent::MouseMove, 0);
        EXPECT_LT(area->pull(), 0);
        QSignalSpy sprung(area->spring(), &QVariantAnimation::finished);
        mouse(*area, QEvent::MouseButtonRelease, 0);
        EXPECT_TRUE(backAtRest(*area, sprung));
    }
    // A long one follows the pointer, then pulls past the top.
    {
        auto area = areaOver(2000);
        QScrollBar *bar = area->verticalScrollBar();
        mouse(*area, QEvent::MouseButtonPress, 250);
        mouse(*area, QEvent::MouseMove, 50);
        EXPECT_EQ(bar->value(), 200);
        EXPECT_EQ(area->pull(), 0);
        // The pointer comes down 240 px, from 50 to 290: the first 200 take the bar back to 0, and
        // the remaining 40 become pull.
        mouse(*area, QEvent::MouseMove, 290);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_GT(area->pull(), 0);
        QSignalSpy sprung(area->spring(), &QVariantAnimation::finished);
        mouse(*area, QEvent::MouseButtonRelease, 290);
        EXPECT_TRUE(backAtRest(*area, sprung));
        EXPECT_EQ(bar->value(), 0);
    }
}

} // namespace
