/*
 * Draws text within a limited number of lines, breaking it anew for the width at hand. linesFor
 * gives the breaks for both heightForWidth and paintEvent, so the reported height fits what is
 * painted at that width.
 */
#include "widgets/elided_label.h"

#include "widgets/theme.h"

#include <QPainter>
#include <QTextLayout>

// A maximum below 1 counts as 1, so there is always a last line to elide.
ElidedLabel::ElidedLabel(const QString &text, int maximumLines, QWidget *parent)
    : QWidget(parent), _text(text), _maximumLines(std::max(1, maximumLines)), _color(Theme::onSurfaceVariant())
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setColor(const QColor &color)
{
    _color = color;
    update();
}

QStringList ElidedLabel::linesFor(int width) const
{
    QStringList lines;
    if (width <= 0)
        return lines;
    QTextLayout layout(_text, font());
    QTextOption option;
    // A word wider than the label is broken inside instead of running over the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a maximum of 2, the first line is kept as broken and the second takes all remaining
        // text.
        if (lines.size() == _maximumLines - 1) {
            // The last line takes the rest, cut with an ellipsis.
            const QString rest = _text.mid(line.textStart());
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << _text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    // Reports one line even when linesFor gives none, as at width 0.
    return std::max<qsizetype>(1, linesFor(width).size()) * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(_text), fontMetrics().lineSpacing());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().lineSpacing());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_color);
    const QStringList lines = linesFor(width());
    const int spacing = fontMetrics().lineSpacing();
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QRect(0, int(i) * spacing, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
}
