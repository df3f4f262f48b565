#pragma once

#include "services/media/ass_preview_player.h"
#include "widgets/overlay.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class AssPreviewView;
class QLabel;
class QPushButton;
class QSlider;
class RoundToolButton;

// The full-window subtitle preview: the media in a player of its own with the
// subtitle file as its track, playback controls, double-click seeking, fast
// forward while a press is held, and the renderer's warnings. It covers its
// host window until it is closed (back button or Escape); then it emits
// closed(), destroys its player and deletes itself.
class AssPreviewScreen : public Overlay {
    Q_OBJECT
public:
    // The newest warning lines kept.
    static constexpr int maxLogLines = 500;

    AssPreviewScreen(QString mediaPath, QString assFilePath, std::optional<QString> fontSandboxDir, QWidget *host);
    ~AssPreviewScreen() override;

    const QString &mediaPath() const { return _mediaPath; }
    const QString &assFilePath() const { return _assFilePath; }
    AssPreviewPlayer *player() const { return _player; }
    bool isFastForwarding() const { return _isFastForwarding; }
    const QStringList &assLogs() const { return _assLogs; }

    // Closes the screen (what the back button does).
    void close();

    // The line a log message gives, or none for a module the list ignores.
    static std::optional<QString> logLine(const PlayerLogMessage &message);

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hostResized() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend struct AssPreviewScreenTestAccess;
    QCoro::Task<> _load();
    void _onLogMessages(const QList<PlayerLogMessage> &messages);
    void _seekStep(int direction);
    void _setFastForwarding(bool on);
    void _showLogDialog();
    void _refreshControls();
    void _layoutOverlays();
    void _showLoadFailure(const QString &text);

    QString _mediaPath;
    QString _assFilePath;
    std::optional<QString> _fontSandboxDir;

    QPointer<AssPreviewPlayer> _player;
    AssPreviewView *_view = nullptr;
    bool _isFastForwarding = false;
    QStringList _assLogs;
    bool _closed = false;

    RoundToolButton *_back = nullptr;
    QWidget *_banner = nullptr;
    QPushButton *_logButton = nullptr;
    QWidget *_controls = nullptr;
    RoundToolButton *_playPause = nullptr;
    QSlider *_seekBar = nullptr;
    QLabel *_timeLabel = nullptr;
    bool _seekBarHeld = false;
};
