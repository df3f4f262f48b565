/*
 * Builds the offset, playback-speed and automatic-ruby progress dialogs, and ties the last one to
 * a run through a context object. The two slider dialogs turn whole slider steps into a value
 * through one private setter, which also refreshes the texts. For a run, showProgress() opens the
 * dialog, updateProgress() feeds it, closeProgress() ends it and showEnd() reports the result. The
 * progress dialog passes on stop requests but stays open until finish() sets the flag that lets it
 * close. The context holds its host and dialog in QPointers, so it can skip whichever has been
 * destroyed.
 */
#include "views/toolbar_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/dialog_blocks.h"
#include "widgets/snack_bar.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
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

    // One slider step is 10 ms, so -50 to 10 covers -500 to 100 ms. std::lround rounds halves away
    // from zero: -235 gives -23.5 and puts the handle on -24.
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
    // Connected only after stepSlider() has placed the handle, so that rounding does not replace
    // the given offset. The call below then stores it as it came: -235 stays in _value until the
    // slider moves.
    connect(_slider, &QSlider::valueChanged, this, [this](int step) { _setValue(step * 10); });
    _setValue(offsetMs);
}

QString OffsetDialog::directionTextFor(int offsetMs)
{
    // Zero takes the second branch and reads as 0 ms later. The words carry the direction, so the
    // minus sign is dropped: -230 prints as 230.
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
    // A rate between two steps is rounded for the handle only: 0.75 gives 7.5 and lands on step 8,
    // while the label shows ×0.75 until the slider moves.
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
    // The remainder is padded to two digits: 1.05 gives 105 hundredths, split into 1 and 05.
    // Without the padding it would read ×1.5.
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

AutoRubyProgressDialog::AutoRubyProgressDialog(std::function<void()> requestStop, QWidget *parent)
    : QDialog(parent), _requestStop(std::move(requestStop))
{
    setModal(true);
    QVBoxLayout *column =
        dialogColumn(this, QStringLiteral("autoRubyDialog"), 360, l10nText(u"自動ルビ・チェック付加", u"自动添加注音与检查点"));
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("autoRubyProgress"));
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(4);
    column->addWidget(_bar);
    column->addSpacing(12);
    _status = makeLabel(this, 12, false);
    _status->setTextFormat(Qt::PlainText);
    column->addWidget(_status);
    column->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _stop = textButton(l10nText(u"中止", u"停止"), this);
    buttons->addWidget(_stop);
    column->addLayout(buttons);
    // A click leaves the dialog open and the button enabled, so a further click calls the callback
    // again. An empty callback is skipped, since calling an empty std::function throws.
    connect(_stop, &QPushButton::clicked, this, [this] {
        if (_requestStop)
            _requestStop();
    });
    setProgress(AutoRubyViewContext::Progress{});
}

void AutoRubyProgressDialog::setProgress(const AutoRubyViewContext::Progress &progress)
{
    _value = progress.value;
    // The bar counts thousandths, so 0.256 becomes 256. The clamp bounds only the bar; _value
    // keeps the number as it was reported.
    _bar->setValue(int(std::lround(std::clamp(progress.value, 0.0, 1.0) * 1000)));
    _status->setText(ToolbarAutoRubyContext::statusText(progress));
}

QString AutoRubyProgressDialog::statusText() const
{
    return _status->text();
}

void AutoRubyProgressDialog::finish()
{
    // Set before done(), so that a close event arriving during the closing goes to QDialog instead
    // of being ignored and taken for another stop request.
    _finishing = true;
    done(QDialog::Accepted);
}

void AutoRubyProgressDialog::reject()
{
    // Escape asks for a stop; the run closes the dialog when it ends.
    if (_finishing) {
        QDialog::reject();
        return;
    }
    if (_requestStop)
        _requestStop();
}

