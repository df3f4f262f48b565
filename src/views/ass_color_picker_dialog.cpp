/*
 * Lets the user pick a solid colour or the two ends of a vertical gradient, and draws the custom
 * widgets this takes. The state is the mode, two colours and the end being edited; mode buttons,
 * end tabs, suggested circles and the hex field all change it through small handlers that finish
 * in _refresh(), which pushes it back to the widgets. Handlers update the state before they write
 * the hex field, because that write can re-enter _onHexChanged(). The caller gets the outcome from
 * result() through showAssColorPickerDialog().
 */
#include "views/ass_color_picker_dialog.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "views/soft_shadow.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/eased_value.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/segmented_buttons.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>


#include <cmath>

namespace {

// The gradient runs in the painter's coordinates from the top to the bottom edge of box, so box
// must be the rectangle being filled. Without a gradient, bottom is ignored.
QBrush fillFor(const QColor &top, const QColor &bottom, bool gradient, const QRectF &box)
{
    if (!gradient)
        return QBrush(top);
    QLinearGradient blend(box.topLeft(), box.bottomLeft());
    blend.setColorAt(0, top);
    blend.setColorAt(1, bottom);
    return QBrush(blend);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

qreal between(qreal from, qreal to, qreal t)
{
    return from + (to - from) * t;
}

// Blends each channel on its own, alpha included, so an outline can fade between colours of
// different opacity. Black to white at t = 0.25 gives 0.25 in red, green and blue.
QColor between(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(between(from.redF(), to.redF(), t)), float(between(from.greenF(), to.greenF(), t)),
                            float(between(from.blueF(), to.blueF(), t)), float(between(from.alphaF(), to.alphaF(), t)));
}

// The bar across the dialog showing the value being edited.
class PreviewBar : public QWidget {
public:
    explicit PreviewBar(AssColorPickerDialog *dialog) : QWidget(dialog), _dialog(dialog)
    {
        setObjectName(QStringLiteral("colorPreview"));
        // 90 px of bar plus 10 px above and below for the shadow, 110 px in all. paintEvent()
        // insets by the same constant, so the two must change together.
        setFixedHeight(90 + 2 * kShadow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
        QPainterPath shape;
        shape.addRoundedRect(bar.translated(0, 4), 16, 16);
        // Blurring is costly, so the image is kept until the widget's size in device pixels
        // differs from it. In this dialog the bar is 420 - 2 * 24 = 372 px wide, which at a pixel
        // ratio of 2 means 744 x 220. The colours play no part, as the shadow is always the same
        // black.
        if (_shadow.size() != size() * devicePixelRatioF())
            _shadow = SoftShadow::blurredShape(size(), shape, QColor(0, 0, 0, 110), 12, devicePixelRatioF());
        painter.drawImage(QPointF(0, 0), _shadow);
        QPainterPath body;
        body.addRoundedRect(bar, 16, 16);
        const bool gradient = _dialog->mode() == AssColorMode::gradient;
        painter.fillPath(body, fillFor(_dialog->color0(), _dialog->color100(), gradient, bar));
        painter.setPen(QPen(withAlpha(Qt::white, 0.15), 1.5));
        painter.drawPath(body);
    }

private:
    static constexpr int kShadow = 10;
    AssColorPickerDialog *_dialog;
    QImage _shadow;
};

// One end of the gradient: a 24 px circle of its colour and a label. Its
// highlight comes and goes over 200 ms.
class EndpointTab : public QAbstractButton {
public:
    EndpointTab(const QString &label, QWidget *parent) : QAbstractButton(parent), _highlight(new EasedValue(0, this))
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
    }
    // _active changes at once while the highlight eases towards it, so isActive() already gives
    // the new state during the fade. The colour is not eased and needs its own update().
    void setState(const QColor &color, bool active)
    {
        if (color != _color) {
            _color = color;
            update();
        }
        _active = active;
        _highlight->setTarget(active ? 1 : 0);
    }
    bool isActive() const { return _active; }
    QSize sizeHint() const override { return QSize(150, 52); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal t = _highlight->value();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(between(Theme::outlineVariant(), Theme::primary(), t), between(1, 2, t)));
        painter.setBrush(between(Theme::surfaceContainerHigh(), Theme::primaryContainer(), t));
        painter.drawRoundedRect(box, 14, 14);
        const QRectF circle(box.left() + 12, box.center().y() - 12, 24, 24);
        // The halo grows with the highlight to 4 px on each side, making 32 px around the 24 px
        // circle. It is painted first so that the circle covers its middle.
        if (t > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(_color, 0.5 * t));
            painter.drawEllipse(circle.adjusted(-4 * t, -4 * t, 4 * t, 4 * t));
        }
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(_color);
        painter.drawEllipse(circle);
        QFont font = painter.font();
        // The weight isn't blended like the colours, so it switches halfway through the fade.
        font.setBold(t >= 0.5);
        painter.setFont(font);
        painter.setPen(Theme::onSurface());
        // The label starts 10 px after the circle, and the 14 taken from the width leaves 4 px
        // free before the right edge of the box.
        painter.drawText(QRectF(circle.right() + 10, box.top(), box.right() - circle.right() - 14, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QColor _color;
    bool _active = false;
    EasedValue *_highlight;
};

// A suggested colour: 48 px, a thick white border, a glow and a check mark
// when it is the active colour; they come and go over 200 ms.
class ColorCircle : public QAbstractButton {
public:
    ColorCircle(const QColor &color, QWidget *parent) : QAbstractButton(parent), _color(color), _selection(new EasedValue(0, this))
    {
        setCursor(Qt::PointingHandCursor);
        // 48 + 2 * 10 = 68 px square: the margin is room for the glow, which a widget can't paint
        // outside its own bounds.
        setFixedSize(48 + 2 * kMargin, 48 + 2 * kMargin);
        setToolTip(AssColorPickerDialog::colorToHex(color));
    }
    void setSelected(bool selected)
    {
        // _refresh() calls this for each circle after each change, and most calls bring no news.
        if (selected == _selected)
            return;
        _selected = selected;
        setProperty("selected", selected);
        _selection->setTarget(selected ? 1 : 0);
    }
    bool isSelected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal t = _selection->value();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(kMargin, kMargin, 48, 48);
        if (t > 0) {
            // Made at the first paint with a visible selection, so a circle that is never chosen
            // costs no blur. The colour is fixed for the life of the circle; a new size or pixel
            // ratio is what makes the image stale.
            if (_glow.isNull() || _glow.size() != size() * devicePixelRatioF()) {
                QPainterPath glow;
                glow.addEllipse(circle.adjusted(-2, -2, 2, 2));
                _glow = SoftShadow::blurredShape(size(), glow, withAlpha(_color, 0.6), 12, devicePixelRatioF());
            }
            // One image at full strength serves the whole fade through the painter's opacity,
            // which must return to 1 before the circle itself is drawn.
            painter.setOpacity(t);
            painter.drawImage(QPointF(0, 0), _glow);
            painter.setOpacity(1);
        }
        // Halfway through the fade the border is 2 px wide with an alpha of 0.62. Insetting by
        // half the border keeps the outer edge at 48 px while the line thickens inwards.
        const qreal border = between(1, 3, t);
        painter.setPen(QPen(withAlpha(Qt::white, between(0.24, 1, t)), border));
        painter.setBrush(_color);
        painter.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));
        if (t > 0) {
            // Picks a mark that stands out from the fill: yellow has a luminance of about 0.93 and
            // gets the dark one, pure blue with about 0.07 the white one.
            const QColor mark = AssColorPickerDialog::relativeLuminance(_color) > 0.5 ? withAlpha(Qt::black, 0.87) : QColor(Qt::white);
            painter.setOpacity(t);
            Icons::paint(painter, QRectF(circle.center() - QPointF(12, 12), QSizeF(24, 24)), IconKind::Check, mark);
        }
    }

