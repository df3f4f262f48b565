/*
 * Lays a transparent line edit or combo box inside a custom-painted outline, so the frame, the
 * label and the arrow come from paintEvent and the child supplies just text and input. The
 * constructor decides which of the two child pointers are set, and later code tests those pointers
 * rather than the kind. Focus changes of a drop-down reach the field through eventFilter, which
 * stores the focus state that the next paint turns into edge width and colour.
 */
#include "widgets/outlined_field.h"

#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/wheel_guard.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace {

constexpr int labelPixelSize = 12;
// Space above the box for the upper half of the label. The layout margins, the size hints and the
// painting all build on it, so they move together when it changes.
constexpr int topInset = 8;

} // namespace

OutlinedField::OutlinedField(Kind kind, const QString &label, QWidget *parent) : QWidget(parent), _kind(kind), _label(label)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, topInset + 4, 4, 4);
    row->setSpacing(0);
    const QString textColor = Theme::onSurface().name();
    const QString dimColor = Theme::onSurfaceVariant().name();
    if (kind == Kind::readOnly) {
        _lineEdit = new QLineEdit(this);
        _lineEdit->setReadOnly(true);
        // Without focus and without an event filter, a read-only field keeps the unfocused look.
        _lineEdit->setFocusPolicy(Qt::NoFocus);
        _lineEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; font-size: 16px; }").arg(dimColor));
        row->addWidget(_lineEdit, 1);
    } else {
        _combo = new QComboBox(this);
        _combo->setEditable(kind == Kind::editableDropDown);
        // Pressing Enter on typed text must not add it to the suggestions; the list changes
        // through setItems.
        _combo->setInsertPolicy(QComboBox::NoInsert);
        // The transparent background lets the parent's painting show through the child. The
        // style's own arrow is switched off because paintEvent draws one, and the right padding
        // keeps the text clear of it.
        _combo->setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; color: %1; font-size: 16px; padding-right: 28px; }"
                                             "QComboBox::drop-down { border: none; width: 32px; }"
                                             "QComboBox::down-arrow { image: none; }"
                                             "QComboBox QAbstractItemView { background: %2; color: %1; border: 1px solid %3; "
                                             "selection-background-color: %4; selection-color: %1; outline: none; }")
                                  .arg(textColor, Theme::surfaceContainerHigh().name(), Theme::outlineVariant().name(),
                                       Theme::surfaceContainerHighest().name()));
        if (kind == Kind::editableDropDown) {
            _lineEdit = _combo->lineEdit();
            _lineEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; font-size: 16px; }").arg(textColor));
        }
        row->addWidget(_combo, 1);
        // A wheel over the field scrolls the page, unless the field has focus.
        guardWheel(_combo);
        _combo->installEventFilter(this);
        if (_lineEdit)
            _lineEdit->installEventFilter(this);
    }
}

void OutlinedField::setItems(const QStringList &items)
{
    if (!_combo)
        return;
    // Clearing an editable combo box empties its editor, and filling it again makes the first
    // entry current, so the text is saved first and put back at the end.
    const QString text = _lineEdit ? _lineEdit->text() : QString();
    {
        // Keeps the combo box from reporting the index changes that come from swapping the list.
        const QSignalBlocker blocker(_combo);
        _combo->clear();
        _combo->addItems(items);
    }
    if (_lineEdit) {
        const QSignalBlocker blocker(_lineEdit);
        _lineEdit->setText(text);
    }
}

QSize OutlinedField::sizeHint() const
{
    return QSize(160, 56 + topInset / 2);
}

QSize OutlinedField::minimumSizeHint() const
{
    return QSize(80, 56 + topInset / 2);
}

bool OutlinedField::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // Qt moves the focus before it delivers either event, so asking the children gives the new
        // state. Both are asked because either may hold the focus in an editable drop-down.
        _focused = (_combo && _combo->hasFocus()) || (_lineEdit && _lineEdit->hasFocus());
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void OutlinedField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont labelFont = font();
    labelFont.setPixelSize(labelPixelSize);
    const QFontMetrics metrics(labelFont);
    const qreal penWidth = _focused ? 2.0 : 1.0;
    // A stroke is centred on its path, so the box is inset by half the pen to keep the line inside
    // the widget. Its top is at 9 with the 2 px pen and at 8.5 with the 1 px pen.
    const QRectF box = QRectF(rect()).adjusted(penWidth / 2, topInset + penWidth / 2, -penWidth / 2, -penWidth / 2);
    const QColor edge = _focused ? Theme::primary() : Theme::outline();

    // The outline with a gap in its top edge for the label.
    const qreal gapLeft = box.left() + 8;
    // The extra 8 leave 4 px on each side of the text: a label 50 px wide gets a gap of 58, and
    // drawing starts 4 px into it.
    const qreal gapRight = gapLeft + metrics.horizontalAdvance(_label) + 8;
    p.save();
    QPainterPath clip;
    clip.addRect(QRectF(rect()));
    QPainterPath gap;
    gap.addRect(QRectF(gapLeft, 0, gapRight - gapLeft, topInset + 3));
    // The gap is cut out of the clip instead of being painted over, so it works on whatever
    // background lies behind the field.
    p.setClipPath(clip.subtracted(gap));
    p.setPen(QPen(edge, penWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 4, 4);
    // Drops the clip, which would otherwise hide the label drawn in the gap.
    p.restore();

    p.setFont(labelFont);
    p.setPen(_focused ? Theme::primary() : Theme::onSurfaceVariant());
    // The text is centred in a strip twice the inset high, which puts its middle at y = 8, level
    // with the top edge of the box.
    p.drawText(QRectF(gapLeft + 4, 0, gapRight - gapLeft, topInset * 2), Qt::AlignLeft | Qt::AlignVCenter, _label);

    if (_combo) {
        const QRectF arrow(box.right() - 30, box.center().y() - 9, 18, 18);
        QColor color = Theme::onSurfaceVariant();
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(arrow.left() + 4, arrow.top() + 7), QPointF(arrow.center().x(), arrow.top() + 12),
                                  QPointF(arrow.right() - 4, arrow.top() + 7)}));
    }
}
