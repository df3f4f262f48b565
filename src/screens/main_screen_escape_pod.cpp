// The main screen's escape pod: its dialog and the export and import flows.
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/escape_pod_service.h"
#include "services/service_errors.h"
#include "services/worker_call.h"
#include "widgets/dialog_blocks.h"
#include "widgets/file_dialogs.h"
#include "widgets/icons.h"
#include "widgets/list_tile.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner_dialog.h"

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <functional>

namespace {

// Shared by the setter and now(). As a local static it is created on first use, and it starts
// empty, which now() takes to mean the system clock.
std::function<QDateTime()> &escapePodClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime now()
{
    return escapePodClock() ? escapePodClock()() : QDateTime::currentDateTime();
}

// Runs on a worker thread, so it touches nothing but the path it is given and reports failure by
// throwing. _importEscapePod turns the exception into a message.
QByteArray readChosenPod(const QString &path)
{
    // A missing file passes the size test and fails at open, so it is reported as unreadable, not
    // as too large.
    QFile file(path);
    // Larger than any pod within the import's limits: not read at all.
    if (file.exists() && file.size() > EscapePodArchive::maxArchiveFileBytes)
        throw FormatError(QStringLiteral("The escape pod is too large."));
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Unable to read the selected ZIP."));
    QByteArray bytes = file.readAll();
    // A read that breaks off still returns the bytes it got; without this test a truncated archive
    // would go on to the import.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Unable to read the selected ZIP."));
    return bytes;
}

} // namespace

void MainScreen::setEscapePodClockForTesting(std::function<QDateTime()> clock)
{
    escapePodClock() = std::move(clock);
}

// Built anew for each flow and returned by value. It is given pointers to the screen's libraries,
// which stay owned by the screen.
EscapePodService MainScreen::_escapePodService() const
{
    return EscapePodService(_fontLibrary, _avatarLibrary, _colorPresetLibrary);
}

// Shows the two entries and returns at once. The dialog belongs to the window and deletes itself
// on closing, so it can outlive the screen; the entries therefore reach the screen only through a
// checked QPointer.
void MainScreen::_showEscapePodDialog()
{
    const AppLocalizations &l10n = AppLocalizations::of(this);
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("escapePodDialog"));
    dialog->setModal(true);
    // 440 for the content plus the left and right margins of 24 set below, 488 in all. Changing
    // those margins means changing the 48.
    dialog->setMaximumWidth(440 + 48);
    const QString title = l10n.text(u"エスケープポッド", u"逃生舱");
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto *heading = new QHBoxLayout;
    auto *rocket = new QLabel(dialog);
    rocket->setPixmap(Icons::icon(IconKind::Rocket, palette().color(QPalette::WindowText)).pixmap(24, 24));
    heading->addWidget(rocket);
    heading->addSpacing(12);
    QLabel *titleLabel = makeLabel(dialog, 22, false);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setText(title);
    heading->addWidget(titleLabel, 1);
    column->addLayout(heading);
    column->addSpacing(12);
    QLabel *intro = makeLabel(dialog, 14, false);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setText(l10n.text(u"フォント、歌手アイコン、配色を、他のプラットフォームでも復元できる ZIP にまとめます。",
                             u"将字体、歌手头像和配色方案打包为可在其他平台恢复的 ZIP。"));
    column->addWidget(intro);
    column->addSpacing(16);
    auto *exportRow = new ListTile(IconKind::Archive, l10n.text(u"エスケープポッドを出力", u"导出逃生舱"),
                                   l10n.text(u"現在のライブラリを ZIP ファイルに保存します", u"将当前素材库保存为 ZIP 文件"),
                                   dialog);
    exportRow->setObjectName(QStringLiteral("escapePodExport"));
    auto *importRow = new ListTile(IconKind::Unarchive, l10n.text(u"エスケープポッドを読み込む", u"导入逃生舱"),
                                   l10n.text(u"同名の項目を更新し、それ以外の項目を追加します", u"更新同名项目，并追加其他项目"),
                                   dialog);
    importRow->setObjectName(QStringLiteral("escapePodImport"));
    column->addWidget(exportRow);
    column->addWidget(importRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *close = textButton(l10n.text(u"閉じる", u"关闭"), dialog);
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<MainScreen> self(this);
    // The flows start once the dialog is gone and run without being waited for.
    connect(exportRow, &ListTile::clicked, dialog, [dialog, self] {
        // WA_DeleteOnClose deletes the dialog later, through the event loop, so this handler can
        // go on after closing it even though the dialog is the connection's context.
        dialog->close();
        if (isMounted(self))
            self->_exportEscapePod();
    });
    connect(importRow, &ListTile::clicked, dialog, [dialog, self] {
        dialog->close();
        if (isMounted(self))
            self->_importEscapePod();
    });
    dialog->open();
}

// Closes an earlier progress dialog first: the member holds only one, and a replaced dialog could
// no longer be finished from here.
void MainScreen::_showEscapePodProgress(const QString &message)
{
    _closeEscapePodProgress();
    _escapePodProgress = new SpinnerDialog(message, window());
    _escapePodProgress->open();
}

void MainScreen::_closeEscapePodProgress()
{
    // Only the flow's own dialog: another one opened meanwhile stays.
    if (_escapePodProgress)
        _escapePodProgress->finish();
    // Cleared so that a second call does nothing, which lets the flows and _showEscapePodProgress
    // call this without asking whether a dialog is open.
    _escapePodProgress = nullptr;
}