private:
    static constexpr int kMargin = 10;
    QColor _color;
    bool _selected = false;
    EasedValue *_selection;
    // The glow of a selected circle, made once.
    QImage _glow;
};

QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label = makeLabel(parent, 14, true);
    label->setText(text);
    return label;
}

// Drops the alpha and also brings the colour to plain 8-bit RGB, the same form tryParseHexColor()
// returns. QColor's == compares the stored form, so _refresh() relies on this to match circles.
QColor opaque(const QColor &color)
{
    return QColor::fromRgb(color.rgb());
}

} // namespace

AssColorPickerDialog::AssColorPickerDialog(const AssColorValue &initialValue, std::vector<QColor> suggestedPresets, const QString &title, QWidget *parent)
    : QDialog(parent), _mode(initialValue.mode), _color0(initialValue.color0), _color100(initialValue.color100), _suggested(std::move(suggestedPresets))
{
    setObjectName(QStringLiteral("assColorPickerDialog"));
    setModal(true);
    setWindowTitle(title);
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    QLabel *titleLabel = makeLabel(this, 22, false);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    // The title comes from the caller; plain text keeps anything in it that looks like markup from
    // being interpreted.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setText(title);
    header->addWidget(titleLabel, 1);
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("closeButton"));
    _close->setIcon(Icons::icon(IconKind::Close, Theme::onSurfaceVariant()));
    _close->setFlat(true);
    _close->setAutoDefault(false);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setToolTip(l10nText(u"閉じる", u"关闭"));
    header->addWidget(_close);
    column->addLayout(header);

    _preview = new PreviewBar(this);
    column->addWidget(_preview);

    _modeButtons = new SegmentedButtons({l10nText(u"単色", u"纯色"), l10nText(u"グラデーション", u"渐变")}, _mode == AssColorMode::gradient ? 1 : 0, this);
    _modeButtons->setObjectName(QStringLiteral("modeButtons"));
    column->addWidget(_modeButtons);

    // Both tabs sit in one container so that _refresh() can show or hide them together.
    _tabs = new QWidget(this);
    auto *tabRow = new QHBoxLayout(_tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(12);
    _topTab = new EndpointTab(l10nText(u"上（0%）", u"上方（0%）"), _tabs);
    _topTab->setObjectName(QStringLiteral("endpointTab0"));
    _bottomTab = new EndpointTab(l10nText(u"下（100%）", u"下方（100%）"), _tabs);
    _bottomTab->setObjectName(QStringLiteral("endpointTab1"));
    tabRow->addWidget(_topTab, 1);
    tabRow->addWidget(_bottomTab, 1);
    column->addWidget(_tabs);

    // The hex field and the suggestions scroll, so a long list of colours can't push the preview
    // or the buttons out of the dialog.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    bodyColumn->addWidget(heading(l10nText(u"16 進カラーコード", u"十六进制颜色代码"), body));
    _hexController = new QLineEdit(body);
    _hexController->setObjectName(QStringLiteral("hexField"));
    _hexController->addAction(Icons::icon(IconKind::Tag, Theme::onSurfaceVariant()), QLineEdit::LeadingPosition);
    _hexController->setMinimumHeight(44);
    _hexController->setText(colorToHex(activeColor()));
    bodyColumn->addWidget(_hexController);
    if (!_suggested.empty()) {
        bodyColumn->addSpacing(8);
        _presetHeading = heading(l10nText(u"プリセット", u"预设"), body);
        _presetHeading->setObjectName(QStringLiteral("presetHeading"));
        bodyColumn->addWidget(_presetHeading);
        auto *circleBox = new QWidget(body);
        // Two neighbours bring 10 px of margin each, 20 px between their circles; the spacing of
        // -8 brings that down to a visible gap of 12 px.
        auto *flow = new FlowLayout(circleBox, 12 - 20, 12 - 20);  // the circles' glow margins overlap
        for (const QColor &color : _suggested) {
            auto *circle = new ColorCircle(opaque(color), circleBox);
            flow->addWidget(circle);
            // Circle i stands for _suggested[i], and _refresh() depends on the two vectors keeping
            // the same length and order.
            _circles.push_back(circle);
            connect(circle, &QAbstractButton::clicked, this, [this, color] { _onColorChanged(opaque(color)); });
        }
        bodyColumn->addWidget(circleBox);
    }
    bodyColumn->addStretch(1);
    // The dialog's own surface shows through the scrolling part.
    scroll->viewport()->setAutoFillBackground(false);
    body->setObjectName(QStringLiteral("scrollBody"));
    // The rule is tied to the object name because an unqualified one would also apply to the
    // children, the hex field among them.
    body->setStyleSheet(QStringLiteral("#scrollBody { background: transparent; }"));
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _apply = filledButton(l10nText(u"適用", u"应用"), this);
    buttons->addWidget(_cancel);
    buttons->addWidget(_apply);
    column->addLayout(buttons);

    // The hex field is connected after its first text is set and all widgets exist, so
    // _onHexChanged() can't run on a half-built dialog. The one _refresh() below then brings the
    // widgets in line with the initial value.
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(_modeButtons, &SegmentedButtons::selectedChanged, this, [this](int index) { _setMode(index == 1 ? AssColorMode::gradient : AssColorMode::solid); });
    // The member is a plain QWidget pointer, as EndpointTab is known in this source file alone;
    // the cast reaches the clicked signal of its base.
    connect(static_cast<QAbstractButton *>(_topTab), &QAbstractButton::clicked, this, [this] { _selectEndpoint(0); });
    connect(static_cast<QAbstractButton *>(_bottomTab), &QAbstractButton::clicked, this, [this] { _selectEndpoint(1); });
    connect(_hexController, &QLineEdit::textChanged, this, &AssColorPickerDialog::_onHexChanged);
    _refresh();
    resize(420, 620);
}

