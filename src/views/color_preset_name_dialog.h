#pragma once

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a preset name. Confirm trims the text and closes only for a name
// the library accepts; otherwise it says why under the field. Enter does not
// confirm.
class ColorPresetNameDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maxCharacters = 80;

    explicit ColorPresetNameDialog(const QString &initialName, QWidget *parent = nullptr);

    QString name() const { return _name; }
    QLineEdit *field() const { return _field; }
    QLabel *errorLabel() const { return _error; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *confirmButton() const { return _confirm; }

    // At most maxCharacters whole characters: a pair of surrogates is never split.
    static QString cutToLength(const QString &text);

private:
    void _confirmName();
    void _onEdited(const QString &text);

    QString _name;
    QLineEdit *_field;
    QLabel *_error;
    QPushButton *_cancel;
    QPushButton *_confirm;
};

// The trimmed name, or none when the user cancels.
QCoro::Task<std::optional<QString>> showColorPresetNameDialog(QWidget *context, QString initialName);
