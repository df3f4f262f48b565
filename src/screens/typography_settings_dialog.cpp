/*
 * Lets the user adjust subtitle typography beside a rendered sample. Every edit passes through
 * _updateSettings, which changes the state, redraws the controls from it and schedules a preview.
 * State flows one way: _rebuild writes to the controls with their signals blocked, so just the
 * user's moves write back. Previews are debounced by a timer and rendered one at a time;
 * _previewRevision tells whether a finished picture still fits the settings. Rendering is a
 * coroutine that can outlive the dialog, so it checks for that after its wait.
 */
#include "screens/typography_settings_dialog.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "services/ass/ass_exporter.h"
#include "services/service_errors.h"
#include "services/fonts/font_service.h"
#include "services/media/ffmpeg_service.h"
#include "widgets/circular_spinner.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/icons.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_row.h"
#include "widgets/wheel_guard.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>

using namespace TypographySettings;

namespace {

const QColor kErrorRed(0xFFEF5350);

// Cuts towards zero instead of rounding: 48.9 gives "48" and -3.7 gives "-3". sliderPosition cuts
// the same way, so text and handle agree.
QString integerText(double value)
{
    return QString::number(static_cast<long long>(std::trunc(value)));
}

int sliderPosition(double value)
{
    return static_cast<int>(std::trunc(value));
}

} // namespace

// The 32:9 box that shows the sample, its progress and its failure.
class TypographyPreviewBox : public QWidget {
public:
    explicit TypographyPreviewBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("typographyPreviewBox"));
        setMinimumHeight(80);
        _spinner = new CircularSpinner(28, 3.0, this);
        _spinner->setObjectName(QStringLiteral("typographyPreviewSpinner"));
        _corner = new CircularSpinner(16, 2.0, this);
        _corner->setObjectName(QStringLiteral("typographyPreviewCornerSpinner"));
        _error = new QLabel(this);
        _error->setObjectName(QStringLiteral("typographyPreviewError"));
        _cornerError = new QLabel(this);
        _cornerError->setObjectName(QStringLiteral("typographyPreviewCornerError"));
        _error->setPixmap(Icons::icon(IconKind::Error, kErrorRed, 32).pixmap(32, 32));
        _cornerError->setPixmap(Icons::icon(IconKind::Error, kErrorRed, 18).pixmap(18, 18));
        // Nothing is shown until the first setState picks the indicators that fit.
        for (QWidget *w : std::initializer_list<QWidget *>{_spinner, _corner, _error, _cornerError})
            w->hide();
    }

    std::function<void()> onClicked;

    // Without a picture the spinner or the error stands in the centre. Once there is one it stays
    // visible, and progress or failure moves to a small mark in the corner.
    void setState(const std::optional<QByteArray> &png, const std::optional<QString> &error, bool rendering)
    {
        // The PNG is decoded only when its bytes change. _rebuild calls this at each slider step,
        // mostly with the same picture.
        if (png != _png) {
            _png = png;
            _image = QImage();
            if (png)
                _image.loadFromData(*png, "PNG");
        }
        const bool hasImage = png.has_value();
        // With neither picture nor error the spinner shows even before a render has begun, so the
        // box isn't blank while the dialog opens.
        _spinner->setVisible(!hasImage && !error);
        _error->setVisible(!hasImage && error);
        _corner->setVisible(hasImage && rendering);
        _cornerError->setVisible(hasImage && error);
        // The error text is readable only as the icon's tooltip; without an error the tooltip is
        // cleared.
        _error->setToolTip(error.value_or(QString()));
        _cornerError->setToolTip(error.value_or(QString()));
        setCursor(hasImage ? Qt::PointingHandCursor : Qt::ArrowCursor);
        _place();
        update();
    }

    const QImage &image() const { return _image; }
    bool hasHeightForWidth() const override { return true; }
    // Integer division rounds down: a width of 572 gives 160, from 160.875.
    int heightForWidth(int width) const override { return width * 9 / 32; }
    QSize sizeHint() const override { return QSize(572, 572 * 9 / 32); }