QColor AssColorPickerDialog::activeColor() const
{
    return _mode == AssColorMode::gradient && _activeEndpoint == 1 ? _color100 : _color0;
}

// A solid value carries its colour in both fields, even if the dialog was opened with a solid
// value whose second colour differed.
AssColorValue AssColorPickerDialog::result() const
{
    if (_mode == AssColorMode::solid)
        return {AssColorMode::solid, _color0, _color0};
    return {AssColorMode::gradient, _color0, _color100};
}

// Going solid overwrites the lower colour and returns to the upper end. Red to blue, switched to
// solid and back to gradient, therefore comes back as red to red.
void AssColorPickerDialog::_setMode(AssColorMode mode)
{
    _mode = mode;
    if (mode == AssColorMode::solid) {
        _color100 = _color0;
        _activeEndpoint = 0;
    }
    _hexController->setText(colorToHex(activeColor()));
    _refresh();
}

void AssColorPickerDialog::_selectEndpoint(int end)
{
    _activeEndpoint = end;
    // If the text differs, this emits textChanged, and _onHexChanged() writes the parsed colour to
    // the active end. The end must be switched first, or the new tab's colour would land in the
    // old one. If both ends have the same code no signal comes, which is why _refresh() is still
    // called.
    _hexController->setText(colorToHex(activeColor()));
    _refresh();
}

