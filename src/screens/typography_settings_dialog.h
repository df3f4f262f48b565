#pragma once

#include "models/typography_settings.h"
#include "services/ass/ass_export_settings.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FfmpegService;
class QAbstractButton;
class QLabel;
class QSlider;
class QTimer;
class RoundToolButton;
class TypographyPreviewBox;

// Edits the eleven sizes and spacings beside a sample that ffmpeg renders
// with them, 280 ms after the last of a burst of changes. At most one render
// runs; changes made meanwhile are rendered once right after it, and only
// the newest values' image is shown. "適用" gives the edited values; "キャ
// ンセル", Escape and the close button give none.
class TypographySettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Generates the sample for the settings and renders it to PNG bytes; the
    // service belongs to the dialog and is dropped (killing its ffmpeg) when
    // the dialog closes.
    using Renderer = std::function<QCoro::Task<QByteArray>(FfmpegService *service, AssExportSettings settings, QString fontsDir)>;

    static constexpr int previewDebounceMs = 280;

    TypographySettingsDialog(TypographySettingsValue initialValue, AssExportSettings baseSettings, QString fontSandboxDir,
                             QWidget *parent = nullptr, Renderer renderer = {});
    ~TypographySettingsDialog() override;

    // Opens the dialog modally over parent and completes with its result.
    static QCoro::Task<std::optional<TypographySettingsValue>> ask(QWidget *parent, TypographySettingsValue initialValue,
                                                                   AssExportSettings baseSettings, QString fontSandboxDir,
                                                                   Renderer renderer = {});
    // The page's opening steps after its avatar refresh: prepares the base
    // settings' face in the render-font folder (on failure the snack bar
    // "プレビュー用フォントの準備に失敗しました：" and no dialog), then asks.
    static QCoro::Task<std::optional<TypographySettingsValue>> prepareAndAsk(QWidget *page, TypographySettingsValue initialValue,
                                                                             AssExportSettings baseSettings, Renderer renderer = {});
    // generateTypographyPreviewAss, then the service's renderAssPreview.
    static Renderer ffmpegRenderer();

    // The deadline of each ffmpeg render (the service's default unless set).
    void setPreviewDeadlineMs(int milliseconds) { _previewDeadlineMs = milliseconds; }

    // The eleven current values.
    TypographySettingsValue _value() const { return _state; }
    bool showSingerAvatarInPreview() const { return _showSingerAvatarInPreview; }
    // The pending debounce timer, none when nothing is scheduled.
    QTimer *previewDebounce() const { return _previewDebounce; }
    std::optional<QByteArray> previewImage() const { return _previewImage; }
    std::optional<QString> previewError() const { return _previewError; }
    bool isRenderingPreview() const { return _isRenderingPreview; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend struct TypographySettingsDialogTestAccess;
    struct Row;

    void _buildRows(QWidget *list);
    void _updateSettings(const std::function<void()> &change);
    void _schedulePreview(bool immediate = false);
    QCoro::Task<> _renderPreview();
    void _rebuild();
    void _openFullView();
    bool _isShown() const { return !_closed; }

    TypographySettingsValue _state;
    AssExportSettings _baseSettings;
    QString _fontSandboxDir;
    Renderer _renderer;
    int _previewDeadlineMs;

    QTimer *_previewDebounce = nullptr;
    std::optional<QByteArray> _previewImage;
    bool _isRenderingPreview = false;
    bool _previewQueued = false;
    int _previewRevision = 0;
    std::optional<QString> _previewError;
    bool _showSingerAvatarInPreview = false;

    bool _closed = false;
    bool _firstShown = false;
    // The ffmpeg of the running render.
    std::unique_ptr<FfmpegService> _ffmpeg;

    TypographyPreviewBox *_previewBox = nullptr;
    RoundToolButton *_resetButton = nullptr;
    RoundToolButton *_avatarToggle = nullptr;
    std::vector<std::unique_ptr<Row>> _rows;
};
