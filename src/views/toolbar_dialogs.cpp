#include "views/toolbar_dialogs.h"

#include "l10n/app_localizations.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QLabel *makeLabel(QWidget *parent, int pixelSize, bool bold, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

QPushButton *textButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("role", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

void addTitle(QVBoxLayout *column, QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    QLabel *heading = makeLabel(dialog, 22, false);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setText(title);
    column->addWidget(heading);
    column->addSpacing(12);
}

QHBoxLayout *buttonRow(QPushButton *cancel, QPushButton *apply)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(apply);
    return row;
}

} // namespace

OffsetDialog::OffsetDialog(int offsetMs, QWidget *parent) : QDialog(parent), _value(offsetMs)
{
    setObjectName(QStringLiteral("offsetDialog"));
    setModal(true);
    setMinimumWidth(360);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    addTitle(column, this, l10nText(u"タイムタグ入力オフセット", u"时间标签输入偏移"));

    _valueLabel = makeLabel(this, 24, true, Qt::AlignHCenter);
    _directionLabel = makeLabel(this, 12, false, Qt::AlignHCenter);
    _directionLabel->setProperty("role", QStringLiteral("dim"));
    column->addWidget(_valueLabel);
    column->addWidget(_directionLabel);
    column->addSpacing(8);

    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("offsetSlider"));
    _slider->setRange(-50, 10);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    _slider->setValue(int(std::lround(std::clamp(offsetMs, -500, 100) / 10.0)));
    column->addWidget(_slider);
    column->addSpacing(8);

    _note = makeLabel(this, 11, false, Qt::AlignHCenter);
    _note->setProperty("role", QStringLiteral("dim"));
    _note->setText(l10nText(u"操作時の反応遅延を補正します\n初期値：-230 ms", u"用于补偿操作响应延迟\n默认值：-230 ms"));
    column->addWidget(_note);
    column->addSpacing(12);

    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _apply = textButton(l10nText(u"適用", u"应用"), this);
    column->addLayout(buttonRow(_cancel, _apply));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(_slider, &QSlider::valueChanged, this, [this](int step) { _setValue(step * 10); });
    _setValue(offsetMs);
}

QString OffsetDialog::directionTextFor(int offsetMs)
{
    if (offsetMs < 0)
        return l10nText(u"入力時刻を ", u"输入时间提前 ") + QString::number(-offsetMs)
            + l10nText(u" ms早める", u" ms");
    return l10nText(u"入力時刻を ", u"输入时间延后 ") + QString::number(offsetMs) + l10nText(u" ms遅らせる", u" ms");
}

void OffsetDialog::_setValue(int value)
{
    _value = value;
    _valueLabel->setText(valueText());
    _directionLabel->setText(directionTextFor(value));
    _slider->setToolTip(valueText());
}

QString OffsetDialog::valueText() const
{
    return QString::number(_value) + QStringLiteral(" ms");
}

QString OffsetDialog::directionText() const
{
    return _directionLabel->text();
}

QString OffsetDialog::noteText() const
{
    return _note->text();
}

SpeedDialog::SpeedDialog(double rate, QWidget *parent) : QDialog(parent), _value(rate)
{
    setObjectName(QStringLiteral("speedDialog"));
    setModal(true);
    setMinimumWidth(320);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    addTitle(column, this, l10nText(u"再生速度", u"播放速度"));

    _valueLabel = makeLabel(this, 24, true, Qt::AlignHCenter);
    column->addWidget(_valueLabel);
    column->addSpacing(8);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("speedSlider"));
    _slider->setRange(2, 10);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    _slider->setValue(int(std::lround(std::clamp(rate, 0.2, 1.0) * 10)));
    column->addWidget(_slider);
    column->addSpacing(12);

    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _apply = textButton(l10nText(u"適用", u"应用"), this);
    column->addLayout(buttonRow(_cancel, _apply));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(_slider, &QSlider::valueChanged, this, [this](int step) { _setValue(step / 10.0); });
    _setValue(rate);
}

QString SpeedDialog::rateText(double rate)
{
    // Two decimals, rounded half away from zero before printing.
    const long long hundredths = std::llround(rate * 100.0);
    return QStringLiteral("×%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

void SpeedDialog::_setValue(double value)
{
    _value = value;
    _valueLabel->setText(valueText());
    _slider->setToolTip(valueText());
}

QString SpeedDialog::valueText() const
{
    return rateText(_value);
}
