#include "screens/ass_preview_launcher.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "screens/ass_preview_screen.h"
#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "services/service_errors.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <qcoro/qcorosignal.h>

namespace {

const QColor kFailureRed(0xFFD32F2F);

// QFile buffers its writes, so a full disk may show up only at flush(), which is why that result
// counts too. A failure throws, and previewAss turns it into its failure text.
void writeUtf8(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file: ") + path + QStringLiteral(" (") + file.errorString() + QLatin1Char(')'));
}

// The page still on screen: not deleted, and neither it nor a widget around
// it hidden (a switched-away page is hidden at once and deleted later). A
// page just put up, whose first showing still waits in the event queue,
// counts as shown: it was never left.
bool isShown(const QPointer<QWidget> &page)
{
    for (const QWidget *w = page.data(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    }
    return !page.isNull();
}

} // namespace

AssPreviewLauncher::AssPreviewLauncher(QObject *parent) : QObject(parent) {}

QString AssPreviewLauncher::tempFilePath()
{
    return FolderLocator::tempDir() + QStringLiteral("/preview_temp.ass");
}

void AssPreviewLauncher::_setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged(busy);
}

QCoro::Task<> AssPreviewLauncher::previewAss(QWidget *host, QString mediaPath, Prepare prepare)
{
    if (_busy || (_externalBusy && _externalBusy()) || !host || mediaPath.isEmpty())
        co_return;
    QPointer<AssPreviewLauncher> self(this);
    QPointer<QWidget> page(host);
    _setBusy(true);
    const QString assPath = tempFilePath();

    std::optional<QString> fontsDir;
    QString failure;
    try {
        const AssPreviewContent content = co_await prepare();
        if (!isShown(page) || !self)
            throw PlainError(QStringLiteral("the page is gone"));
        writeUtf8(assPath, content.assText);
        FontService fonts;
        co_await fonts.prepareFontForRendering(content.fontFaceIndex, content.customFontPath);
        fontsDir = co_await fonts.getSandboxFontsDir();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // Left during the preparation: no preview and no message.
    if (!isShown(page)) {
        QFile::remove(assPath);
        _setBusy(false);
        co_return;
    }
    if (!failure.isEmpty()) {
        QFile::remove(assPath);
        SnackBar::show(page, SnackBarMessage{.text = l10nText(u"プレビューの読み込みに失敗しました：", u"预览载入失败：") + failure,
                                             .background = kFailureRed});
        _setBusy(false);
        co_return;
    }

    auto *screen = new AssPreviewScreen(mediaPath, assPath, fontsDir, page->window());
    _screen = screen;
    emit screenShown(screen);
    co_await qCoro(screen, &AssPreviewScreen::closed);
    // The file goes whether or not anyone still waits for the preview.
    QFile::remove(assPath);
    if (!self)
        co_return;
    _screen.clear();
    _setBusy(false);
}