protected:
    void resizeEvent(QResizeEvent *) override { _place(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of half a pixel puts the 1 px border on pixel centres, so it is drawn sharp
        // and not cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(box, 10, 10);
        painter.fillPath(clip, QColor(0xFF101218));
        if (!_image.isNull()) {
            // The clip is limited to the picture. Were it still set below, it would cut away the
            // outer half of the border.
            painter.save();
            painter.setClipPath(clip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The picture is stretched to the box whatever its own proportions are.
            painter.drawImage(box, _image);
            painter.restore();
        }
        painter.setPen(QPen(QColor(255, 255, 255, 50), 1));
        painter.drawPath(clip);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The decoded image is tested, not the bytes, so data that isn't a readable PNG opens no
        // full view.
        if (event->button() == Qt::LeftButton && !_image.isNull() && onClicked)
            onClicked();
    }

private:
    // The indicators are in no layout, so they are placed by hand after a resize and after each
    // setState. The labels are first fitted to their pixmaps, since their size enters the sums.
    void _place()
    {
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
        _error->adjustSize();
        _error->move((width() - _error->width()) / 2, (height() - _error->height()) / 2);
        _corner->move(width() - _corner->width() - 8, 8);
        _cornerError->adjustSize();
        _cornerError->move(width() - _cornerError->width() - 8, 8);
    }

    std::optional<QByteArray> _png;
    QImage _image;
    CircularSpinner *_spinner;
    CircularSpinner *_corner;
    QLabel *_error;
    QLabel *_cornerError;
};

namespace {

// The image at full size: zoom 0.5 to 5 with the wheel, drag to pan.
class ZoomPanView : public QWidget {
public:
    // The view holds its own QImage, so a preview finished later changes the box but not the open
    // full view.
    ZoomPanView(QImage image, QWidget *parent) : QWidget(parent), _image(std::move(image))
    {
        setObjectName(QStringLiteral("typographyPreviewZoom"));
        setCursor(Qt::OpenHandCursor);
    }

    double scale() const { return _scale; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = QSizeF(_image.size()) * _scale;
        // The scaled image is centred and then shifted by the drag. An 800 wide image at scale 2
        // in a 1000 wide view starts at (1000 - 1600) / 2 = -300. The offset isn't scaled, so
        // zooming grows the image about its own centre.
        const QPointF origin = QPointF((width() - size.width()) / 2, (height() - size.height()) / 2) + _offset;
        painter.drawImage(QRectF(origin, size), _image);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // A usual wheel notch is 120 units, and 1.0015 to the power of 120 is about 1.2. The power
        // makes a step up and a step down cancel out, unless the clamp cut one of them.
        const double factor = std::pow(1.0015, event->angleDelta().y());
        _scale = std::clamp(_scale * factor, 0.5, 5.0);
        update();
    }
    void mousePressEvent(QMouseEvent *event) override { _dragFrom = event->position(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // The starting point moves along with the pointer, so each event adds just the distance
        // since the last one.
        _offset += event->position() - _dragFrom;
        _dragFrom = event->position();
        update();
    }

private:
    QImage _image;
    double _scale = 1.0;
    QPointF _offset;
    QPointF _dragFrom;
};

} // namespace

// One of the eleven rows.
struct TypographySettingsDialog::Row {
    // A plain row edits a number directly. A spacing row differs in its text, which comes from a
    // step. An optional row has a switch and may hold no value, which means automatic.
    enum class Kind { plain, spacing, optional };
    Kind kind;
    QString label;
    int minimum;
    int maximum;
    std::function<double(const TypographySettingsValue &)> get;
    std::function<void(TypographySettingsValue &, double)> set;
    // Optional rows.
    std::function<std::optional<double> &(TypographySettingsValue &)> optional;
    // Set for optional rows alone, like the accessor above; the other kinds leave both empty, so
    // they may be called only after testing kind.
    std::function<double(const TypographySettingsValue &)> automatic;

    QWidget *widget = nullptr;
    // A row has either a title or a toggle, and the other pointer stays null. Both show the label
    // together with the current value.
    QLabel *title = nullptr;
    SwitchRow *toggle = nullptr;
    QSlider *slider = nullptr;
};

// A caller may pass its own renderer; an empty one falls back to ffmpeg. The controls are built
// first and filled by the closing _rebuild, while the first preview waits for showEvent.
TypographySettingsDialog::TypographySettingsDialog(TypographySettingsValue initialValue, AssExportSettings baseSettings,
                                                   QString fontSandboxDir, QWidget *parent, Renderer renderer)
    : QDialog(parent), _state(initialValue), _baseSettings(std::move(baseSettings)), _fontSandboxDir(std::move(fontSandboxDir)),
      _renderer(renderer ? std::move(renderer) : ffmpegRenderer()), _previewDeadlineMs(FfmpegService::defaultPreviewDeadlineMs)
{
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("typographySettingsDialog"), 360, l10nText(u"文字スタイル", u"文字样式"));
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("typographySettingsContent"));
    const QWidget *window = parent ? parent->window() : nullptr;
    // Without a parent window the primary screen sets the limits, and without a screen a fixed
    // size does.
    const QSize available = window ? window->size()
                                   : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize() : QSize(1280, 900));
    // At most 620 wide, and as wide as the window allows below that.
    const int contentWidth = std::clamp(available.width() - 96, 300, 620);
    // The content takes 82 percent of the available height but at most 760: a window 1000 high
    // would give 820 and gets 760.
    content->setFixedSize(contentWidth, std::min(int(0.82 * available.height()), 760));
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);

    auto *header = new QHBoxLayout;
    QLabel *previewLabel = makeLabel(content, 14, true);
    previewLabel->setText(l10nText(u"プレビュー", u"预览"));
    header->addWidget(previewLabel);
    header->addStretch(1);
    _resetButton = new RoundToolButton(IconKind::Restore, l10nText(u"デフォルトに戻す", u"恢复默认值"), content);
    _resetButton->setObjectName(QStringLiteral("typographyResetButton"));
    _avatarToggle = new RoundToolButton(IconKind::PersonCircleOutline, l10nText(u"歌手アイコンを表示", u"显示歌手图标"), content);
    _avatarToggle->setObjectName(QStringLiteral("typographyAvatarToggle"));
    header->addWidget(_resetButton);
    header->addWidget(_avatarToggle);
    body->addLayout(header);
    // Reset replaces the typography values. The avatar switch is kept outside _state and stays as
    // the user left it.
    connect(_resetButton, &QAbstractButton::clicked, this, [this] { _updateSettings([this] { _state = resetValue(); }); });
    connect(_avatarToggle, &QAbstractButton::clicked, this,
            [this] { _updateSettings([this] { _showSingerAvatarInPreview = !_showSingerAvatarInPreview; }); });

    _previewBox = new TypographyPreviewBox(content);
    // The height follows from the fixed content width: 620 gives 174, 300 gives 84.
    _previewBox->setFixedHeight(contentWidth * 9 / 32);
    // The column's own minimum would otherwise stand in for the content's.
    setMinimumWidth(contentWidth + 48);
    _previewBox->onClicked = [this] { _openFullView(); };
    body->addWidget(_previewBox);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("typographyDivider"));
    body->addWidget(divider);

    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("typographyRows"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    _buildRows(list);
    scroll->setWidget(list);
    body->addWidget(scroll, 1);
    column->addWidget(content, 1);

    QPushButton *cancel = nullptr;
    QPushButton *apply = nullptr;
    addButtons(column, this, cancel, apply);
    cancel->setObjectName(QStringLiteral("typographyCancel"));
    apply->setObjectName(QStringLiteral("typographyApply"));
    _rebuild();
}

