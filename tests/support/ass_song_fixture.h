#pragma once

// A typical timed song for subtitle generation and export measurements:
// lines of eight units (every third a ruby read in two morae), about five
// seconds a line, two singers taking turns every ten lines, and the export
// page's defaults with both singers, a gradient, a blur and one avatar.
#include "parser/lrc_parser.h"
#include "support/ass_export_fixtures.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

namespace song_fixture {

inline QString timeText(qint64 ms)
{
    const qint64 minutes = (ms / 60000) % 60;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 centis = (ms % 1000) / 10;
    return QStringLiteral("[%1:%2:%3]")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(centis, 2, 10, QLatin1Char('0'));
}

inline QString songText(int lineCount)
{
    static const QStringList kana{QStringLiteral("あ"), QStringLiteral("い"), QStringLiteral("う"), QStringLiteral("え"),
                                  QStringLiteral("お"), QStringLiteral("か"), QStringLiteral("き"), QStringLiteral("く")};
    QString text;
    qint64 t = 4000;
    for (int line = 0; line < lineCount; ++line) {
        if (line % 10 == 0)
            text += (line / 10) % 2 == 0 ? QStringLiteral("Ａ") : QStringLiteral("Ｂ");
        for (int unit = 0; unit < 8; ++unit) {
            if (unit % 3 == 0) {
                text += QStringLiteral("{明日|") + timeText(t) + QStringLiteral("あ") + timeText(t + 250)
                    + QStringLiteral("す}");
            } else {
                text += timeText(t) + kana[(line + unit) % kana.size()];
            }
            t += 500;
        }
        text += timeText(t) + u'\n';
        t += 1000;
    }
    return text;
}

inline AssColorValue gradient(quint32 top, quint32 bottom)
{
    return {AssColorMode::gradient, QColor::fromRgba(top), QColor::fromRgba(bottom)};
}

inline SingerColorInfo singer(const QString &prefix, quint32 sung)
{
    return SingerColorInfo{prefix,
                           SingerColorPreset::none,
                           gradient(sung, 0xFFFFFFFF),
                           solidAssColor(0xFFFFFFFF),
                           solidAssColor(0xFFFFE196),
                           solidAssColor(0xFFFFFFFF),
                           solidAssColor(0xFF000000),
                           solidAssColor(0xFF96BFFF)};
}

// The export page's defaults with two singers, a gradient and a blur.
inline AssExportSettings songSettings()
{
    AssExportSettings settings = defaultAssExportSettings();
    settings.singerColors = {singer(QStringLiteral("Ａ"), 0xFFFF4080), singer(QStringLiteral("Ｂ"), 0xFF4080FF)};
    settings.sungTextColor = gradient(0xFFAF0000, 0xFFFF8080);
    settings.blurLevel = 2;
    return settings;
}

struct Song {
    QTemporaryDir folder;
    LyricDocument document;
    AssExportSettings settings;

    explicit Song(int lineCount)
        : document(LrcParser::parseDocument(songText(lineCount))),
          settings(songSettings())
    {
        QImage avatar(64, 64, QImage::Format_ARGB32);
        avatar.fill(Qt::transparent);
        for (int y = 8; y < 56; ++y)
            for (int x = 8; x < 56; ++x)
                avatar.setPixelColor(x, y, QColor::fromHsv((x * 5) % 360, 200, 80 + y * 2));
        const QString path = QDir(folder.path()).filePath(QStringLiteral("Ａ.png"));
        avatar.save(path);
        settings.singerAvatarPaths = {{QStringLiteral("Ａ"), path}};
    }
};

} // namespace song_fixture
