/*
 * Shows a text field for a singer colour table together with a live verdict on it. Each edit leads
 * to _parseInput(), which reads the whole text afresh, keeps the reading in _parseResult and
 * derives the status line, the error box and the state of the import button from it. Pasting only
 * edits the field. When the dialog is accepted, showSingerColorImportDialog() hands back the
 * stored reading, so nothing is parsed a second time on import.
 */
#include "views/singer_color_import_dialog.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "views/exact_text_edit.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>


#include <algorithm>

SingerColorImportDialog::SingerColorImportDialog(const QString &initialText, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("singerColorImportDialog"));
    setModal(true);
    const QString title = l10nText(u"歌手配色インポート", u"导入歌手配色");
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(Icons::icon(IconKind::Upload, Theme::onSurface()).pixmap(24, 24));
    header->addWidget(icon);
    QLabel *heading = makeLabel(this, 22, false);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    header->addWidget(heading, 1);
    column->addLayout(header);

    QLabel *help = makeLabel(this, 13, false);
    help->setObjectName(QStringLiteral("importHelp"));
    help->setWordWrap(true);
    help->setTextFormat(Qt::PlainText);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::onSurfaceVariant().name()));
    help->setText(l10nText(u"1行に歌手名と6色を記述し、Tab（推奨）または | で区切ります。\n"
                           u"単色は #RRGGBB、グラデーションは #上側の色/#下側の色 で指定します。見出し行は省略できます。",
                           u"每行填写歌手名和 6 种颜色，并使用 Tab（推荐）或 | 分隔。\n纯色使用 #RRGGBB，渐变使用 #上方颜色/#下方颜色。标题行可以省略。"));
    column->addWidget(help);

    _paste = textButton(l10nText(u"貼り付け", u"粘贴"), this);
    _paste->setObjectName(QStringLiteral("pasteButton"));
    auto *pasteRow = new QHBoxLayout;
    pasteRow->addWidget(_paste);
    pasteRow->addStretch(1);
    column->addLayout(pasteRow);

    // The table is read as pasted: a lone "\r" or U+2028 is no line break
    // here, and U+00A0 no space.
    _textController = new ExactTextEdit(this);
    _textController->setObjectName(QStringLiteral("importText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    _textController->setFont(mono);
    // Without wrapping, one table row stays one visual line, however many columns it has.
    _textController->setLineWrapMode(QPlainTextEdit::NoWrap);
    _textController->setPlaceholderText(l10nText(u"ここに配色テキストを貼り付けます", u"在此粘贴配色文本"));
    _textController->setText(initialText);
    column->addWidget(_textController, 1);

    _status = makeLabel(this, 14, false);
    _status->setObjectName(QStringLiteral("importStatus"));
    _status->setTextFormat(Qt::PlainText);
    QFont statusFont = _status->font();
    statusFont.setWeight(QFont::DemiBold);
    _status->setFont(statusFont);
    column->addWidget(_status);

    // A plain text view: thousands of messages lay out at once, and none is read as markup.
    _errors = new QPlainTextEdit(this);
    _errors->setObjectName(QStringLiteral("importErrors"));
    _errors->setReadOnly(true);
    _errors->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The height is capped so that a long list of errors scrolls in its box and leaves the room to
    // the text field, which has the stretch.
    _errors->setMaximumHeight(92);
    QColor container = Theme::errorContainer();
    // The theme colour is thinned to 35 % opacity, and the alpha goes into the style sheet as a
    // fraction beside the three 0 to 255 channels.
    container.setAlphaF(0.35);
    _errors->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(%1, %2, %3, %4); border: none; border-radius: 8px; font-size: 12px; }")
                               .arg(container.red())
                               .arg(container.green())
                               .arg(container.blue())
                               .arg(container.alphaF()));
    column->addWidget(_errors);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _import = filledButton(l10nText(u"インポート", u"导入"), this);
    _import->setObjectName(QStringLiteral("importButton"));
    _import->setIcon(Icons::icon(IconKind::Check, Theme::onPrimary()));
    buttons->addWidget(_cancel);
    buttons->addWidget(_import);
    column->addLayout(buttons);

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_import, &QPushButton::clicked, this, &QDialog::accept);
    connect(_paste, &QPushButton::clicked, this, &SingerColorImportDialog::pasteText);
    connect(_textController, &ExactTextEdit::textEdited, this, &SingerColorImportDialog::_parseInput);
    // The initial text was set before the signal was connected, so the first reading has to be
    // asked for here. It needs the status label, error box and import button to exist already.
    _parseInput();

    const QWidget *window = parent ? parent->window() : nullptr;
    // The height is measured against the parent's window, else against the usable screen, else
    // against a fixed 800.
    const int windowHeight = window ? window->height() : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().height() : 800);
    // 72 % of that height, at most 620, plus 120 for the parts around the text. A window 800 high
    // gives 576 and a dialog of 696; one 1000 high would give 720, is cut to 620 and gives 740.
    const int height = std::min(int(0.72 * windowHeight), 620);
    setMaximumWidth(720 + 48);
    resize(720, height + 120);
}