TypographySettingsDialog::~TypographySettingsDialog()
{
    _closed = true;
}

// The lambda captures nothing, and its arguments are taken by value into the coroutine, so it
// doesn't depend on the dialog while it waits. The service is the exception, as the dialog owns
// that.
TypographySettingsDialog::Renderer TypographySettingsDialog::ffmpegRenderer()
{
    return [](FfmpegService *service, AssExportSettings settings, QString fontsDir) -> QCoro::Task<QByteArray> {
        // The dialog destroys the service when it closes, which can happen while the subtitle text
        // is being generated. Without this check the next call would use a dead object.
        QPointer<FfmpegService> alive(service);
        const QString ass = co_await AssExporter::generateTypographyPreviewAss(std::move(settings));
        if (!alive)
            throw PlainError(QStringLiteral("the preview was closed"));
        co_return co_await service->renderAssPreview(ass, fontsDir);
    };
}

void TypographySettingsDialog::_buildRows(QWidget *list)
{
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 8, 8);
    rows->setSpacing(0);
    using Kind = Row::Kind;
    // The pointer to member lets one builder serve fields of the same type; get and set keep it
    // and apply it to the value they are given.
    auto plain = [](QString label, int min, int max, double TypographySettingsValue::*field) {
        auto row = std::make_unique<Row>();
        row->kind = Kind::plain;
        row->label = std::move(label);
        row->minimum = min;
        row->maximum = max;
        row->get = [field](const TypographySettingsValue &v) { return v.*field; };
        row->set = [field](TypographySettingsValue &v, double x) { v.*field = x; };
        return row;
    };
    auto optional = [](QString label, int min, int max, std::optional<double> TypographySettingsValue::*field,
                       double (*automatic)(const TypographySettingsValue &)) {
        auto row = std::make_unique<Row>();
        row->kind = Kind::optional;
        row->label = std::move(label);
        row->minimum = min;
        row->maximum = max;
        row->optional = [field](TypographySettingsValue &v) -> std::optional<double> & { return v.*field; };
        // An automatic value reads as 0 here, which may lie outside the row's range. _rebuild
        // clamps it and hides the slider, so this number isn't shown.
        row->get = [field](const TypographySettingsValue &v) { return (v.*field).value_or(0); };
        row->set = [field](TypographySettingsValue &v, double x) { v.*field = x; };
        row->automatic = automatic;
        return row;
    };
    auto spacing = std::make_unique<Row>();
    spacing->kind = Kind::spacing;
    spacing->label = l10nText(u"文字間隔", u"字符间距");
    spacing->minimum = 0;
    spacing->maximum = 41;
    // The slider moves over whole steps 0 to 41, not pixels; letterSpacingText turns the step into
    // what the user reads.
    spacing->get = [](const TypographySettingsValue &v) { return double(v.letterSpacingStep); };
    spacing->set = [](TypographySettingsValue &v, double x) { v.letterSpacingStep = int(std::lround(x)); };

    // The order here is the order on screen, and it also numbers the object names: font size is
    // typographyRow0 and typographySlider0. A row inserted in between renumbers those after it.
    _rows.push_back(plain(l10nText(u"フォントサイズ", u"字体大小"), 20, 200, &TypographySettingsValue::fontSize));
    _rows.push_back(std::move(spacing));
    _rows.push_back(plain(l10nText(u"飾りの幅", u"装饰宽度"), 0, 30, &TypographySettingsValue::decorationWidth));
    _rows.push_back(optional(l10nText(u"文字の縁取り幅", u"文字描边宽度"), 0, 30, &TypographySettingsValue::fontOutlineWidth,
                             &automaticFontOutlineWidth));
    _rows.push_back(optional(l10nText(u"振り仮名サイズ", u"注音大小"), 8, 120, &TypographySettingsValue::rubyFontSize, &automaticRubyFontSize));
    _rows.push_back(optional(l10nText(u"振り仮名の縁取り幅", u"注音描边宽度"), 0, 30, &TypographySettingsValue::rubyOutlineWidth,
                             &automaticRubyOutlineWidth));
    _rows.push_back(optional(l10nText(u"振り仮名と本文の間隔", u"注音与正文间距"), -50, 150, &TypographySettingsValue::rubyBaseGap,
                             &automaticRubyBaseGap));
    _rows.push_back(optional(l10nText(u"行間隔", u"行间距"), 20, 600, &TypographySettingsValue::lineSpacing, &automaticLineSpacing));
    _rows.push_back(plain(l10nText(u"字幕と画面下端の余白", u"字幕与画面底部间距"), 0, 400, &TypographySettingsValue::lyricsBottomMargin));
    _rows.push_back(optional(l10nText(u"歌手アイコンサイズ", u"歌手图标大小"), 24, 160, &TypographySettingsValue::singerAvatarSize,
                             &automaticSingerAvatarSize));
    _rows.push_back(plain(l10nText(u"歌詞とアイコンの間隔", u"歌词与图标间距"), -50, 50, &TypographySettingsValue::singerAvatarGap));

    int index = 0;
    for (const std::unique_ptr<Row> &rowPtr : _rows) {
        // The slots below keep this pointer. It stays valid because _rows holds the rows through
        // unique_ptr, so they don't move even if the vector grows.
        Row *row = rowPtr.get();
        row->widget = new QWidget(list);
        row->widget->setObjectName(QStringLiteral("typographyRow%1").arg(index));
        auto *layout = new QVBoxLayout(row->widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        // Titles and sliders stand at the switch rows' own inset; a plain
        // row pads itself like a switch row.
        auto *inset = new QVBoxLayout;
        const bool plain = row->kind != Kind::optional;
        // A plain or spacing row has no switch above it and needs its own padding; in an optional
        // row the switch already brings the space on top.
        inset->setContentsMargins(SwitchRow::horizontalInset, plain ? 10 : 0, SwitchRow::horizontalInset, plain ? 8 : 4);
        inset->setSpacing(4);
        if (row->kind == Kind::optional) {
            row->toggle = new SwitchRow(row->label, row->widget);
            row->toggle->setObjectName(QStringLiteral("typographyToggle%1").arg(index));
            layout->addWidget(row->toggle);
            connect(row->toggle, &SwitchRow::toggled, this, [this, row](bool on) {
                // Switching on stores the automatic number as a fixed value, which no longer
                // follows the settings it was computed from. Switching off clears it, and the row
                // is automatic again.
                _updateSettings([this, row, on] {
                    std::optional<double> &value = row->optional(_state);
                    // On: the automatic value shown at that moment.
                    value = on ? std::optional<double>(row->automatic(_state)) : std::nullopt;
                });
            });
        } else {
            row->title = makeLabel(row->widget, 16, false);
            row->title->setObjectName(QStringLiteral("typographyTitle%1").arg(index));
            inset->addWidget(row->title);
        }
        // The slider starts at its minimum, before the slot is connected, so building the rows
        // changes no setting.
        row->slider = stepSlider(row->widget, QStringLiteral("typographySlider%1").arg(index), row->minimum, row->maximum, row->minimum);
        // A wheel over the list scrolls it, unless the slider has focus.
        guardWheel(row->slider);
        inset->addWidget(row->slider);
        layout->addLayout(inset);
        // Only the user's moves write state; the rebuild positions the
        // handle with signals blocked.
        connect(row->slider, &QSlider::valueChanged, this, [this, row](int value) {
            _updateSettings([this, row, value] { row->set(_state, value); });
        });
        rows->addWidget(row->widget);
        ++index;
    }
    rows->addStretch(1);
}

