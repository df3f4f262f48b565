#pragma once

#include "screens/main_screen.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// Reaches the main screen's flows the way its own code does.
struct MainScreenTestAccess {
    static QCoro::Task<> openMedia(MainScreen &screen) { return screen._openMedia(); }
    static QCoro::Task<> openLrc(MainScreen &screen) { return screen._openLrc(); }
    static QCoro::Task<bool> exportLrc(MainScreen &screen) { return screen._exportLrc(); }
    static QCoro::Task<> selectDestination(MainScreen &screen, int index) { return screen._onDestinationSelected(index); }
    static void setLoadingMedia(MainScreen &screen, bool loading)
    {
        screen._isLoadingMedia = loading;
        screen._rebuild();
    }
    static QCoro::Task<> onExport(MainScreen &screen, AssExportSettings settings) { return screen._onExport(std::move(settings)); }
    static QCoro::Task<> onExportVideo(MainScreen &screen, AssExportSettings settings) { return screen._onExportVideo(std::move(settings)); }
    static QCoro::Task<> importEscapePod(MainScreen &screen) { return screen._importEscapePod(); }
    static void setBeforeAssCommit(MainScreen &screen, std::function<void()> hook) { screen._beforeAssCommit = std::move(hook); }
    // As if the media had been opened (without playing it).
    static void setMediaPath(MainScreen &screen, std::optional<QString> path)
    {
        screen._mediaFilePath = std::move(path);
        screen._rebuild();
    }
    static void setWaveform(MainScreen &screen, WaveformDataPtr data)
    {
        screen._waveformData = std::move(data);
        screen._rebuild();
    }
};

// Writes a picture of a widget when CORVANE_SCREENSHOT_DIR is set (for
// looking at the screens by eye); does nothing otherwise.
inline void saveScreenshot(QWidget *widget, const QString &name)
{
    const QByteArray dir = qgetenv("CORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget)
        return;
    widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

#include <QProcess>
#include <QStringList>

// Media made by the real ffmpeg from its generated sources.
inline QString generateMedia(const QString &folder, const QString &name, const QStringList &inputArguments)
{
    const QString path = folder + QLatin1Char('/') + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")}
                                               + inputArguments + QStringList{path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

inline QString generateTone(const QString &folder, const QString &name, double seconds)
{
    return generateMedia(folder, name,
                         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)});
}

// One wheel notch (120 up, -120 down) over the centre of control, given to
// the widget there as the window gives it.
inline void wheelOver(QWidget *control, int angleDeltaY)
{
    QWidget *window = control->window();
    const QPoint inWindow = control->mapTo(window, control->rect().center());
    QWidget *target = window->childAt(inWindow);
    ASSERT_TRUE(target && (target == control || control->isAncestorOf(target))) << control->objectName().toStdString();
    const QPointF local = target->mapFrom(window, inWindow);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// A notch down, then one up, over control: the area scrolls each way, and
// expectUnchanged (run after each notch) finds every setting as it was. The
// control is first put in the middle of the area, with room for a notch
// each way.
inline void expectWheelScrolls(QScrollArea *area, QWidget *control, const std::function<void()> &expectUnchanged)
{
    QScrollBar *bar = area->verticalScrollBar();
    const int notch = QApplication::wheelScrollLines() * bar->singleStep();
    ASSERT_GE(bar->maximum(), 2 * notch);
    const int y = control->mapTo(area->widget(), control->rect().center()).y();
    bar->setValue(std::clamp(y - area->viewport()->height() / 2, notch, bar->maximum() - notch));
    int at = bar->value();
    wheelOver(control, -120);
    EXPECT_GT(bar->value(), at) << control->objectName().toStdString();
    expectUnchanged();
    at = bar->value();
    wheelOver(control, 120);
    EXPECT_LT(bar->value(), at) << control->objectName().toStdString();
    expectUnchanged();
}
