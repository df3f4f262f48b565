/*
 * Lets the user edit six colours on a working copy, with presets, a colour picker and a live
 * sample. Each change goes into _workingCopy first, and _rebuild() then carries it to the preset
 * list, the swatches and the sample box. An index from 0 to 5 ties a row to its colour, label,
 * swatch and suggestions. Picking and saving are coroutines that may outlast the dialog, so they
 * check that it still exists before they touch it again. The caller receives the edited copy as a
 * return value.
 */
#include "views/singer_color_settings_dialog.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "services/library/singer_colors.h"
#include "views/ass_color_picker_dialog.h"
#include "views/color_preview_circle.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>


namespace {

PreviewColorValue previewColorValue(const AssColorValue &value)
{
    return PreviewColorValue(value.color0, value.color100, value.isGradient());
}

// The sample box: dark, thin light border, rounded and clipped.
class SampleBox : public QWidget {
public:
    // The box keeps no colours of its own. It asks the dialog for them at each paint, so an
    // update() is enough to show a change, and the dialog must outlive it.
    explicit SampleBox(const SingerColorSettingsDialog *dialog, QWidget *parent) : QWidget(parent), _dialog(dialog)
    {
        setObjectName(QStringLiteral("colorSample"));
        setFixedHeight(110);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // Half a pixel inward on each side puts the centre of the 1 px border on pixel centres, so
        // that its straight edges are sharp and not cut off by the widget.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(box, QColor(0x10, 0x12, 0x18));
        // The clip is needed for the sample only. If it were still set when the border is drawn,
        // the outer half of the line would be lost, because the clip runs along the line's centre.
        painter.save();
        painter.setClipPath(box);
        // A local copy, so that the working colours can be put in without changing the dialog's
        // own sample painter.
        AssStyleSamplePainter sample = _dialog->samplePainter();
        sample.colors = _dialog->workingCopy();
        sample.paint(painter, size());
        painter.restore();
        QColor border = Qt::white;
        border.setAlphaF(0.12);
        painter.setPen(QPen(border, 1));
        painter.drawPath(box);
    }

private:
    const SingerColorSettingsDialog *_dialog;
};

// A colour row: the whole row is the tap target.
class ColorRow : public QWidget {
public:
    // Takes over a swatch made without a parent. The swatch lets mouse events through, so a click
    // on it counts as a click on the row.
    ColorRow(const QString &label, ColorPreviewCircle *swatch, std::function<void()> onTap, QWidget *parent) : QWidget(parent), _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 8, 2);
        QLabel *text = makeLabel(this, 14, false);
        text->setText(label);
        row->addWidget(text, 1);
        swatch->setParent(this);
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(swatch);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap counts on release and only inside the row, so the user can back out by dragging
        // away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label = makeLabel(parent, 14, true);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::primary().name()));
    return label;
}

} // namespace

// Maps a row index to its colour: 0 to 2 are the sung text, outline and decoration, 3 to 5 the
// unsung ones in the same order. Any other index falls to the last colour. The reference is
// writable, and _pickColor() assigns through it.
AssColorValue &SingerColorSettingsDialog::field(SingerColorInfo &colors, int index)
{
    switch (index) {
    case 0:
        return colors.sungTextColor;
    case 1:
        return colors.sungOutlineColor;
    case 2:
        return colors.sungDecorationColor;
    case 3:
        return colors.unsungTextColor;
    case 4:
        return colors.unsungOutlineColor;
    default:
        return colors.unsungDecorationColor;
    }
}

QString SingerColorSettingsDialog::rowLabel(int field)
{
    // Both groups have the same order, so the remainder picks the label: 1 and 4 both give the
    // outline. The heading above the group tells sung from unsung.
    switch (field % 3) {
    case 0:
        return l10nText(u"文字色", u"文字颜色");
    case 1:
        return l10nText(u"縁取り色", u"描边颜色");
    default:
        return l10nText(u"飾り色", u"装饰颜色");
    }
}

