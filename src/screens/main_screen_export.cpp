// The main screen's export page and its two export flows: the subtitle file
// and the video with the subtitles burnt in.
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "screens/ass_export_screen.h"
#include "screens/ass_preview_launcher.h"
#include "screens/ass_preview_screen.h"
#include "services/ass/ass_exporter.h"
#include "services/debug_log.h"
#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/ffmpeg_service.h"
#include "services/service_errors.h"
#include "views/video_export_dialogs.h"
#include "widgets/file_dialogs.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <memory>

namespace {

// Texts of the language in effect when a flow started.
struct FlowTexts {
    bool chinese;
    QString operator()(QStringView ja, QStringView zh) const { return (chinese ? zh : ja).toString(); }
};

// Thrown inside the try blocks of both export flows, so a missing document is reported the same
// way as a failed write.
PlainError noDocumentError(const FlowTexts &text)
{
    return PlainError(text(u"歌詞が読み込まれていません。", u"尚未载入歌词。"));
}

// Ends the main screen's busy state when a flow ends, however it ends.
struct ExportBusyScope {
    // The flows build this object in place and never copy it, because each copy would run release
    // once more when it is destroyed.
    std::function<void()> release;
    ~ExportBusyScope()
    {
        if (release)
            release();
    }
};

// The preview's own steps after the page's avatar refresh: the subtitles of
// a copy of the document, generated on a worker.
QCoro::Task<AssPreviewContent> previewContent(LyricDocument document, AssExportSettings settings)
{
    // Parameters taken by value live in the coroutine's frame, so the document and the settings
    // are still there after the wait, when the font fields are read.
    QCoro::Task<QString> generating = AssExporter::generateAss(document, settings);
    QString ass = co_await std::move(generating);
    co_return AssPreviewContent{ass, settings.fontFaceIndex, settings.customFontPath};
}

} // namespace

PageScaffold *MainScreen::_buildAssExportPage()
{
    QPointer<MainScreen> self(this);
    auto *page = new AssExportScreen(
        [this](AssExportSettings settings) { return _onExport(std::move(settings)); },
        [this](AssExportSettings settings) { return _onExportVideo(std::move(settings)); }, _mediaFilePath, _lyricsState->document(),
        _avatarLibrary, _fontLibrary, _colorPresetLibrary, _assExportPageState.get(),
        [self] {
            if (isMounted(self))
                self->_onDestinationSelected(3);
        },
        &_pageStorageBucket, this);
    page->setPreviewAction([this](AssExportSettings settings) { return _previewAss(std::move(settings)); });
    // The signal connected next tells only of changes, so a page built while an export or preview
    // is running has to be given the current state here.
    page->setExportBusy(_isExportBusy);
    connect(this, &MainScreen::exportBusyChanged, page, &AssExportScreen::setExportBusy);
    // The page is the connection's context object, so the connection ends with the page and the
    // captured pointer is never used after that.
    connect(_lyricsState, &LyricsStateService::changed, page, [this, page] { page->setDocument(_lyricsState->document()); });
    _assExportPage = page;
    return page;
}

QCoro::Task<> MainScreen::_previewAss(AssExportSettings settings)
{
    const LyricDocument *document = _lyricsState->document();
    if (!_mediaFilePath || !document)
        co_return;
    // Created at the first preview and kept, so the two connections to the busy state are made
    // once and not again for each preview.
    if (!_previewLauncher) {
        _previewLauncher = new AssPreviewLauncher(this);
        // A preview holds the busy state the exports keep, and starts only
        // while no export runs.
        _previewLauncher->setExternalBusy([this] { return _isExportBusy; });
        // The launcher's busy state goes into the same flag the exports test, so _onExport and
        // _onExportVideo return at once while a preview is busy.
        connect(_previewLauncher, &AssPreviewLauncher::busyChanged, this, [this](bool busy) { _setExportBusy(busy); });
    }
    // Copied before the first wait: the pointer belongs to the lyrics service and is not held
    // while the preview is being prepared. The lambda carries its own copies of document and
    // settings.
    LyricDocument copy = *document;
    auto prepare = [copy, settings] { return previewContent(copy, settings); };
    // The export page hosts it: leaving the page during the preparation
    // leaves no preview behind.
    QCoro::Task<> previewing = _previewLauncher->previewAss(_assExportPage.data(), *_mediaFilePath, std::move(prepare));
    co_await std::move(previewing);
}

