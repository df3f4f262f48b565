/*
 * Renders subtitle text to images with an ffmpeg process and uses those images to check a whole
 * exported file for layout faults. The renderer writes the text to a temporary folder, gives one
 * generated frame per requested instant its own timestamp, and cuts ffmpeg's raw output back into
 * images. The fault check groups the file's events into rows, rewrites them so that each row is
 * alone on screen, renders them in one run and compares the ink. The pixel helpers in between
 * serve both the tests and that check.
 */
#include "support/ass_render.h"

#include "services/media/ffmpeg_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numeric>

AssRenderResult renderAssFrames(const QString &assText, const QString &fontsDir, QSize size,
                                const std::vector<double> &seconds, QColor background)
{
    AssRenderResult result;
    // Asking for no instants is not an error: both the frames and the error text stay empty.
    if (seconds.empty())
        return result;
    // The folder is deleted when this function returns, so ffmpeg has to read the subtitle file
    // before then.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.error = QStringLiteral("no temporary folder");
        return result;
    }
    const QString assPath = dir.filePath(QStringLiteral("render.ass"));
    {
        // The inner scope closes the file, which flushes it to disk before ffmpeg opens it.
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
    // Holds indices into seconds rather than the times themselves, so that the frames can be put
    // back in the order asked. Instants {2.0, 0.5} give the order {1, 0}.
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return seconds[a] < seconds[b]; });
    QString pts;
    // Starting at -1 lets the first frame have timestamp 0. Two requests for 1.0 s become 1000 and
    // 1001 ms.
    qint64 previous = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        // Equal instants are nudged apart by a millisecond to keep timestamps distinct.
        const qint64 ms = std::max(std::llround(seconds[order[i]] * 1000.0), previous + 1);
        previous = ms;
        // Builds a nested expression that maps the frame number N to its time. For 500, 1500 and
        // 2500 ms it reads if(eq(N\,0)\,500\,if(eq(N\,1)\,1500\,2500)); the last frame needs no
        // test. The commas are escaped because a bare comma separates filters.
        if (i + 1 < order.size())
            pts += QStringLiteral("if(eq(N\\,%1)\\,%2\\,").arg(i).arg(ms);
        else
            pts += QString::number(ms);
    }
    // Closes one parenthesis for each "if" opened above, which is one fewer than the number of
    // frames.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        pts += u')';

    // At one frame per second, a duration equal to the number of instants yields exactly that many
    // frames. The colour name starts with '#', which mid(1) drops.
    const QString source = QStringLiteral("color=c=0x%1:s=%2x%3:r=1:d=%4")
                               .arg(background.name().mid(1))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(order.size());
    // The time base of 1/1000 makes the setpts values milliseconds. The ass filter must come last,
    // since it picks the events to draw by the timestamps that setpts assigned.
    const QString filter = QStringLiteral("settb=1/1000,setpts='%1',ass=%2:fontsdir=%3")
                               .arg(pts, FfmpegService::escapeFilterPath(assPath), FfmpegService::escapeFilterPath(fontsDir));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // Passthrough keeps ffmpeg from duplicating or dropping frames to even out the irregular
    // timestamps, which would break the match between output position and instant.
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
    // QProcess goes on collecting the output while it waits, so ffmpeg does not stall on a full
    // pipe.
    process.waitForFinished(120000);
    const QByteArray data = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.error = QString::fromLocal8Bit(process.readAllStandardError());
        if (result.error.isEmpty())
            result.error = QStringLiteral("ffmpeg failed");
        return result;
    }
    // Three bytes per pixel with no padding between rows: a 1920 x 1080 frame takes 6220800 bytes.
    const qsizetype frameBytes = static_cast<qsizetype>(size.width()) * size.height() * 3;
    // Checked before the frames are cut out, because the loop below reads at computed offsets
    // without further tests.
    if (data.size() < frameBytes * static_cast<qsizetype>(order.size())) {
        result.error = QStringLiteral("ffmpeg wrote %1 bytes, expected %2")
                           .arg(data.size())
                           .arg(frameBytes * static_cast<qsizetype>(order.size()));
        return result;
    }
    result.frames.resize(seconds.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // This image only borrows the bytes in data. The row length is passed explicitly because
        // QImage would otherwise expect rows aligned to four bytes.
        QImage frame(reinterpret_cast<const uchar *>(data.constData() + frameBytes * static_cast<qsizetype>(i)),
                     size.width(), size.height(), size.width() * 3, QImage::Format_RGB888);
        // The conversion makes a copy that outlives data, and its 32-bit pixels can be read as
        // QRgb. Output frame i belongs to request order[i].
        result.frames[order[i]] = frame.convertToFormat(QImage::Format_RGB32);
    }
    return result;
}

