/*
 * Answers file questions either by showing Qt's dialogs or by taking prepared answers from a
 * queue. Both report a cancel as nullopt, so a caller handles them alike. The scripted version
 * records a request before taking its answer, so cancelled requests are listed too.
 */
#include "widgets/file_dialogs.h"

#include <QFileDialog>

std::optional<QString> QtFileDialogs::openFile(QWidget *parent, const QString &title, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    // The extensions ass and srt give "(*.ass *.srt)"; an empty list gives no filter.
    const QString filter = patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString path = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtFileDialogs::saveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &fileType)
{
    QFileDialog dialog(parent, title, QString(), fileType.isEmpty() ? QString() : QStringLiteral("(*.%1)").arg(fileType));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(suggestedName);
    // Qt adds this suffix just to names that have none.
    if (!fileType.isEmpty())
        dialog.setDefaultSuffix(fileType);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().first();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> ScriptedFileDialogs::next()
{
    if (_answers.empty())
        return std::nullopt;
    const QString answer = _answers.front();
    _answers.pop_front();
    // queueAnswer stores none as a null string. An empty string that is not null is still returned
    // as an answer.
    if (answer.isNull())
        return std::nullopt;
    return answer;
}

std::optional<QString> ScriptedFileDialogs::openFile(QWidget *, const QString &title, const QStringList &extensions)
{
    _requests.push_back(Request{false, title, extensions, {}, {}});
    return next();
}

std::optional<QString> ScriptedFileDialogs::saveFile(QWidget *, const QString &title, const QString &suggestedName, const QString &fileType)
{
    _requests.push_back(Request{true, title, {}, suggestedName, fileType});
    return next();
}