// Makes the controls match _state, _showSingerAvatarInPreview and the preview members. It changes
// none of them, so it can be called at any time once the rows exist.
void TypographySettingsDialog::_rebuild()
{
    const bool chinese = AppLocalizations::of(this).isChinese();
    const QString separator = QStringLiteral("：");
    for (const std::unique_ptr<Row> &rowPtr : _rows) {
        Row &row = *rowPtr;
        QString valueText;
        QString sliderLabel;
        bool sliderShown = true;
        switch (row.kind) {
        case Row::Kind::plain:
            valueText = integerText(row.get(_state)) + QStringLiteral(" px");
            sliderLabel = valueText;
            break;
        case Row::Kind::spacing:
            valueText = letterSpacingText(_state.letterSpacingStep, chinese);
            sliderLabel = valueText;
            break;
        case Row::Kind::optional: {
            // A copy is enough, as the value is just read here.
            const std::optional<double> value = row.optional(_state);
            valueText = optionalValueText(value, row.automatic(_state), chinese);
            // The slider of an automatic row is hidden, so it gets no tooltip; the number appears
            // in the switch's title instead.
            sliderLabel = value ? integerText(*value) : QString();
            sliderShown = value.has_value();
            // Unblocked, setChecked would emit toggled when the state differs, and its slot would
            // change the setting and call _rebuild again.
            const QSignalBlocker block(row.toggle);
            row.toggle->setChecked(value.has_value());
            row.toggle->setTitle(row.label + separator + valueText);
            break;
        }
        }
        if (row.title)
            row.title->setText(row.label + separator + valueText);
        row.slider->setVisible(sliderShown);
        row.slider->setToolTip(sliderLabel);
        // An out-of-range value keeps its value; the handle sits at the nearest end.
        const QSignalBlocker block(row.slider);
        // Cutting and clamping affect the handle alone. A font size of 48.5 puts it at 48, and the
        // state keeps 48.5 until the user moves the slider.
        row.slider->setValue(std::clamp(sliderPosition(row.get(_state)), row.minimum, row.maximum));
    }
    _avatarToggle->setIconKind(_showSingerAvatarInPreview ? IconKind::PersonCircle : IconKind::PersonCircleOutline);
    _previewBox->setState(_previewImage, _previewError, _isRenderingPreview);
}

