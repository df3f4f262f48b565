/*
 * Slides a panel up from the bottom edge of its host over a scrim, and back down to close. Content
 * goes into a fixed column or, through scrollingLayout(), into an area that scrolls when the
 * height cap is reached. open() and close() set _open and start the same animation, and its end
 * reads _open to tell which way it went. A sheet serves once: when a close has run to its end, it
 * emits closed() and deletes itself.
 */
#include "widgets/bottom_sheet.h"

#include "widgets/theme.h"

#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

BottomSheet::BottomSheet(QWidget *host) : Overlay(host)
{
    setObjectName(QStringLiteral("bottomSheet"));
    setFocusPolicy(Qt::StrongFocus);
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->setStyleSheet(QStringLiteral("#bottomSheetPanel { background: %1; border-top-left-radius: 24px; "
                                         "border-top-right-radius: 24px; }")
                              .arg(Theme::surfaceContainerHigh().name()));
    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 10, 0, 16);
    column->setSpacing(0);
    auto *handle = new QWidget(_panel);
    handle->setFixedSize(32, 4);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(Theme::outline().name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    _content = new QVBoxLayout;
    _content->setSpacing(0);
    column->addLayout(_content);

    _slide = new QPropertyAnimation(_panel, "geometry", this);
    _slide->setDuration(200);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QPropertyAnimation::finished, this, [this] {
        // Only a finished close ends the sheet. If open() is called during the slide down, _open
        // is true again and the sheet stays.
        if (!_open) {
            hide();
            emit closed();
            // Deletion waits for the event loop, so the receivers of closed() can still use the
            // sheet during the signal.
            deleteLater();
        }
    });
    connect(this, &Overlay::scrimClicked, this, &BottomSheet::close);
    hide();
}

QRect BottomSheet::panelGeometry(bool shown) const
{
    const int width = qMin(maxPanelWidth, this->width());
    const int cap = static_cast<int>(this->height() * std::clamp(_heightCap, 0.0, 1.0));
    // The panel takes the height of its content up to the cap. In a host 800 high with a cap of
    // 0.5, content of 520 gets 400: the panel then rests at y 400 when shown and at y 800, just
    // below the edge, when hidden.
    const int height = qMin(_panel->sizeHint().height(), cap);
    const int x = (this->width() - width) / 2;
    return QRect(x, shown ? this->height() - height : this->height(), width, height);
}

namespace {

// As tall as its content: the sheet decides the height, the cap squeezes it.
class ContentHighScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // QScrollArea limits its own hint to a size based on the font, which would keep long content
    // from using the room under the cap.
    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return QSize(content.width(), content.height() + 2 * frameWidth());
    }
    // Lets the panel's layout shrink the area below its content, which is when it scrolls.
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

} // namespace

QVBoxLayout *BottomSheet::scrollingLayout()
{
    // Built on the first call; later calls return the same layout. The area is added below the
    // fixed content, which therefore stays in place while this part scrolls.
    if (!_scrollColumn) {
        _scroll = new ContentHighScrollArea(_panel);
        _scroll->setObjectName(QStringLiteral("bottomSheetScroll"));
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("bottomSheetScrollBody"));
        body->setAttribute(Qt::WA_StyledBackground);
        body->setStyleSheet(QStringLiteral("#bottomSheetScrollBody { background: transparent; }"));
        _scrollColumn = new QVBoxLayout(body);
        _scrollColumn->setContentsMargins(0, 0, 0, 0);
        _scrollColumn->setSpacing(0);
        // The scroll area takes ownership of the body, which had no parent until here.
        _scroll->setWidget(body);
        // With the viewport unfilled and the body transparent, the panel's own colour shows
        // through.
        _scroll->viewport()->setAutoFillBackground(false);
        static_cast<QVBoxLayout *>(_panel->layout())->addWidget(_scroll, 1);
    }
    return _scrollColumn;
}

void BottomSheet::open()
{
    if (_open)
        return;
    _open = true;
    setScrimOpacity(0.45);
    _panel->adjustSize();
    // Placed below the edge before the sheet is shown, so the panel does not flash at an old
    // position.
    _panel->setGeometry(panelGeometry(false));
    QWidget::show();
    raise();
    // Without the focus, Escape would not reach keyPressEvent().
    setFocus();
    _slide->stop();
    _slide->setStartValue(panelGeometry(false));
    _slide->setEndValue(panelGeometry(true));
    _slide->start();
}

void BottomSheet::close()
{
    if (!_open)
        return;
    _open = false;
    setScrimOpacity(0);
    _slide->stop();
    // Starts from where the panel is now, so closing during the slide up does not jump to the open
    // position first.
    _slide->setStartValue(_panel->geometry());
    _slide->setEndValue(panelGeometry(false));
    _slide->start();
}

void BottomSheet::hostResized()
{
    // A running slide sets the geometry at each step and would overwrite this one. At rest, the
    // panel moves to its open or hidden place for the new size.
    if (_slide->state() != QAbstractAnimation::Running)
        _panel->setGeometry(panelGeometry(_open));
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    Overlay::keyPressEvent(event);
}
