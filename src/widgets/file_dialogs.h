#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

// The platform's file dialogs behind one small interface, so that the flows
// can be driven by a script in tests.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // One existing file, filtered to the given extensions (without dots);
    // none when the user cancels.
    virtual std::optional<QString> openFile(QWidget *parent, const QString &title, const QStringList &extensions) = 0;

    // A path to write to, starting from the suggested file name; none when
    // the user cancels. fileType (an extension without the dot, such as
    // "ass" or "mp4"; empty for any) filters the dialog and is added to a
    // name typed without it.
    virtual std::optional<QString> saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                                            const QString &fileType = QString()) = 0;
};

// The Qt file dialogs.
class QtFileDialogs final : public FileDialogs {
public:
    std::optional<QString> openFile(QWidget *parent, const QString &title, const QStringList &extensions) override;
    std::optional<QString> saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                                    const QString &fileType = QString()) override;
};

// Answers from a script, in order; records what each dialog was asked.
// An exhausted script answers as if the user cancelled.
class ScriptedFileDialogs final : public FileDialogs {
public:
    struct Request {
        bool isSave = false;
        QString title;
        QStringList extensions;
        QString suggestedName;
        QString fileType;
    };

    // none (or a null string) answers as a cancel.
    void queueAnswer(std::optional<QString> path) { _answers.push_back(path.value_or(QString())); }
    const std::vector<Request> &requests() const { return _requests; }

    std::optional<QString> openFile(QWidget *parent, const QString &title, const QStringList &extensions) override;
    std::optional<QString> saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                                    const QString &fileType = QString()) override;

private:
    std::optional<QString> next();

    std::deque<QString> _answers;
    std::vector<Request> _requests;
};