void MainScreen::_setExportBusy(bool busy)
{
    // Only a real change is signalled, so setting the value it already has stays silent.
    if (_isExportBusy == busy)
        return;
    _isExportBusy = busy;
    emit exportBusyChanged(busy);
}

QCoro::Task<> MainScreen::_onExport(AssExportSettings settings)
{
    // One export at a time: they share the temporary and render-font files.
    if (_isExportBusy)
        co_return;
    QPointer<MainScreen> self(this);
    // Set before the first co_await. A second click that arrives while this flow is suspended then
    // finds the flag and returns.
    _setExportBusy(true);
    const ExportBusyScope busy{[self] {
        if (isMounted(self))
            self->_setExportBusy(false);
    }};
    const FlowTexts text{AppLocalizations::of(this).isChinese()};
    // Without a media name the suggestion is "karaoke.ass".
    const QString suggested = mediaBaseName(_mediaFilePath).value_or(QStringLiteral("karaoke")) + QStringLiteral(".ass");

    // Keeps the exception beyond the handler, so that one place at the end reports failures of
    // generation, opening, writing and commit alike.
    std::exception_ptr failure;
    try {
        const LyricDocument *document = _lyricsState->document();
        if (!document)
            throw noDocumentError(text);
        // Generated before asking for a file, so that a failure needs no file.
        const QString ass = co_await AssExporter::generateAss(*document, std::move(settings));
        // The screen may have been destroyed during the wait, so this check has to come before any
        // further use of a member.
        if (!isMounted(self))
            co_return;
        const std::optional<QString> path =
            _fileDialogs->saveFile(this, text(u"ASS 字幕の保存先を選択", u"选择 ASS 字幕保存位置"), suggested, QStringLiteral("ass"));
        // Closing the file dialog without a choice is no failure: the flow ends without a message,
        // and the busy scope still releases the state.
        if (!path || path->isEmpty())
            co_return;
        // Written beside the old file and renamed over it: a failed write leaves the old file whole.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly))
            throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(*path, file.errorString()));
        const QByteArray bytes = ass.toUtf8();
        // write() gives -1 on an error and may give less than the full length. Comparing with the
        // size catches both.
        if (file.write(bytes) != bytes.size())
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(*path, file.errorString()));
        // Runs when all bytes are written but the chosen file is still untouched. An exception
        // from here skips commit(), and QSaveFile then discards its temporary file.
        if (_beforeAssCommit)
            _beforeAssCommit();
        if (!file.commit())
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(*path, file.errorString()));
        if (isMounted(self))
            SnackBar::show(this, text(u"ASS 字幕を保存しました：", u"ASS 字幕已保存：") + *path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isMounted(self))
        SnackBar::show(this, text(u"ASS 字幕の出力に失敗しました：", u"ASS 字幕导出失败：") + errorText(failure));
}