// Builds the archive in memory first and asks for a path only afterwards, so a failed build never
// brings up the save dialog. Cancelling that dialog drops the finished archive without a message.
QCoro::Task<> MainScreen::_exportEscapePod()
{
    const AppLocalizations &l10n = AppLocalizations::of(this);
    // The texts and the language are settled before the wait, so the messages after it keep the
    // language the flow began in.
    const QString failureLead = l10n.text(u"エスケープポッドの出力に失敗しました：", u"导出逃生舱失败：");
    const QString saveTitle = l10n.text(u"エスケープポッドの保存先を選択", u"选择逃生舱保存位置");
    const bool chinese = l10n.isChinese();
    QPointer<MainScreen> self(this);
    _showEscapePodProgress(l10n.text(u"エスケープポッドを準備しています…", u"正在准备逃生舱…"));
    EscapePodExportResult result;
    try {
        // The service is a local of the coroutine and stays in its frame during the wait, so it
        // lives as long as the task started on it.
        EscapePodService service = _escapePodService();
        QCoro::Task<EscapePodExportResult> exporting = service.exportArchive();
        result = co_await std::move(exporting);
    } catch (const std::exception &error) {
        // If the screen is gone the failure ends here silently, as there is nothing left to show
        // it on.
        if (isMounted(self)) {
            _closeEscapePodProgress();
            SnackBar::show(this, failureLead + errorText(error));
        }
        co_return;
    }
    if (!isMounted(self))
        co_return;
    // The progress dialog must go before the save dialog comes up, since the flow now waits for
    // the user and not for the archive.
    _closeEscapePodProgress();
    try {
        // The date comes from now(), so a test clock makes the name predictable. Month and day are
        // padded to two digits, which makes the names sort by day.
        const QString suggested =
            QStringLiteral("corvane_escape_pod_") + now().date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
        const std::optional<QString> path = _fileDialogs->saveFile(this, saveTitle, suggested, QStringLiteral("zip"));
        if (!path || path->isEmpty())
            co_return;
        // A failed write keeps an older pod at that path whole.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly))
            throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(*path, file.errorString()));
        // Only a complete write is committed. On a short one the exception leaves the block, and
        // destroying the QSaveFile discards the temporary file.
        if (file.write(result.bytes) != result.bytes.size() || !file.commit())
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(*path, file.errorString()));
        if (isMounted(self))
            SnackBar::show(this, chinese ? QStringLiteral("导出完成：字体 %1 个，头像 %2 个，配色 %3 个")
                                               .arg(result.fontCount).arg(result.avatarCount).arg(result.colorPresetCount)
                                         : QStringLiteral("出力完了：フォント %1 件、アイコン %2 件、配色 %3 件")
                                               .arg(result.fontCount).arg(result.avatarCount).arg(result.colorPresetCount));
    } catch (const std::exception &error) {
        if (isMounted(self))
            SnackBar::show(this, failureLead + errorText(error));
    }
}

// Reads the file on a worker, then passes the bytes to the service. Two nested try blocks share
// the failures: the inner one covers the time the progress dialog is open and closes it, the outer
// one shows the message.
QCoro::Task<> MainScreen::_importEscapePod()
{
    const AppLocalizations &l10n = AppLocalizations::of(this);
    const QString failureLead = l10n.text(u"エスケープポッドの読み込みに失敗しました：", u"导入逃生舱失败：");
    const bool chinese = l10n.isChinese();
    QPointer<MainScreen> self(this);
    try {
        const std::optional<QString> path = _fileDialogs->openFile(
            this, l10n.text(u"エスケープポッドを選択", u"选择逃生舱文件"), {QStringLiteral("zip")});
        if (!path || path->isEmpty())
            co_return;
        // The dialog opens at once: a pod may be a gigabyte, read on a worker.
        _showEscapePodProgress(l10n.text(u"エスケープポッドを読み込んでいます…", u"正在导入逃生舱…"));
        EscapePodImportResult result;
        try {
            // The path is copied into the lambda, so the worker does not depend on the coroutine's
            // own variable.
            QCoro::Task<QByteArray> reading = onWorker([chosen = *path] { return readChosenPod(chosen); });
            QByteArray bytes = co_await std::move(reading);
            // With the screen gone its libraries are gone too, so the import must not start.
            if (!isMounted(self))
                co_return;
            EscapePodService service = _escapePodService();
            // Moved, so that this flow does not hold on to the archive's bytes, which can be
            // large, while the import runs.
            QCoro::Task<EscapePodImportResult> importing = service.importArchive(std::move(bytes));
            result = co_await std::move(importing);
        } catch (...) {
            // Closes the progress dialog, then throws on to the outer handler, so the message does
            // not appear beneath a dialog that is still open.
            if (isMounted(self))
                _closeEscapePodProgress();
            throw;
        }
        if (!isMounted(self))
            co_return;
        _closeEscapePodProgress();
        // Entries the import left out do not make it fail; they are only counted in the final
        // message.
        const qsizetype skipped = result.skippedEntries.size();
        SnackBar::show(this, chinese ? QStringLiteral("导入完成：字体 %1 个，头像 %2 个，配色 %3 个，跳过 %4 个")
                                           .arg(result.fontCount).arg(result.avatarCount).arg(result.colorPresetCount).arg(skipped)
                                     : QStringLiteral("読み込み完了：フォント %1 件、アイコン %2 件、配色 %3 件、スキップ %4 件")
                                           .arg(result.fontCount).arg(result.avatarCount).arg(result.colorPresetCount).arg(skipped));
    } catch (const std::exception &error) {
        // Also reached by errors thrown on the worker and in the service, so they all appear with
        // the same lead text.
        if (isMounted(self))
            SnackBar::show(this, failureLead + errorText(error));
    }
}