// A heading row and one singer row, both with seven columns split by tabs. The first colour shows
// the gradient form, upper colour before the slash and lower after it; the others are plain
// colours.
QString SingerColorImportDialog::sampleText()
{
    const QString first = l10nText(u"歌手名\t歌唱済み文字色\t歌唱済み縁取り色\t歌唱済み飾り色\t未歌唱文字色\t未歌唱縁取り色\t未歌唱飾り色",
                                   u"歌手名称\t已演唱文字颜色\t已演唱描边颜色\t已演唱装饰颜色\t未演唱文字颜色\t未演唱描边颜色\t未演唱装饰颜色");
    return first + QStringLiteral("\nVessimo\t#0572A4/#052951\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696");
}

QString SingerColorImportDialog::statusText(const QString &text, const SingerColorImportResult &result)
{
    // A blank text gets its own sentence instead of a row of counts, whatever the reading holds.
    if (TextRules::isBlank(text))
        return l10nText(u"配色テキストが入力されていません", u"尚未输入配色文本");
    const QString v = QString::number(result.validLineCount);
    const QString n = QString::number(result.singers.size());
    const QString d = QString::number(result.duplicateCount());
    const QString e = QString::number(result.errors.size());
    if (AppLocalizations::of().isChinese())
        return QStringLiteral("有效 ") + v + QStringLiteral(" 行，歌手 ") + n + QStringLiteral(" 名，同名覆盖 ") + d + QStringLiteral(" 行，跳过 ") + e + QStringLiteral(" 行");
    return QStringLiteral("有効 ") + v + QStringLiteral(" 行、歌手 ") + n + QStringLiteral(" 名、同名上書き ") + d + QStringLiteral(" 行、スキップ ") + e + QStringLiteral(" 行");
}

QString SingerColorImportDialog::errorText(const SingerColorImportResult &result)
{
    const bool chinese = AppLocalizations::of().isChinese();
    QString text;
    // The line break goes in before a message once there is text, so the result has no trailing
    // empty line, and no errors give an empty string.
    for (const SingerColorImportError &error : result.errors) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += SingerColorImport::message(error, chinese);
    }
    return text;
}

// Brings everything below the field in line with its present text. The reading is replaced first,
// since the status, the errors and the button are all worked out from it.
void SingerColorImportDialog::_parseInput()
{
    const QString &text = _textController->lastText();
    _parseResult = SingerColorImport::parseSingerColorText(text);
    _status->setText(statusText(text, _parseResult));
    // Three cases: a neutral colour for blank text, the primary colour when no line was refused,
    // and the error colour as soon as one was.
    const QColor color = TextRules::isBlank(text) ? Theme::onSurfaceVariant() : _parseResult.errors.empty() ? Theme::primary() : Theme::error();
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // Blank text hides the error box even if the reading carries errors, to match the neutral
    // status.
    const bool hasErrors = !TextRules::isBlank(text) && !_parseResult.errors.empty();
    const QString errors = hasErrors ? errorText(_parseResult) : QString();
    // Setting the text again would throw the box back to its top and drop a selection in it, so an
    // unchanged list is left alone while the user types.
    if (_errors->toPlainText() != errors)
        _errors->setPlainText(errors);
    _errors->setVisible(hasErrors);
    // One accepted singer is enough. Refused lines do not block the import: with three good
    // singers and two bad lines, the button is enabled and the three are taken.
    _import->setEnabled(!_parseResult.singers.empty());
}

void SingerColorImportDialog::pasteText()
{
    // A clipboard without text gives an empty string. Returning then keeps what is in the field,
    // which the replacement below would otherwise wipe.
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // The whole text is replaced as one edit the user can take back; the
    // caret ends behind it.
    _textController->selectAll();
    _textController->insertText(text);
}

QCoro::Task<std::optional<SingerColorImportResult>> showSingerColorImportDialog(QWidget *context, QString initialText)
{
    auto *dialog = new SingerColorImportDialog(initialText, context ? context->window() : nullptr);
    // The static type matters here: result() is the dialog's own reading, which hides the integer
    // result() of QDialog. The lambda returns it by value, so the caller's copy does not depend on
    // the dialog's lifetime.
    return askDialog(dialog, [](SingerColorImportDialog &shown) { return shown.result(); });
}