QCoro::Task<> MainScreen::_onExportVideo(AssExportSettings settings)
{
    // The media file is the video's input, so without one there is nothing to encode and the flow
    // ends before it becomes busy.
    if (_isExportBusy || !_mediaFilePath)
        co_return;
    QPointer<MainScreen> self(this);
    _setExportBusy(true);
    const ExportBusyScope busy{[self] {
        if (isMounted(self))
            self->_setExportBusy(false);
    }};
    const FlowTexts text{AppLocalizations::of(this).isChinese()};
    const QString videoPath = *_mediaFilePath;
    const QString suggested = *mediaBaseName(_mediaFilePath) + QStringLiteral("_hardsub.mp4");

    std::optional<QString> outputPath;
    try {
        // Here the file is asked for before the subtitles are generated, the reverse of _onExport.
        outputPath = _fileDialogs->saveFile(this, text(u"動画の保存先を選択", u"选择视频保存位置"), suggested, QStringLiteral("mp4"));
    } catch (const std::exception &error) {
        if (isMounted(self))
            SnackBar::show(this, text(u"出力先を準備できませんでした：", u"无法准备输出位置：") + errorText(error));
        co_return;
    }
    if (!outputPath || outputPath->isEmpty() || !isMounted(self))
        co_return;

    // The export's state, shared with its progress dialog.
    auto service = std::make_shared<FfmpegService>();
    // Held by shared pointer because the button handler and the two progress callbacks have copies
    // that may be called apart from this coroutine's frame.
    auto cancelled = std::make_shared<bool>(false);
    QPointer<VideoExportProgressDialog> dialog = new VideoExportProgressDialog(text(u"エンコーダーを検出中…", u"正在检测编码器…"), window());
    // The button's connection must not keep the service alive. Once nothing owns it, lock() gives
    // null and a press only sets the flag and finishes the dialog.
    std::weak_ptr<FfmpegService> weakService = service;
    connect(dialog, &ProgressDialog::buttonPressed, dialog, [cancelled, weakService, dialog] {
        *cancelled = true;
        if (auto running = weakService.lock())
            running->cancelExport();
        if (dialog)
            dialog->finish();
    });
    dialog->open();

    const QString tempAssPath = QDir(FolderLocator::tempDir()).filePath(QStringLiteral("temp_export.ass"));
    // Tells whether this flow got as far as the temporary file. A cancel during generation leaves
    // it false, and nothing is removed.
    bool tempFileReached = false;
    bool succeeded = false;
    std::exception_ptr failure;
    // A cancel before the encode ends the flow at its next step, silently.
    const auto stillWanted = [&] { return !*cancelled && isMounted(self); };
    try {
        const LyricDocument *document = _lyricsState->document();
        if (!document)
            throw noDocumentError(text);
        const QString ass = co_await AssExporter::generateAss(*document, settings);
        if (stillWanted()) {
            // Set before the file is opened, so that a partly written file is removed as well.
            tempFileReached = true;
            QDir().mkpath(FolderLocator::tempDir());
            QFile file(tempAssPath);
            const QByteArray bytes = ass.toUtf8();
            // QFile buffers its writes, so a full disk may show up only in flush(). The file must
            // be complete and closed before the encoder reads it by path.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
                throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(tempAssPath, file.errorString()));
            file.close();

            FontService fonts;
            try {
                co_await fonts.prepareFontForRendering(settings.fontFaceIndex, settings.customFontPath);
            } catch (const std::exception &error) {
                debugLog(QStringLiteral("Failed to prepare selected font: "), errorText(error));
                // Rethrown after logging, so the outer handler ends the flow before an encode
                // starts with an unprepared font.
                throw;
            }
            if (stillWanted()) {
                const QString fontsDir = co_await fonts.getSandboxFontsDir();
                if (stillWanted()) {
                    // A status can still arrive after the button has finished the dialog. The flag
                    // and the guarded pointer make both callbacks ignore it.
                    auto onStatus = [cancelled, dialog](const QString &status) {
                        if (!*cancelled && dialog)
                            dialog->setEncoderStatus(status);
                    };
                    auto onProgress = [cancelled, dialog](double progress) {
                        if (!*cancelled && dialog)
                            dialog->setProgress(progress);
                    };
                    co_await service->exportVideo(tempAssPath, fontsDir, onStatus, onProgress, *outputPath, videoPath);
                    // Reached only when exportVideo returns without throwing. A cancel noticed
                    // between the steps leaves this false and failure empty, which ends the flow
                    // silently below.
                    succeeded = true;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Needs only local values, so it also runs when the screen is gone, and on success, failure
    // and cancel alike.
    if (tempFileReached)
        QFile::remove(tempAssPath);

    const bool mounted = isMounted(self);
    if (succeeded) {
        // An encode that completes although the button was pressed gets no message. The handler
        // has already finished the dialog by then.
        if (!*cancelled && mounted) {
            if (dialog)
                dialog->finish();
            SnackBar::show(this, text(u"動画を保存しました：", u"视频已保存：") + *outputPath);
        }
        co_return;
    }
    // Closes this flow's own dialog only, never another one.
    if (dialog)
        dialog->finish();
    if (!failure || !mounted)
        co_return;
    bool cancelledBeforeEncode = false;
    // An exception_ptr does not show its type, so it is thrown again to tell a cancel from a real
    // failure. Other exceptions go on to the failure dialog.
    try {
        std::rethrow_exception(failure);
    } catch (const VideoExportCancelled &) {
        cancelledBeforeEncode = true;
    } catch (...) {
    }
    // Cancelled before the encode: nothing to tell.
    if (cancelledBeforeEncode)
        co_return;
    auto *failureDialog = new VideoExportFailureDialog(errorText(failure), window());
    failureDialog->open();
}
