#include "support/ass_render.h"

#include "services/media/ffmpeg_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

AssRenderResult renderAssFrames(const QString &assText, const QString &fontsDir, QSize size,
                                const std::vector<double> &seconds, QColor background)
{
    AssRenderResult result;
    if (seconds.empty())
        return result;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.error = QStringLiteral("no temporary folder");
        return result;
    }
    const QString assPath = dir.filePath(QStringLiteral("render.ass"));
    {
        QFile file(assPath);
        if (!file.open(QIODevice::WriteOnly)) {
            result.error = QStringLiteral("cannot write ") + assPath;
            return result;
        }
        file.write(assText.toUtf8());
    }

    // The frames go out in increasing time so that their timestamps stay
    // monotonic; the ass filter renders each at its own timestamp.
    std::vector<size_t> order(seconds.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return seconds[a] < seconds[b]; });
    QString pts;
    qint64 previous = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        // Equal instants are nudged apart by a millisecond to keep timestamps distinct.
        const qint64 ms = std::max(std::llround(seconds[order[i]] * 1000.0), previous + 1);
        previous = ms;
        if (i + 1 < order.size())
            pts += QStringLiteral("if(eq(N\\,%1)\\,%2\\,").arg(i).arg(ms);
        else
            pts += QString::number(ms);
    }
    for (size_t i = 0; i + 1 < order.size(); ++i)
        pts += u')';

    const QString source = QStringLiteral("color=c=0x%1:s=%2x%3:r=1:d=%4")
                               .arg(background.name().mid(1))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(order.size());
    const QString filter = QStringLiteral("settb=1/1000,setpts='%1',ass=%2:fontsdir=%3")
                               .arg(pts, FfmpegService::escapeFilterPath(assPath), FfmpegService::escapeFilterPath(fontsDir));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                             QStringLiteral("-vf"), filter, QStringLiteral("-fps_mode"),
                                             QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                             QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("pipe:1")});
    if (!process.waitForStarted(10000)) {
        result.error = QStringLiteral("ffmpeg did not start");
        return result;
    }
    process.closeWriteChannel();
    process.waitForFinished(120000);
    const QByteArray data = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.error = QString::fromLocal8Bit(process.readAllStandardError());
        if (result.error.isEmpty())
            result.error = QStringLiteral("ffmpeg failed");
        return result;
    }
    const qsizetype frameBytes = static_cast<qsizetype>(size.width()) * size.height() * 3;
    if (data.size() < frameBytes * static_cast<qsizetype>(order.size())) {
        result.error = QStringLiteral("ffmpeg wrote %1 bytes, expected %2")
                           .arg(data.size())
                           .arg(frameBytes * static_cast<qsizetype>(order.size()));
        return result;
    }
    result.frames.resize(seconds.size());
    for (size_t i = 0; i < order.size(); ++i) {
        QImage frame(reinterpret_cast<const uchar *>(data.constData() + frameBytes * static_cast<qsizetype>(i)),
                     size.width(), size.height(), size.width() * 3, QImage::Format_RGB888);
        result.frames[order[i]] = frame.convertToFormat(QImage::Format_RGB32);
    }
    return result;
}

QString writeBuiltInFontFolder(const QString &folder)
{
    QDir().mkpath(folder);
    QFile resource(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    if (resource.open(QIODevice::ReadOnly)) {
        QFile out(QDir(folder).filePath(QStringLiteral("KosugiMaru-Regular.ttf")));
        if (out.open(QIODevice::WriteOnly))
            out.write(resource.readAll());
    }
    return folder;
}

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &matches)
{
    const QRect r = area.intersected(image.rect());
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (matches(image.pixel(x, y)))
                ++count;
    return count;
}

bool isNear(QRgb pixel, QColor colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QRect boundingBoxOf(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &matches)
{
    const QRect r = area.intersected(image.rect());
    QRect box;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (matches(image.pixel(x, y)))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}