QString SingerColorSettingsDialog::pickerTitle(int field)
{
    // The verb follows the label in Japanese and precedes it in Chinese, so each language joins
    // its own string.
    return l10nText(QString(rowLabel(field) + QStringLiteral("を選択")), QString(QStringLiteral("选择") + rowLabel(field)));
}

SingerColorSettingsDialog::SingerColorSettingsDialog(SingerColorInfo workingCopy, bool isSinger, const QString &title, AssStyleSamplePainter sample,
                                                     SaveAction save, QWidget *parent)
    : QDialog(parent), _workingCopy(std::move(workingCopy)), _isSinger(isSinger), _sample(std::move(sample)), _saveAction(std::move(save))
{
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("singerColorSettingsDialog"), 360, title);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("colorSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setMaximumWidth(440);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);

    body->addWidget(heading(l10nText(u"配色プリセット", u"配色预设"), content));
    _presetList = new QComboBox(content);
    _presetList->setObjectName(QStringLiteral("presetList"));
    // The width follows a minimum of eight characters rather than the longest preset name, so a
    // long name cannot widen the dialog.
    _presetList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _presetList->setMinimumContentsLength(8);
    // The preset's number is stored as item data. _rebuild() and _choosePreset() go by that data,
    // so the order of the list is free to change.
    for (const SingerColorPreset preset : SingerColors::presets())
        _presetList->addItem(SingerColors::presetLabel(preset, AppLocalizations::of().isChinese()), int(preset));
    body->addWidget(_presetList);

    body->addSpacing(4);
    body->addWidget(heading(l10nText(u"サンプル", u"示例"), content));
    _sampleBox = new SampleBox(this, content);
    body->addWidget(_sampleBox);

    for (int field = 0; field < 6; ++field) {
        // Fields 0 and 3 open the sung and the unsung group, and each gets its heading before its
        // first row.
        if (field % 3 == 0) {
            body->addSpacing(4);
            body->addWidget(heading(field == 0 ? l10nText(u"歌唱済みの配色", u"已演唱部分配色") : l10nText(u"未歌唱の配色", u"未演唱部分配色"), content));
        }
        // The loop variable hides the static function of the same name, hence the qualified call.
        _swatches[field] = new ColorPreviewCircle(previewColorValue(SingerColorSettingsDialog::field(_workingCopy, field)), 24, 1.5);
        // The returned task is dropped on purpose of the void callback: a QCoro task starts at
        // once and runs on without its handle.
        _rows[field] = new ColorRow(rowLabel(field), _swatches[field], [this, field] { _pickColor(field); }, content);
        _rows[field]->setObjectName(QStringLiteral("colorRow%1").arg(field));
        body->addWidget(_rows[field]);
    }
    body->addStretch(1);
    // The dialog's own surface shows through the scrolling part.
    scroll->viewport()->setAutoFillBackground(false);
    content->setObjectName(QStringLiteral("scrollBody"));
    // The selector names this one widget, so the transparent background does not spread to the
    // controls inside it.
    content->setStyleSheet(QStringLiteral("#scrollBody { background: transparent; }"));
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("savePresetButton"));
    _save->setIcon(Icons::icon(IconKind::Save, Theme::primary()));
    _save->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter could
    // trigger a preset save.
    _save->setAutoDefault(false);
    _save->setCursor(Qt::PointingHandCursor);
    _save->setToolTip(l10nText(u"現在の配色を保存", u"保存当前配色"));
    actions->addWidget(_save);
    actions->addStretch(1);
    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _apply = textButton(l10nText(u"適用", u"应用"), this);
    actions->addWidget(_cancel);
    actions->addWidget(_apply);
    column->addLayout(actions);

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(_save, &QPushButton::clicked, this, [this] { _saveCurrent(); });
    // activated comes only from a choice by the user, so setCurrentIndex() in _rebuild() does not
    // apply a preset again. It also comes when the current entry is chosen once more.
    connect(_presetList, &QComboBox::activated, this, &SingerColorSettingsDialog::_choosePreset);
    _rebuild();

    const QWidget *window = parent ? parent->window() : nullptr;
    const int windowHeight = window ? window->height() : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().height() : 800);
    // 72 % of the window height, but at least 200: a window 600 high allows 432, while one 250
    // high would give 180 and is raised to 200.
    const int scrollHeight = std::max(200, int(0.72 * windowHeight));
    scroll->setMaximumHeight(scrollHeight);
    // Short content gets its full height and needs no scrolling; taller content is held to the
    // limit and scrolls.
    scroll->setMinimumHeight(std::min(scrollHeight, content->sizeHint().height()));
    setMinimumWidth(440 + 48);
}

