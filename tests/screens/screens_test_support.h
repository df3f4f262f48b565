#pragma once

#include "screens/main_screen.h"

#include <QImage>
#include <QString>
#include <QWidget>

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