// The change must come first: _rebuild shows the new state, and the scheduled preview is rendered
// from it.
void TypographySettingsDialog::_updateSettings(const std::function<void()> &change)
{
    change();
    _rebuild();
    _schedulePreview();
}

void TypographySettingsDialog::_schedulePreview(bool immediate)
{
    // Raised at once and not when the timer fires, so a render already running counts as outdated
    // and its result is dropped.
    ++_previewRevision;
    // Replacing the pending timer makes a burst of changes end in one render, started after the
    // last of them.
    if (_previewDebounce) {
        _previewDebounce->stop();
        _previewDebounce->deleteLater();
        _previewDebounce = nullptr;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // An interval of 0 still goes through the event loop, so the caller returns before rendering
    // begins.
    timer->setInterval(immediate ? 0 : previewDebounceMs);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // The pointer is cleared before the timer is deleted, so the next _schedulePreview won't
        // touch a dead timer.
        if (_previewDebounce == timer) {
            _previewDebounce = nullptr;
            timer->deleteLater();
        }
        _renderPreview();
    });
    _previewDebounce = timer;
    timer->start();
}

// Runs one render at a time. A call made meanwhile just sets _previewQueued, and the running call
// loops once more with the settings of that moment, so several queued calls cost one further
// render.
QCoro::Task<> TypographySettingsDialog::_renderPreview()
{
    if (!_isShown())
        co_return;
    if (_isRenderingPreview) {
        _previewQueued = true;
        co_return;
    }
    // The dialog can be destroyed during the wait below. This pointer lives in the coroutine and
    // can be asked even then.
    QPointer<TypographySettingsDialog> self(this);
    _isRenderingPreview = true;
    do {
        if (_previewQueued && _previewDebounce) {
            // The render that follows now covers the pending one.
            _previewDebounce->stop();
            _previewDebounce->deleteLater();
            _previewDebounce = nullptr;
        }
        // Cleared before the wait, so that a request arriving during this render is kept for the
        // next round.
        _previewQueued = false;
        // Remembers which settings this round renders. If revision 4 is running and a slider
        // moves, the counter becomes 5 and the picture for 4 isn't shown.
        const int revision = _previewRevision;
        _previewError.reset();
        // Shows the busy state: the old error is gone, and the spinner appears in the centre or,
        // over an earlier picture, in the corner.
        _rebuild();

        // The settings are built afresh in each round from the current state, so a queued round
        // picks up the latest changes.
        const AssExportSettings settings = buildPreviewSettings(_baseSettings, _state, _showSingerAvatarInPreview);
        // Each round has a service of its own, held in a member so that done() can destroy it
        // while the render is running.
        _ffmpeg = std::make_unique<FfmpegService>();
        _ffmpeg->setPreviewDeadlineMs(_previewDeadlineMs);
        std::optional<QByteArray> bytes;
        QString failure;
        try {
            bytes = co_await _renderer(_ffmpeg.get(), settings, _fontSandboxDir);
        } catch (const std::exception &error) {
            // The error is kept as text and shown only if the settings haven't changed since;
            // otherwise a newer render is already scheduled.
            failure = errorText(error);
        }
        // Closed meanwhile: nothing resumes into the dialog.
        if (!self || !_isShown())
            co_return;
        // The render has finished and its service isn't needed; the next round creates another.
        _ffmpeg.reset();
        if (_previewRevision == revision) {
            // A success replaces the picture. A failure leaves the earlier one in place, and the
            // box marks it in the corner.
            if (bytes)
                _previewImage = std::move(bytes);
            else
                _previewError = failure;
            _rebuild();
        }
    } while (_isShown() && _previewQueued);
    // Must be cleared before the last _rebuild, which would otherwise leave the corner spinner
    // showing.
    _isRenderingPreview = false;
    _rebuild();
}

void TypographySettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // exchange returns the old flag and sets it, so the first show goes on to the preview, and
    // showing the dialog again starts no other.
    if (std::exchange(_firstShown, true))
        return;
    // After the first frame: the first preview starts at once.
    _schedulePreview(true);
}

// Accepting and rejecting both end here, so pending work is stopped on either way out.
void TypographySettingsDialog::done(int result)
{
    _closed = true;
    if (_previewDebounce) {
        // The stopped timer is a child of the dialog and is deleted with it.
        _previewDebounce->stop();
        _previewDebounce = nullptr;
    }
    // Kills a running ffmpeg; its files go with it.
    _ffmpeg.reset();
    QDialog::done(result);
}

void TypographySettingsDialog::_openFullView()
{
    // Before the first picture has been decoded there is nothing to enlarge.
    if (_previewBox->image().isNull())
        return;
    auto *view = new QDialog(this);
    view->setObjectName(QStringLiteral("typographyFullView"));
    // The view is closed, not reused, so it deletes itself; each opening makes a new one with the
    // picture of that moment.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setStyleSheet(QStringLiteral("#typographyFullView { background: black; }"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *zoom = new ZoomPanView(_previewBox->image(), view);
    layout->addWidget(zoom);
    auto *close = new RoundToolButton(IconKind::Close, l10nText(u"閉じる", u"关闭"), view);
    close->setObjectName(QStringLiteral("typographyFullViewClose"));
    close->setHighlight(QColor(Qt::white));
    close->setFixedSize(32, 32);
    connect(close, &QAbstractButton::clicked, view, &QDialog::close);
    view->installEventFilter(this);
    // The view gets the size of the screen before it is shown, so the button can be placed near
    // its final corner.
    if (const QWidget *top = window())
        view->resize(top->screen() ? top->screen()->size() : top->size());
    close->move(view->width() - 32 - 16, 16);
    // The button is in no layout and shares the view with the zoom widget, so it has to be lifted
    // above it.
    close->raise();
    view->showFullScreen();
    // Going to full screen can change the width, so the position is worked out again: 1920 wide
    // puts the button at x = 1872, 16 px from the right edge.
    close->move(view->width() - 32 - 16, 16);
}

