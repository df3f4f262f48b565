#include "views/toolbar_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/dialog_blocks.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>


OffsetDialog::OffsetDialog(int offsetMs, QWidget *parent) : QDialog(parent), _value(offsetMs)
{
    QVBoxLayout *column =
        dialogColumn(this, QStringLiteral("offsetDialog"), 360, l10nText(u"タイムタグ入力オフセット", u"时间标签输入偏移"));

    _valueLabel = makeLabel(this, 24, true, Qt::AlignHCenter);
    _directionLabel = makeLabel(this, 12, false, Qt::AlignHCenter);
    _directionLabel->setProperty("role", QStringLiteral("dim"));
    column->addWidget(_valueLabel);
    column->addWidget(_directionLabel);
    column->addSpacing(8);

    _slider = stepSlider(this, QStringLiteral("offsetSlider"), -50, 10,
                         int(std::lround(std::clamp(offsetMs, -500, 100) / 10.0)));
    column->addWidget(_slider);
    column->addSpacing(8);

    _note = makeLabel(this, 11, false, Qt::AlignHCenter);
    _note->setProperty("role", QStringLiteral("dim"));
    _note->setText(l10nText(u"操作時の反応遅延を補正します\n初期値：-230 ms", u"用于补偿操作响应延迟\n默认值：-230 ms"));
    column->addWidget(_note);
    column->addSpacing(12);

    addButtons(column, this, _cancel, _apply);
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
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("speedDialog"), 320, l10nText(u"再生速度", u"播放速度"));

    _valueLabel = makeLabel(this, 24, true, Qt::AlignHCenter);
    column->addWidget(_valueLabel);
    column->addSpacing(8);
    _slider = stepSlider(this, QStringLiteral("speedSlider"), 2, 10, int(std::lround(std::clamp(rate, 0.2, 1.0) * 10)));
    column->addWidget(_slider);
    column->addSpacing(12);

    addButtons(column, this, _cancel, _apply);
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
