/*
 * Draws each icon from hand-placed coordinates on a fixed grid, so one set of numbers serves all
 * sizes. paint() maps the grid onto the target rectangle, sets up a round-ended outline pen
 * without a brush, and lets the switch stroke or fill the shapes of one kind. Solid shapes go
 * through a small helper that swaps pen for brush and back. icon() runs paint() on two transparent
 * pixmaps of different density and bundles them in a QIcon. No state is kept between calls, and
 * the painter is handed back as it came.
 */
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace Icons {

namespace {

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

} // namespace

// Saves the painter on entry and restores it at the end, which undoes the transform, hint, pen and
// brush together. Cases therefore leave the switch with break; a return would skip the restore and
// shift whatever the caller draws next.
void paint(QPainter &p, const QRectF &rect, IconKind kind, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(rect.topLeft());
    // The scale applies to pen widths as well as points: in a 48 x 48 rectangle the factor is 2,
    // so the 2.0 pen draws 4 units wide. A non-square rectangle stretches the icon.
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Fills without an outline, since the pen would grow the shape by half its width, 1 grid unit,
    // on all sides. It then puts back the standard pen and empty brush so later strokes in the
    // same case stay hollow; a case that set its own pen has to set it again after a fill.
    const auto fill = [&](const QPainterPath &path) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    };

    // There is no default: a value without a case draws nothing and still reaches the restore.
    // Coordinates keep strokes at least half a pen width inside the grid, or the edge of the
    // pixmap would cut them.
    switch (kind) {
    case IconKind::Menu:
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawLine(QPointF(4, 17), QPointF(20, 17));
        break;
    case IconKind::Play: {
        QPainterPath path;
        path.moveTo(8, 5);
        path.lineTo(19, 12);
        path.lineTo(8, 19);
        path.closeSubpath();
        fill(path);
        break;
    }
    case IconKind::Pause:
        fill(roundedRect(6, 5, 4, 14, 1));
        fill(roundedRect(14, 5, 4, 14, 1));
        break;
    case IconKind::RecordDot: {
        QPainterPath path;
        path.addEllipse(QPointF(12, 12), 7, 7);
        fill(path);
        break;
    }
    case IconKind::StopCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        fill(roundedRect(8.5, 8.5, 7, 7, 1));
        break;
    case IconKind::Timer:
        p.drawEllipse(QPointF(12, 13.5), 7.5, 7.5);
        p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
        p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
        p.drawLine(QPointF(18, 6.5), QPointF(19.5, 5));
        break;
    case IconKind::SwapArrows:
        p.drawLine(QPointF(3, 8), QPointF(20, 8));
        p.drawPolyline(QPolygonF({QPointF(16, 4), QPointF(20, 8), QPointF(16, 12)}));
        p.drawLine(QPointF(21, 16), QPointF(4, 16));
        p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(4, 16), QPointF(8, 20)}));
        break;
    case IconKind::Check:
        // A heavier pen for this one kind; nothing needs to reset it here, because the final
        // restore does.
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}));
        break;
    case IconKind::Speed:
        // drawArc counts in sixteenths of a degree from three o'clock, with negative spans running
        // clockwise. Starting at 200 and sweeping 220 it ends at -20, leaving a 140 degree opening
        // at the bottom. The rectangle's centre is (12, 14), where the needle starts and the hub
        // is centred.
        p.drawArc(QRectF(3, 5, 18, 18), 200 * 16, -220 * 16);
        p.drawLine(QPointF(12, 14), QPointF(16.5, 9));
        fill([] {
            QPainterPath c;
            c.addEllipse(QPointF(12, 14), 2, 2);
            return c;
        }());
        break;
    case IconKind::Vibration:
        p.drawRoundedRect(QRectF(8, 3, 8, 18), 1.5, 1.5);
        p.drawLine(QPointF(4.5, 8), QPointF(4.5, 16));
        p.drawLine(QPointF(19.5, 8), QPointF(19.5, 16));
        p.drawLine(QPointF(1.5, 10), QPointF(1.5, 14));
        p.drawLine(QPointF(22.5, 10), QPointF(22.5, 14));
        break;
    case IconKind::FileOpen: {
        QPainterPath path;
        // The back of the folder stays open: it ends at (20, 10), on the top edge of the front
        // drawn next. Closing it would add a diagonal across the icon.
        path.moveTo(3, 19);
        path.lineTo(3, 5);
        path.lineTo(9, 5);
        path.lineTo(11, 7);
        path.lineTo(20, 7);
        path.lineTo(20, 10);
        p.drawPath(path);
        QPainterPath front;
        front.moveTo(3, 19);
        front.lineTo(6, 10);
        front.lineTo(22, 10);
        front.lineTo(19, 19);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case IconKind::Code:
        p.drawPolyline(QPolygonF({QPointF(8, 6), QPointF(2.5, 12), QPointF(8, 18)}));
        p.drawPolyline(QPolygonF({QPointF(16, 6), QPointF(21.5, 12), QPointF(16, 18)}));
        p.drawLine(QPointF(14, 4), QPointF(10, 20));
        break;
    case IconKind::EditNote:
        p.drawLine(QPointF(3, 6), QPointF(14, 6));
        p.drawLine(QPointF(3, 11), QPointF(12, 11));
        p.drawLine(QPointF(3, 16), QPointF(8, 16));
        p.drawLine(QPointF(12, 20), QPointF(20, 12));
        p.drawLine(QPointF(12, 20), QPointF(11, 21));
        break;
    case IconKind::Film:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(7, 4), QPointF(7, 20));
        p.drawLine(QPointF(17, 4), QPointF(17, 20));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case IconKind::PhotoLibrary:
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
        p.drawPolyline(QPolygonF({QPointF(9, 14), QPointF(12.5, 10), QPointF(15, 12.5), QPointF(16.5, 11), QPointF(19, 14)}));
        break;
    case IconKind::Font:
        p.drawPolyline(QPolygonF({QPointF(4, 20), QPointF(10, 4), QPointF(16, 20)}));
        p.drawLine(QPointF(6.3, 14), QPointF(13.7, 14));
        p.drawLine(QPointF(17, 14), QPointF(21, 14));
        p.drawLine(QPointF(19, 10), QPointF(19, 20));
        break;
    case IconKind::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        fill([] {
            QPainterPath c;
            c.addEllipse(QPointF(12, 7.8), 1.3, 1.3);
            return c;
        }());
        break;
    case IconKind::Tv:
        p.drawRoundedRect(QRectF(2.5, 6, 19, 13), 2, 2);
        p.drawLine(QPointF(8, 2.5), QPointF(12, 6));
        p.drawLine(QPointF(16, 2.5), QPointF(12, 6));
        p.drawLine(QPointF(8, 21.5), QPointF(16, 21.5));
        break;
    case IconKind::Document: {
        QPainterPath path;
        path.moveTo(14, 3);
        path.lineTo(6, 3);
        path.lineTo(6, 21);
        path.lineTo(18, 21);
        path.lineTo(18, 7);
        // Closing runs from (18, 7) back to the start at (14, 3), which draws the cut corner.
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
    }
    case IconKind::Rocket: {
        QPainterPath body;
        body.moveTo(12, 2.5);
        body.cubicTo(16, 6, 16.5, 11, 15, 16);
        body.lineTo(9, 16);
        body.cubicTo(7.5, 11, 8, 6, 12, 2.5);
        p.drawPath(body);
        p.drawEllipse(QPointF(12, 9), 1.6, 1.6);
        p.drawPolyline(QPolygonF({QPointF(8.6, 12), QPointF(5.5, 15), QPointF(6.5, 18), QPointF(9, 16)}));
        p.drawPolyline(QPolygonF({QPointF(15.4, 12), QPointF(18.5, 15), QPointF(17.5, 18), QPointF(15, 16)}));
        p.drawLine(QPointF(12, 18.5), QPointF(12, 21.5));
        break;
    }
    case IconKind::Save:
        p.drawLine(QPointF(12, 3.5), QPointF(12, 14.5));
        p.drawPolyline(QPolygonF({QPointF(7.5, 10), QPointF(12, 14.5), QPointF(16.5, 10)}));
        p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        break;
    case IconKind::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    // Timing toolbar editing.
    case IconKind::CirclePlus:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        break;
    case IconKind::CircleMinus:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        break;
    case IconKind::Merge:
        // Two lanes running into one.
        p.drawLine(QPointF(12, 13), QPointF(12, 21));
        p.drawPolyline(QPolygonF({QPointF(5, 3), QPointF(5, 6), QPointF(12, 13), QPointF(19, 6), QPointF(19, 3)}));
        p.drawPolyline(QPolygonF({QPointF(9, 18), QPointF(12, 21), QPointF(15, 18)}));
        break;
    case IconKind::Split:
        // One lane parting in two.
        p.drawLine(QPointF(12, 21), QPointF(12, 12));
        p.drawPolyline(QPolygonF({QPointF(5, 4), QPointF(12, 12), QPointF(19, 4)}));
        p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(5, 4), QPointF(9.5, 4)}));
        p.drawPolyline(QPolygonF({QPointF(14.5, 4), QPointF(19, 4), QPointF(19, 8.5)}));
        break;
    case IconKind::SquareStop:
        fill(roundedRect(6, 6, 12, 12, 1.5));
        break;
    case IconKind::MagicWand:
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(4, 20), QPointF(15, 9));
        p.setPen(pen);
        p.drawLine(QPointF(17, 2.5), QPointF(17, 6.5));
        p.drawLine(QPointF(15, 4.5), QPointF(19, 4.5));
        p.drawLine(QPointF(20.5, 9), QPointF(20.5, 12));
        p.drawLine(QPointF(19, 10.5), QPointF(22, 10.5));
        p.drawLine(QPointF(9, 3), QPointF(9, 6));
        p.drawLine(QPointF(7.5, 4.5), QPointF(10.5, 4.5));
        break;
    case IconKind::Palette: {
        QPainterPath outline;
        outline.moveTo(12, 3);
        outline.cubicTo(6.5, 3, 3, 7, 3, 12);
        outline.cubicTo(3, 17, 7, 21, 12, 21);
        outline.cubicTo(13.5, 21, 14, 20, 13.5, 19);
        outline.cubicTo(12.8, 17.6, 13.5, 16, 15.2, 16);
        outline.lineTo(17, 16);
        outline.cubicTo(19.5, 16, 21, 14.5, 21, 12);
        outline.cubicTo(21, 7, 17, 3, 12, 3);
        p.drawPath(outline);
        for (const QPointF &dot : {QPointF(7.5, 11.5), QPointF(10, 7.5), QPointF(14.5, 7.5), QPointF(17, 11)}) {
            QPainterPath c;
            c.addEllipse(dot, 1.4, 1.4);
            fill(c);
        }
        break;
    }
    case IconKind::Edit: {
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(4.8, 16);
        pencil.lineTo(15.5, 5.3);
        pencil.lineTo(18.7, 8.5);
        pencil.lineTo(8, 19.2);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13.3, 7.5), QPointF(16.5, 10.7));
        break;
    }
    case IconKind::Tag: {
        QPainterPath tag;
        tag.moveTo(3, 4.5);
        tag.lineTo(3, 11);
        tag.lineTo(12.5, 20.5);
        tag.lineTo(20.5, 12.5);
        tag.lineTo(11, 3);
        tag.lineTo(4.5, 3);
        tag.closeSubpath();
        p.drawPath(tag);
        QPainterPath hole;
        hole.addEllipse(QPointF(7.5, 7.5), 1.5, 1.5);
        fill(hole);
        break;
    }
    // Subtitle preview and typography dialog.
    case IconKind::ArrowBack:
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case IconKind::FastForward: {
        QPainterPath path;
        path.moveTo(3, 6);
        path.lineTo(11.5, 12);
        path.lineTo(3, 18);
        path.closeSubpath();
        // A second subpath in the same path lets one fill paint both triangles. They don't overlap
        // (the first ends at x = 11.5, the second starts at 12); with the default odd-even rule,
        // an overlap would come out empty.
        path.moveTo(12, 6);
        path.lineTo(20.5, 12);
        path.lineTo(12, 18);
        path.closeSubpath();
        fill(path);
        break;
    }
    case IconKind::Warning: {
        QPainterPath path;
        path.moveTo(12, 2.5);
        path.lineTo(22.5, 21);
        path.lineTo(1.5, 21);
        path.closeSubpath();
        QPainterPath mark;
        mark.addRoundedRect(QRectF(11, 9, 2, 6.5), 1, 1);
        mark.addEllipse(QPointF(12, 18), 1.2, 1.2);
        // Subtracting the mark leaves a real hole that shows the background. A mark filled on top
        // would be invisible, as there is only one colour.
        fill(path.subtracted(mark));
        break;
    }
    case IconKind::Error: {
        QPainterPath path;
        path.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath mark;
        mark.addRoundedRect(QRectF(11, 6.5, 2, 7.5), 1, 1);
        mark.addEllipse(QPointF(12, 17), 1.2, 1.2);
        fill(path.subtracted(mark));
        break;
    }
    case IconKind::PersonCircle:
    case IconKind::PersonCircleOutline: {
        QPainterPath person;
        person.addEllipse(QPointF(12, 9.5), 3.2, 3.2);
        QPainterPath shoulders;
        shoulders.moveTo(5.8, 18.2);
        shoulders.cubicTo(7.5, 14.8, 16.5, 14.8, 18.2, 18.2);
        shoulders.cubicTo(16.5, 20.2, 7.5, 20.2, 5.8, 18.2);
        person.addPath(shoulders);
        // The filled disc has radius 10 and no pen. The outlined one has radius 9 plus half the
        // 2-unit pen, so both variants take up the same space.
        if (kind == IconKind::PersonCircle) {
            QPainterPath circle;
            circle.addEllipse(QPointF(12, 12), 10, 10);
            fill(circle.subtracted(person));
        } else {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            fill(person);
        }
        break;
    }
    case IconKind::Restore:
        // From 200 degrees clockwise by 290 the arc ends at -90, six o'clock, which leaves a 70
        // degree gap at the lower left. The arrowhead's tip at (4.9, 13.6) sits near the arc's
        // start, about (5, 14.7).
        p.drawArc(QRectF(4.5, 4, 16, 16), 200 * 16, -290 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 10), QPointF(4.9, 13.6), QPointF(8, 10.8)}));
        p.drawPolyline(QPolygonF({QPointF(12.5, 8), QPointF(12.5, 12.2), QPointF(15.5, 14)}));
        break;
    case IconKind::Refresh: {
        QPainterPath arc;
        // Path arcs take whole degrees, not the sixteenths of drawArc. Moving to 60 degrees first
        // matters: arcTo joins the current point to the arc, so an empty path would gain a line
        // from (0, 0). Sweeping 300 counterclockwise ends at three o'clock; the arrowhead sits at
        // the starting end.
        arc.arcMoveTo(QRectF(5, 5, 14, 14), 60);
        arc.arcTo(QRectF(5, 5, 14, 14), 60, 300);
        p.drawPath(arc);
        p.drawPolyline(QPolygonF({QPointF(13.5, 3.5), QPointF(16.5, 6), QPointF(13.5, 9)}));
        break;
    }
    case IconKind::Upload:
        p.drawLine(QPointF(12, 15), QPointF(12, 4));
        p.drawPolyline(QPolygonF({QPointF(7.5, 8.5), QPointF(12, 4), QPointF(16.5, 8.5)}));
        p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        break;
    case IconKind::Delete:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)}));
        p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)}));
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    case IconKind::TextFields:
        p.drawLine(QPointF(3, 5), QPointF(14, 5));
        p.drawLine(QPointF(8.5, 5), QPointF(8.5, 19));
        p.drawLine(QPointF(13, 11), QPointF(21, 11));
        p.drawLine(QPointF(17, 11), QPointF(17, 19));
        break;
    case IconKind::BrokenImage:
        // A picture frame torn along a zigzag.
        p.drawPolyline(QPolygonF({QPointF(4, 13), QPointF(4, 4), QPointF(20, 4), QPointF(20, 11), QPointF(16, 14), QPointF(12, 11),
                                  QPointF(8, 14), QPointF(4, 11)}));
        // The lower piece repeats the zigzag 5.5 units down, 11 becoming 16.5 and 14 becoming
        // 19.5, so the torn edges match. drawPolyline doesn't close a shape, hence the first point
        // again at the end.
        p.drawPolyline(QPolygonF({QPointF(4, 16.5), QPointF(8, 19.5), QPointF(12, 16.5), QPointF(16, 19.5), QPointF(20, 16.5),
                                  QPointF(20, 20), QPointF(4, 20), QPointF(4, 16.5)}));
        break;
    // Escape pod: a box with its lid, an arrow going in or coming out.
    case IconKind::Archive:
    case IconKind::Unarchive:
        p.drawRect(QRectF(3, 4, 18, 4));
        p.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(5, 20), QPointF(19, 20), QPointF(19, 8)}));
        p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
        if (kind == IconKind::Archive)
            p.drawPolyline(QPolygonF({QPointF(9, 14.5), QPointF(12, 17.5), QPointF(15, 14.5)}));
        else
            p.drawPolyline(QPolygonF({QPointF(9, 14), QPointF(12, 11), QPointF(15, 14)}));
        break;
    // Export page.
    case IconKind::PlayCircle: {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        QPainterPath triangle;
        // The corners average to x = (10 + 16 + 10) / 3 = 12, so the triangle balances on the
        // circle's centre although its bounding box lies to the right.
        triangle.moveTo(10, 8);
        triangle.lineTo(16, 12);
        triangle.lineTo(10, 16);
        triangle.closeSubpath();
        fill(triangle);
        break;
    }
    case IconKind::Download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    case IconKind::Settings: {
        // A gear: eight teeth round a ring.
        QPainterPath gear;
        bool first = true;
        // Each tooth adds four points: up from radius 7 to 9.8, across the tip, and down again.
        // Tooth 0 ends at 17 degrees and tooth 1 begins at 45 - 17 = 28, so the connecting line
        // forms an 11 degree valley. Eight teeth at 45 degrees fill the circle with 32 points.
        for (int tooth = 0; tooth < 8; ++tooth) {
            const qreal base = tooth * 45.0;
            for (const auto &[offset, radius] : {std::pair{-17.0, 7.0}, std::pair{-9.0, 9.8}, std::pair{9.0, 9.8}, std::pair{17.0, 7.0}}) {
                const qreal angle = (base + offset) * M_PI / 180.0;
                const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
                // The very first point must be a moveTo, or the outline would start with a line
                // from (0, 0).
                if (first)
                    gear.moveTo(point);
                else
                    gear.lineTo(point);
                first = false;
            }
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    }
    p.restore();
}

// Renders the kind at two densities so high-resolution screens get a sharp image: size 24 gives
// pixmaps of 24 x 24 and 48 x 48 pixels. The colour is baked in, so a colour change needs a new
// icon.
QIcon icon(IconKind kind, const QColor &color, int size)
{
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        // Set before painting, so the painter works in logical units and the same rectangle fits
        // both passes.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined until filled, and transparent keeps the background
        // visible around the shape.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, QRectF(0, 0, size, size), kind, color);
        // The painter has to let go of the pixmap before it is copied into the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace Icons