// Not a coroutine itself: the arguments are moved into the dialog before anything waits, and the
// task of askDialog is handed on.
QCoro::Task<std::optional<TypographySettingsValue>> TypographySettingsDialog::ask(QWidget *parent, TypographySettingsValue initialValue,
                                                                                  AssExportSettings baseSettings, QString fontSandboxDir,
                                                                                  Renderer renderer)
{
    auto *dialog = new TypographySettingsDialog(initialValue, std::move(baseSettings), std::move(fontSandboxDir), parent, std::move(renderer));
    return askDialog(dialog, [](TypographySettingsDialog &shown) { return shown._value(); });
}

// Prepares the font before the dialog exists, since the preview needs the font directory. The
// result is nullopt when the preparation fails, after a message, or when the page is gone, without
// one.
QCoro::Task<std::optional<TypographySettingsValue>> TypographySettingsDialog::prepareAndAsk(QWidget *page, TypographySettingsValue initialValue,
                                                                                            AssExportSettings baseSettings, Renderer renderer)
{
    QPointer<QWidget> shown(page);
    QString fontsDir;
    QString failure;
    try {
        // The font service lives only inside the try block; the dialog gets the directory as a
        // plain string.
        FontService fonts;
        co_await fonts.prepareFontForRendering(baseSettings.fontFaceIndex, baseSettings.customFontPath);
        fontsDir = co_await fonts.getSandboxFontsDir();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Must come before the message and the dialog, as both use the page.
    if (!shown)
        co_return std::nullopt;
    if (!failure.isEmpty()) {
        SnackBar::show(shown, l10nText(u"プレビュー用フォントの準備に失敗しました：", u"准备预览字体失败：") + failure);
        co_return std::nullopt;
    }
    co_return co_await ask(shown, initialValue, std::move(baseSettings), fontsDir, std::move(renderer));
}