void SingerColorSettingsDialog::_rebuild()
{
    // A preset that is not in the list gives -1, which leaves the box with nothing selected.
    const int index = _presetList->findData(int(_workingCopy.preset));
    if (_presetList->currentIndex() != index)
        _presetList->setCurrentIndex(index);
    for (int field = 0; field < 6; ++field)
        _swatches[field]->setValue(previewColorValue(SingerColorSettingsDialog::field(_workingCopy, field)));
    _sampleBox->update();
}

void SingerColorSettingsDialog::_choosePreset(int index)
{
    // The list row is turned back into a preset through its item data, and the preset is applied
    // to the working copy in place.
    SingerColors::applySingerPreset(_workingCopy, SingerColorPreset(_presetList->itemData(index).toInt()));
    _rebuild();
}

QCoro::Task<> SingerColorSettingsDialog::_pickColor(int index)
{
    // The dialog may be destroyed while the picker is open. The guard turns null then, whereas a
    // bare this would dangle.
    QPointer<SingerColorSettingsDialog> self(this);
    std::vector<QColor> suggested;
    // fromRgba() keeps the alpha byte, which the plain QColor constructor for a QRgb would ignore.
    for (const QRgb rgb : SingerColors::suggestedColors(index))
        suggested.push_back(QColor::fromRgba(rgb));
    // Named arguments and task: GCC 12 mishandles temporaries in co_await.
    const AssColorValue current = field(_workingCopy, index);
    const QString title = pickerTitle(index);
    auto picking = showAssColorPickerDialog(this, current, suggested, title);
    const std::optional<AssColorValue> picked = co_await std::move(picking);
    // The guard is tested before any member is used. No picked colour means no change, so the
    // preset stays as well.
    if (!self || !picked)
        co_return;
    field(_workingCopy, index) = *picked;
    // With one colour set by hand the copy no longer stands for a named preset. The mark is
    // cleared before _rebuild(), which selects the list entry by it.
    _workingCopy.preset = SingerColorPreset::none;
    _rebuild();
}

QCoro::Task<> SingerColorSettingsDialog::_saveCurrent()
{
    // Without a save action the button does nothing.
    if (!_saveAction)
        co_return;
    QPointer<SingerColorSettingsDialog> self(this);
    // A copy from the moment of the click, so that changes made during the save do not alter what
    // is stored.
    const SingerColorInfo colors = _workingCopy;
    auto saving = _saveAction(colors);
    const std::optional<ColorPresetAsset> stored = co_await std::move(saving);
    // Past this point only one case remains: the preset was stored, the dialog edits a singer and
    // the prefix is still blank. The prefix is read after the wait, so one that was filled in
    // meanwhile is kept.
    if (!self || !stored || !_isSinger || !TextRules::trimmed(_workingCopy.prefix).isEmpty())
        co_return;
    _workingCopy.prefix = stored->name();
    _rebuild();
}

QCoro::Task<std::optional<SingerColorInfo>> showSingerColorSettingsDialog(QWidget *context, SingerColorInfo workingCopy, bool isSinger, QString title,
                                                                          AssStyleSamplePainter sample, SingerColorSettingsDialog::SaveAction save)
{
    auto *dialog =
        new SingerColorSettingsDialog(std::move(workingCopy), isSinger, title, std::move(sample), std::move(save), context ? context->window() : nullptr);
    // The working copy came in by value and goes out by value, so the caller's own colours stay
    // untouched until it uses the returned ones.
    return askDialog(dialog, [](SingerColorSettingsDialog &shown) { return shown.workingCopy(); });
}
