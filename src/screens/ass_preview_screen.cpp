/*
 * Plays a media file with its subtitle file in a full-window overlay. The constructor creates the
 * player, stacks the view, controls, back button, banner and log button by hand, and then starts
 * loading. User input goes to the player as seeks, rate changes and play toggles, and the player's
 * signals come back to redraw the controls and collect log lines. The _closed flag makes closing a
 * one-time event and turns later callbacks into no-ops. The player may be null after a failed
 * start, so the code that uses it tests it first.
 */
#include "screens/ass_preview_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "views/ass_preview_view.h"
#include "widgets/dialog_blocks.h"
#include "widgets/icons.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr qint64 kSeekStepUs = 5000000;
const QColor kFailureRed(0xFFD32F2F);

// Minutes are not folded into hours and a negative time counts as zero: 125000000 us gives "2:05",
// and 3725 seconds give "62:05".
QString clockText(qint64 us)
{
    const qint64 seconds = std::max<qint64>(0, us) / 1000000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// A player that cannot be created does not stop the screen from opening. The exception text is
// kept until the widgets exist and the screen is visible, then shown in a snack bar, and the user
// can still leave by the back button or Escape.
AssPreviewScreen::AssPreviewScreen(QString mediaPath, QString assFilePath, std::optional<QString> fontSandboxDir, QWidget *host)
    : Overlay(host), _mediaPath(std::move(mediaPath)), _assFilePath(std::move(assFilePath)), _fontSandboxDir(std::move(fontSandboxDir))
{
    setObjectName(QStringLiteral("assPreviewScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#assPreviewScreen { background: black; }"));
    setFocusPolicy(Qt::StrongFocus);

    QString startFailure;
    try {
        _player = new AssPreviewPlayer(AssPreviewPlayer::Options{.fontsDir = _fontSandboxDir}, this);
    } catch (const std::exception &error) {
        startFailure = errorText(error);
    }
    if (_player) {
        connect(_player, &AssPreviewPlayer::logMessages, this, &AssPreviewScreen::_onLogMessages);
        connect(_player, &AssPreviewPlayer::changed, this, &AssPreviewScreen::_refreshControls);
    }

    _view = new AssPreviewView(_player, this);
    connect(_view, &AssPreviewView::seekStepRequested, this, &AssPreviewScreen::_seekStep);
    connect(_view, &AssPreviewView::longPressStarted, this, [this] { _setFastForwarding(true); });
    connect(_view, &AssPreviewView::longPressEnded, this, [this] { _setFastForwarding(false); });

    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("assPreviewControls"));
    _controls->setAttribute(Qt::WA_StyledBackground);
    _controls->setStyleSheet(QStringLiteral("#assPreviewControls { background: rgba(0,0,0,140); } QLabel { color: white; }"));
    auto *row = new QHBoxLayout(_controls);
    row->setContentsMargins(12, 4, 16, 4);
    _playPause = new RoundToolButton(IconKind::Play, l10nText(u"再生", u"播放"), _controls);
    _playPause->setObjectName(QStringLiteral("assPreviewPlayPause"));
    _seekBar = new QSlider(Qt::Horizontal, _controls);
    _seekBar->setObjectName(QStringLiteral("assPreviewSeekBar"));
    // An empty range keeps the handle at the start until _refreshControls learns the duration.
    _seekBar->setRange(0, 0);
    _timeLabel = new QLabel(_controls);
    _timeLabel->setObjectName(QStringLiteral("assPreviewTime"));
    row->addWidget(_playPause);
    row->addWidget(_seekBar, 1);
    row->addWidget(_timeLabel);
    connect(_playPause, &QAbstractButton::clicked, this, [this] {
        if (_player)
            _player->togglePlayPause();
    });
    connect(_seekBar, &QSlider::sliderPressed, this, [this] { _seekBarHeld = true; });
    // Seeking happens once, on release, not during the drag. The bar counts milliseconds and the
    // player microseconds, and the value is widened to 64 bits before multiplying because 2148
    // seconds in microseconds already exceed a 32-bit int.
    connect(_seekBar, &QSlider::sliderReleased, this, [this] {
        _seekBarHeld = false;
        if (_player)
            _player->seek(qint64(_seekBar->value()) * 1000);
    });

    _back = new RoundToolButton(IconKind::ArrowBack, l10nText(u"戻る", u"返回"), this);
    _back->setObjectName(QStringLiteral("assPreviewBack"));
    _back->setHighlight(QColor(Qt::white));
    connect(_back, &QAbstractButton::clicked, this, &AssPreviewScreen::close);

    _banner = new QWidget(this);
    _banner->setObjectName(QStringLiteral("assPreviewFastForwardBanner"));
    _banner->setAttribute(Qt::WA_StyledBackground);
    _banner->setStyleSheet(QStringLiteral("#assPreviewFastForwardBanner { background: rgba(0,0,0,179); border-radius: 20px; }"
                                          " QLabel { color: white; font-size: 16px; }"));
    auto *bannerRow = new QHBoxLayout(_banner);
    bannerRow->setContentsMargins(16, 8, 16, 8);
    bannerRow->setSpacing(8);
    auto *bannerText = new QLabel(l10nText(u"2 倍速で再生中", u"正在以 2 倍速播放"), _banner);
    bannerText->setObjectName(QStringLiteral("assPreviewFastForwardText"));
    auto *bannerIcon = new QLabel(_banner);
    bannerIcon->setPixmap(Icons::icon(IconKind::FastForward, Qt::white, 20).pixmap(20, 20));
    bannerRow->addWidget(bannerText);
    bannerRow->addWidget(bannerIcon);
    _banner->hide();

    _logButton = new QPushButton(this);
    _logButton->setObjectName(QStringLiteral("assPreviewLogButton"));
    _logButton->setIcon(Icons::icon(IconKind::Warning, Qt::white, 20));
    _logButton->setStyleSheet(QStringLiteral("#assPreviewLogButton { background: rgba(211,47,47,204); color: white; border: none;"
                                             " border-radius: 18px; padding: 8px 16px; }"));
    connect(_logButton, &QPushButton::clicked, this, &AssPreviewScreen::_showLogDialog);
    _logButton->hide();

    _layoutOverlays();
    _refreshControls();
    show();
    raise();
    // Key events go to the focused widget, so Escape needs the focus here as soon as the screen
    // opens.
    setFocus();

    if (_player)
        _load();
    else
        _showLoadFailure(startFailure);
}