// The path is returned whether or not the font could be written, so a caller cannot tell success
// from the result.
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
    // Clipping keeps pixel() inside the image. An area wholly outside gives an empty rectangle,
    // whose bottom lies above its top, so the loops do not run and the count is 0.
    const QRect r = area.intersected(image.rect());
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (matches(image.pixel(x, y)))
                ++count;
    return count;
}

// Compares each channel separately and ignores alpha. With a tolerance of 40, a channel of 128
// accepts 88 to 168, both ends included.
bool isNear(QRgb pixel, QColor colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QRect boundingBoxOf(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &matches)
{
    const QRect r = area.intersected(image.rect());
    QRect box;
    // Uniting with an empty rectangle yields the other one, so the first match sets the box
    // without a special case.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (matches(image.pixel(x, y)))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

namespace {

// Centiseconds from H:MM:SS.CC.
qint64 assCentiseconds(const QString &time)
{
    // Splitting at both ':' and '.' gives four parts for a well-formed time; text of another shape
    // counts as 0.
    const QStringList parts = time.split(QRegularExpression(QStringLiteral("[:.]")));
    if (parts.size() != 4)
        return 0;
    // For 0:01:02.50 this gives ((0 * 60 + 1) * 60 + 2) * 100 + 50 = 6250.
    return ((parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 60 + parts[2].toLongLong()) * 100
        + parts[3].toLongLong();
}

// The inverse of assCentiseconds: 6250 becomes 0:01:02.50. The hours are not padded, as the ASS
// time format has it.
QString assTimeText(qint64 centiseconds)
{
    return QStringLiteral("%1:%2:%3.%4")
        .arg(centiseconds / 360000)
        .arg(centiseconds / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(centiseconds / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(centiseconds % 100, 2, 10, QLatin1Char('0'));
}

// One piece of text with the position of its \pos tag, taken as its centre, and the size from its
// \fs tag.
struct DrawnGlyph {
    QString text;
    double x = 0;
    double y = 0;
    double size = 0;
};

// Filled in two stages: times, events and glyphs while the file is read, then the ink and its box
// from the rendered frame.
struct DrawnRow {
    QString kind;  // "row", "avatar" or "count-down"
    qint64 show = 0;
    qint64 hide = 0;
    double y = 0;
    std::vector<std::pair<int, QString>> events;  // layer, and everything after the times
    std::vector<DrawnGlyph> glyphs;
    std::vector<qint32> ink;  // sorted pixel indices
    QRect inkBox;
    QString label() const
    {
        return QStringLiteral("%1 at y %2 (%3-%4)").arg(kind).arg(y).arg(assTimeText(show), assTimeText(hide));
    }
};

}  // namespace

// Reads the events, attaches rubies to rows, renders each row alone, then checks rows singly and
// in pairs. A ruby without a row, a missing picture size or a failed render ends the check early
// with that one text.
QStringList rowInkFaults(const QString &assText, const QString &fontsDir)
{
    // Captures layer, show, hide and style, then the rest of the line as group 5, with the text
    // alone as group 6. The pattern accepts only events with an empty name, zero margins and no
    // effect.
    static const QRegularExpression dialogue(
        QStringLiteral("^Dialogue: (\\d+),([^,]*),([^,]*),([^,]*),(,0,0,0,,(.*))$"), QRegularExpression::MultilineOption);
    static const QRegularExpression pos(QStringLiteral("\\\\pos\\(([-0-9.]+),([-0-9.]+)\\)"));
    static const QRegularExpression fontSize(QStringLiteral("\\\\fs([0-9.]+)"));
    const QRegularExpressionMatch playX = QRegularExpression(QStringLiteral("\nPlayResX: (\\d+)\n")).match(assText);
    const QRegularExpressionMatch playY = QRegularExpression(QStringLiteral("\nPlayResY: (\\d+)\n")).match(assText);
    const QSize size(playX.captured(1).toInt(), playY.captured(1).toInt());
    if (size.isEmpty())
        return {QStringLiteral("no PlayResX and PlayResY")};

    // Rows by their times and centre; rubies join the row below them afterwards.
    std::vector<DrawnRow> rows;
    struct Ruby {
        qint64 show, hide;
        double y;
        std::pair<int, QString> event;
        DrawnGlyph glyph;
    };
    std::vector<Ruby> rubies;
    // Finds the row or adds it. The returned reference holds only until the next call, since
    // push_back may move the rows; use it at once. Centres may differ by less than 0.01.
    const auto rowFor = [&](const QString &kind, qint64 show, qint64 hide, double y) -> DrawnRow & {
        for (DrawnRow &row : rows)
            if (row.kind == kind && row.show == show && row.hide == hide && std::abs(row.y - y) < 0.01)
                return row;
        rows.push_back(DrawnRow{kind, show, hide, y, {}, {}, {}, {}});
        return rows.back();
    };
    for (auto it = dialogue.globalMatch(assText); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int layer = m.captured(1).toInt();
        const QString style = m.captured(4);
        const QString text = m.captured(6);
        const QRegularExpressionMatch p = pos.match(text);
        if (!p.hasMatch())
            continue;
        const qint64 show = assCentiseconds(m.captured(2));
        const qint64 hide = assCentiseconds(m.captured(3));
        const double x = p.captured(1).toDouble();
        const double y = p.captured(2).toDouble();
        const std::pair<int, QString> event{layer, style + u',' + m.captured(5)};
        // The text follows the last tag block. Without a '}' lastIndexOf gives -1, so mid(0) takes
        // the whole text; without an \fs tag the size is 0.
        DrawnGlyph glyph{text.mid(text.lastIndexOf(u'}') + 1), x, y, fontSize.match(text).captured(1).toDouble()};
        // Avatar and count-down events count on whatever layer they are, while Ruby and Default
        // styles count on layer 1 only, which leaves their other layers out.
        if (style == QLatin1String("SingerAvatar")) {
            rowFor(QStringLiteral("avatar"), show, hide, y).events.push_back(event);
        } else if (style == QLatin1String("CountdownVector")) {
            rowFor(QStringLiteral("count-down"), show, hide, y).events.push_back(event);
        } else if (layer == 1 && style.startsWith(QLatin1String("Ruby"))) {
            rubies.push_back(Ruby{show, hide, y, event, glyph});
        } else if (layer == 1 && style.startsWith(QLatin1String("Default"))) {
            DrawnRow &row = rowFor(QStringLiteral("row"), show, hide, y);
            row.events.push_back(event);
            // Only the sung style adds a glyph to check; events of the other Default styles still
            // add their ink to the row.
            if (style == QLatin1String("DefaultSung"))
                row.glyphs.push_back(glyph);
        }
    }
    // Runs after all rows are known, as a ruby's event may precede its row's in the file. The
    // nearest row below with the same times wins: a ruby at y 100 joins the row at 160, not the
    // one at 300. No row is added here, so the pointer stays valid.
    for (const Ruby &ruby : rubies) {
        DrawnRow *below = nullptr;
        for (DrawnRow &row : rows)
            if (row.kind == QLatin1String("row") && row.show == ruby.show && row.hide == ruby.hide && row.y > ruby.y
                && (!below || row.y < below->y))
                below = &row;
        if (!below)
            return {QStringLiteral("a ruby at y %1 stands over no row").arg(ruby.y)};
        below->events.push_back(ruby.event);
        if (ruby.event.second.startsWith(QLatin1String("RubySung")))
            below->glyphs.push_back(ruby.glyph);
    }
    // A row that hides before it shows is never drawn.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const DrawnRow &row) { return row.hide <= row.show; }),
               rows.end());
    if (rows.empty())
        return {};

    // Every row alone in a second of its own: row k from k to k + 1 s.
    QString drawn = assText.left(assText.indexOf(QStringLiteral("\nDialogue: ")) + 1);
    std::vector<double> instants;
    for (size_t k = 0; k < rows.size(); ++k) {
        for (const auto &[layer, event] : rows[k].events)
            drawn += QStringLiteral("Dialogue: %1,%2,%3,")
                         .arg(QString::number(layer), assTimeText(qint64(k) * 100), assTimeText(qint64(k) * 100 + 100))
                + event + u'\n';
        // The middle of the row's second, well away from its neighbours: row 3 is shown from 3 to
        // 4 s and sampled at 3.5 s.
        instants.push_back(double(k) + 0.5);
    }
    // Mid grey lies about as far from black as from white, so dark outlines and light text both
    // differ by more than the tolerance of 40.
    const QColor background(128, 128, 128);
    const AssRenderResult result = renderAssFrames(drawn, fontsDir, size, instants, background);
    if (!result.error.isEmpty())
        return {result.error};

    QStringList faults;
    for (size_t k = 0; k < rows.size(); ++k) {
        DrawnRow &row = rows[k];
        const QImage &frame = result.frames[k];
        for (int y = 0; y < frame.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                if (!isNear(line[x], background, 40)) {
                    // Scanning row by row adds the indices in rising order, which the
                    // set_intersection below requires. In a frame 1920 wide, the pixel at x 5, y 2
                    // is 3845.
                    row.ink.push_back(y * frame.width() + x);
                    row.inkBox = row.inkBox.united(QRect(x, y, 1, 1));
                }
        }
        // Such a row keeps an empty ink box, which intersects nothing, so the pair check passes
        // over it too.
        if (row.ink.empty()) {
            faults.append(row.label() + QStringLiteral(" draws nothing inside the frame"));
            continue;
        }
        // Ink on the outermost pixels counts as a fault because more of it may lie cut off beyond
        // the frame.
        if (row.inkBox.left() == 0 || row.inkBox.top() == 0 || row.inkBox.right() == frame.width() - 1
            || row.inkBox.bottom() == frame.height() - 1)
            faults.append(row.label() + QStringLiteral(" reaches the frame's edge"));
        for (const DrawnGlyph &glyph : row.glyphs) {
            // A square around the centre, at least 8 pixels wide. A glyph of size 60 at x 100 is
            // searched from 70 to 130, and at least 10 pixels there must differ from the
            // background.
            const double half = std::max(glyph.size, 8.0) / 2;
            const QRect box(QPoint(int(std::floor(glyph.x - half)), int(std::floor(glyph.y - half))),
                            QPoint(int(std::ceil(glyph.x + half)), int(std::ceil(glyph.y + half))));
            if (!frame.rect().contains(box)
                || countPixels(frame, box, [&](QRgb pixel) { return !isNear(pixel, background, 40); }) < 10)
                faults.append(row.label() + QStringLiteral(": %1 at (%2, %3) is not inside the frame")
                                                .arg(glyph.text)
                                                .arg(glyph.x)
                                                .arg(glyph.y));
        }
    }
    for (size_t a = 0; a < rows.size(); ++a)
        for (size_t b = a + 1; b < rows.size(); ++b) {
            // Times that merely touch do not overlap: a row hiding at 500 and one showing at 500
            // are never on screen together.
            if (std::max(rows[a].show, rows[b].show) >= std::min(rows[a].hide, rows[b].hide))
                continue;
            // A cheap test that spares most pairs apart on screen the pixel comparison;
            // overlapping boxes alone are no fault, as the ink inside may still be separate.
            if (!rows[a].inkBox.intersects(rows[b].inkBox))
                continue;
            std::vector<qint32> common;
            std::set_intersection(rows[a].ink.begin(), rows[a].ink.end(), rows[b].ink.begin(), rows[b].ink.end(),
                                  std::back_inserter(common));
            if (!common.empty())
                faults.append(rows[a].label() + QStringLiteral(" and ") + rows[b].label()
                              + QStringLiteral(" share %1 pixels of ink").arg(common.size()));
        }
    return faults;
}