void AutoRubyProgressDialog::closeEvent(QCloseEvent *event)
{
    if (_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    // An ignored close event keeps the window open; the base handler is left out because it would
    // reject the dialog.
    event->ignore();
    if (_requestStop)
        _requestStop();
}

ToolbarAutoRubyContext::ToolbarAutoRubyContext(QWidget *host) : AutoRubyViewContext(host), _host(host) {}

// _dialog is null when the dialog has already deleted itself, and deleting null does nothing.
ToolbarAutoRubyContext::~ToolbarAutoRubyContext()
{
    // A run outliving its toolbar leaves no dialog behind.
    delete _dialog.data();
}

QString ToolbarAutoRubyContext::statusText(const Progress &progress)
{
    switch (progress.stage) {
    case Stage::preparing:
        return l10nText(u"準備中…", u"准备中…");
    case Stage::fetching:
        if (AppLocalizations::of().isChinese())
            return QStringLiteral("正在获取注音…（%1/%2）").arg(progress.batch).arg(progress.batchCount);
        return QStringLiteral("ルビを取得中…（%1／%2）").arg(progress.batch).arg(progress.batchCount);
    case Stage::updating:
        return l10nText(u"歌詞を更新中…", u"正在更新歌词…");
    }
    // Reached only by a stage value outside the cases above, as each of them returns.
    return QString();
}

QString ToolbarAutoRubyContext::endText(const Outcome &outcome)
{
    const bool zh = AppLocalizations::of().isChinese();
    QString text;
    switch (outcome.end) {
    case End::notConfigured:
        text = l10nText(u"自動ルビの Web サービスが設定されていないため、チェックのみ付加しました（環境変数 CORVANE_FURIGANA_APP_ID）",
                        u"未配置自动注音网络服务，仅添加了检查点（环境变量 CORVANE_FURIGANA_APP_ID）");
        break;
    // Returns at once, so a failure never gets the sentence about unchanged lines that the other
    // endings may get below.
    case End::failed:
        return l10nText(u"自動ルビ・チェック付加に失敗しました：", u"自动添加注音与检查点失败：") + outcome.error;
    case End::stopped:
        text = l10nText(u"ルビ振りを中止しました。完了済みの内容は保持されます。", u"已停止添加注音；已完成的内容将保留。");
        break;
    case End::completed:
        text = l10nText(u"自動ルビ・チェック付加が完了しました。", u"已完成自动添加注音与检查点。");
        break;
    }
    if (outcome.unchangedLines > 0) {
        const QString count = QString::number(outcome.unchangedLines);
        // A read-back cause has its own localized text; for any other kind outcome.cause is
        // inserted as it stands.
        const QString cause = outcome.causeKind == AutoRubyViewContext::Cause::readBack
            ? l10nText(u"書き戻すと別の歌詞になります", u"写回后会变成其他歌词")
            : outcome.cause;
        text += zh ? QStringLiteral("但有 ") + count + QStringLiteral(" 行未能获取注音（") + cause + QStringLiteral("）。")
                   : QStringLiteral("ただし ") + count + QStringLiteral(" 行はルビを取得できませんでした（") + cause + QStringLiteral("）。");
    }
    return text;
}

void ToolbarAutoRubyContext::showProgress(const Progress &progress, std::function<void()> requestStop)
{
    // While a dialog exists a second call is dropped together with its requestStop, so the first
    // callback stays in use.
    if (!_host || _dialog)
        return;
    auto *dialog = new AutoRubyProgressDialog(std::move(requestStop), _host->window());
    // finish() thus also destroys the dialog, which clears _dialog and lets a later run open a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProgress(progress);
    _dialog = dialog;
    // open() returns at once, unlike exec(), so the caller can go on working while the dialog is
    // up.
    dialog->open();
}

void ToolbarAutoRubyContext::updateProgress(const Progress &progress)
{
    if (_dialog)
        _dialog->setProgress(progress);
}

bool ToolbarAutoRubyContext::isStillShown() const
{
    // Tests whether the host still exists, not whether it is visible: a hidden toolbar counts as
    // shown.
    return _host != nullptr;
}

void ToolbarAutoRubyContext::closeProgress()
{
    if (_dialog)
        _dialog->finish();
}

void ToolbarAutoRubyContext::showEnd(const Outcome &outcome)
{
    if (_host)
        SnackBar::show(_host, endText(outcome));
}