// Keeps both ends equal while the mode is solid, so a later switch to gradient starts from a
// uniform colour.
void AssColorPickerDialog::_setActive(const QColor &color)
{
    if (_mode == AssColorMode::solid) {
        _color0 = color;
        _color100 = color;
    } else if (_activeEndpoint == 0) {
        _color0 = color;
    } else {
        _color100 = color;
    }
}

void AssColorPickerDialog::_onColorChanged(const QColor &color)
{
    _setActive(color);
    _hexController->setText(colorToHex(color));
    _refresh();
}

void AssColorPickerDialog::_onHexChanged(const QString &text)
{
    const std::optional<QColor> color = tryParseHexColor(text);
    // A half-typed code such as "#FF80" leaves the last valid colour in place, and that is what
    // Apply returns. The field isn't rewritten either, so the cursor and the user's letter case
    // stay as they are.
    if (!color)
        return;
    _setActive(*color);
    _refresh();
}

// Doesn't touch the hex field: it also runs while the user types there, so writing the text is
// left to the handlers that need it.
void AssColorPickerDialog::_refresh()
{
    _modeButtons->setSelected(_mode == AssColorMode::gradient ? 1 : 0);
    _tabs->setVisible(_mode == AssColorMode::gradient);
    static_cast<EndpointTab *>(_topTab)->setState(_color0, _activeEndpoint == 0);
    static_cast<EndpointTab *>(_bottomTab)->setState(_color100, _activeEndpoint == 1);
    const QColor active = activeColor();
    // Marks suggestions equal to the end being edited; a colour listed twice is marked twice.
    for (size_t i = 0; i < _circles.size(); ++i)
        static_cast<ColorCircle *>(_circles[i])->setSelected(opaque(_suggested[i]) == active);
    // The bar reads the colours from the dialog when it paints and can't notice a change by
    // itself.
    _preview->update();
}

std::optional<QColor> AssColorPickerDialog::tryParseHexColor(const QString &text)
{
    QString digits = TextRules::trimmed(text);
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // One "#" has been removed at most, so "##FF8000" still has seven characters and fails, as
    // does the short form "#F80".
    if (digits.size() != 6)
        return std::nullopt;
    // toUInt() alone would be too lenient: in base 16 it takes a prefix, so the six characters
    // "0x12AB" would pass. After this loop the conversion can't fail, and its success flag isn't
    // needed.
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    // "FF8000" reads as 0xFF8000, which splits into red 255, green 128 and blue 0.
    return QColor::fromRgb(digits.toUInt(nullptr, 16) | 0xFF000000u);
}

QString AssColorPickerDialog::colorToHex(const QColor &color)
{
    // Rounds, because a channel stored as a fraction may come back just below its whole number and
    // truncation would lose a step. The width of 2 pads with zero: 128 gives "80", 5 gives "05".
    // Alpha is left out.
    auto channel = [](float value) { return QStringLiteral("%1").arg(int(std::round(double(value) * 255.0)), 2, 16, QLatin1Char('0')).toUpper(); };
    return QStringLiteral("#") + channel(color.redF()) + channel(color.greenF()) + channel(color.blueF());
}

double AssColorPickerDialog::relativeLuminance(const QColor &color)
{
    // Undoes the sRGB curve before weighting, so a mid grey of 0.5 counts as about 0.21 rather
    // than 0.5. The weights add up to 1, which puts white at 1 and black at 0.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QCoro::Task<std::optional<AssColorValue>> showAssColorPickerDialog(QWidget *context, AssColorValue initialValue, std::vector<QColor> suggestedPresets,
                                                                   QString title)
{
    // The parent is the top-level window around context, not context itself, so the dialog is
    // modal to that whole window. A null context gives a dialog without a parent.
    auto *dialog = new AssColorPickerDialog(initialValue, std::move(suggestedPresets), title, context ? context->window() : nullptr);
    return askDialog(dialog, [](AssColorPickerDialog &shown) { return shown.result(); });
}