// Covers destruction without close(), for instance when the host window is deleted with its
// children. closed() is still emitted then, so that the launcher waiting for it can finish; after
// a normal close() the flag is already set and no second signal goes out.
AssPreviewScreen::~AssPreviewScreen()
{
    if (_player)
        _player->dispose();
    if (!std::exchange(_closed, true))
        emit closed();
}

// The flag is set first, so a repeated call returns at once. The player is deleted before closed()
// is emitted because the launcher removes the subtitle file on that signal. The screen itself goes
// through deleteLater(), since the call may come from its own back button or key handler, which
// must return before the object is destroyed.
void AssPreviewScreen::close()
{
    if (_closed)
        return;
    _closed = true;
    hide();
    // Nothing of the player outlives the screen.
    if (_player) {
        _player->dispose();
        delete _player;
    }
    emit closed();
    deleteLater();
}

QCoro::Task<> AssPreviewScreen::_load()
{
    QPointer<AssPreviewScreen> self(this);
    QString failure;
    try {
        co_await _player->open(_mediaPath, _assFilePath);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // The screen may have been closed or destroyed while the media was opening, so self is tested
    // before any member is read. A failure that arrives after closing is dropped.
    if (!self || _closed || failure.isEmpty())
        co_return;
    _showLoadFailure(failure);
}

void AssPreviewScreen::_showLoadFailure(const QString &text)
{
    SnackBar::show(this, SnackBarMessage{.text = l10nText(u"プレビューの読み込みに失敗しました：", u"预览载入失败：") + text,
                                         .background = kFailureRed});
    // Above the preview, which covers the window.
    if (SnackBar *bar = SnackBar::of(this))
        bar->raise();
}

// The module name is matched by case-sensitive substring, so "libass" passes. Level "warn", prefix
// "libass" and text "x" give "[WARN] [libass] x".
std::optional<QString> AssPreviewScreen::logLine(const PlayerLogMessage &message)
{
    const QString &prefix = message.prefix;
    if (!prefix.contains(QLatin1String("ass")) && !prefix.contains(QLatin1String("sub")) && !prefix.contains(QLatin1String("font")))
        return std::nullopt;
    return QLatin1Char('[') + message.level.toUpper() + QStringLiteral("] [") + prefix + QStringLiteral("] ") + message.text;
}

void AssPreviewScreen::_onLogMessages(const QList<PlayerLogMessage> &messages)
{
    if (_closed)
        return;
    bool added = false;
    for (const PlayerLogMessage &message : messages) {
        if (const std::optional<QString> line = logLine(message)) {
            _assLogs.append(*line);
            added = true;
        }
    }
    if (!added)
        return;
    // Drops the oldest lines first: 498 kept lines plus 5 new ones make 503, so the first 3 go.
    // The button's count is taken afterwards and therefore stays within the limit.
    if (_assLogs.size() > maxLogLines)
        _assLogs.remove(0, _assLogs.size() - maxLogLines);
    _logButton->setText(l10nText(u"警告・エラー ", u"警告与错误 ") + QString::number(_assLogs.size()) + l10nText(u" 件", u" 条"));
    _logButton->adjustSize();
    _logButton->show();
    _layoutOverlays();
}

// The direction's sign chooses back or forward, and the result is held inside the media. With
// direction -1 at 3 s the target is -2 s, which becomes 0; with +1 at 58 s of 60 s it becomes 60
// s. The inner max keeps the clamp's upper bound from falling below its lower one.
void AssPreviewScreen::_seekStep(int direction)
{
    if (!_player || _closed)
        return;
    qint64 target = _player->position() + direction * kSeekStepUs;
    const qint64 end = _player->duration();
    target = std::clamp<qint64>(target, 0, std::max<qint64>(end, 0));
    _player->seek(target);
}

// Repeated calls with the same state do nothing, so the rate is set only on a real change.
// Releasing the press returns playback to normal speed.
void AssPreviewScreen::_setFastForwarding(bool on)
{
    if (_closed || _isFastForwarding == on)
        return;
    _isFastForwarding = on;
    _banner->setVisible(on);
    _layoutOverlays();
    if (_player)
        _player->setRate(on ? 2.0 : 1.0);
}

void AssPreviewScreen::_showLogDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("assPreviewLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout *column = dialogColumn(dialog, QStringLiteral("assPreviewLogColumn"), 560,
                                       l10nText(u"字幕描画の警告・エラー", u"字幕渲染警告与错误"));
    auto *list = new QPlainTextEdit(dialog);
    list->setObjectName(QStringLiteral("assPreviewLogList"));
    list->setReadOnly(true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    list->setFont(mono);
    list->setStyleSheet(QStringLiteral("QPlainTextEdit { color: #EF5350; }"));
    // The lines as they stand now; later ones do not enter an open dialog.
    list->setPlainText(_assLogs.join(QLatin1Char('\n')));
    list->setMinimumHeight(320);
    column->addWidget(list, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *closeButton = textButton(l10nText(u"閉じる", u"关闭"), dialog);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);
    connect(closeButton, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() returns at once and playback goes on behind the dialog, so the dialog lives on the
    // heap and is deleted when it closes.
    dialog->open();
}

// Runs on each change the player signals. While the user holds the handle its value is left alone,
// or playback would pull it away. Setting the value here cannot cause a seek, because only the
// release of the handle is connected to one.
void AssPreviewScreen::_refreshControls()
{
    if (!_player)
        return;
    _playPause->setIconKind(_player->isPlaying() ? IconKind::Pause : IconKind::Play);
    const qint64 duration = _player->duration();
    _seekBar->setRange(0, int(duration / 1000));
    if (!_seekBarHeld)
        _seekBar->setValue(int(std::clamp<qint64>(_player->position(), 0, duration) / 1000));
    _timeLabel->setText(clockText(_player->position()) + QStringLiteral(" / ") + clockText(duration));
}

void AssPreviewScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    Overlay::keyPressEvent(event);
}

void AssPreviewScreen::hostResized()
{
    _layoutOverlays();
}

void AssPreviewScreen::resizeEvent(QResizeEvent *event)
{
    Overlay::resizeEvent(event);
    _layoutOverlays();
}

// No layout manager places these children, so this must run again whenever the screen, the banner
// or the log button changes size. The view fills the whole screen, and the others are raised above
// it so that it does not hide them. In a 1000-pixel screen a 200-pixel banner starts at x = 400.
void AssPreviewScreen::_layoutOverlays()
{
    if (!_view)
        return;
    _view->setGeometry(rect());
    const int controlsHeight = 52;
    _controls->setGeometry(0, height() - controlsHeight, width(), controlsHeight);
    _back->move(8, 8);
    _back->raise();
    _banner->adjustSize();
    _banner->move((width() - _banner->width()) / 2, 48);
    _banner->raise();
    _logButton->adjustSize();
    _logButton->move(width() - _logButton->width() - 16, 12);
    _logButton->raise();
    _controls->raise();
}
