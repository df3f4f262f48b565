#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;

// A labelled field in an outlined box, the label sitting in the box's top
// edge: an editable drop-down (free text plus a list of suggestions), a
// read-only text, or a plain drop-down of fixed entries. The wheel changes a
// drop-down only while it has focus, else it scrolls the page.
class OutlinedField : public QWidget {
    Q_OBJECT
public:
    enum class Kind {
        editableDropDown,
        readOnly,
        dropDown,
    };

    OutlinedField(Kind kind, const QString &label, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    QString label() const { return _label; }
    // The text part: the editable drop-down's editor or the read-only text;
    // null for a plain drop-down.
    QLineEdit *lineEdit() const { return _lineEdit; }
    // The list of either drop-down; null for a read-only field.
    QComboBox *comboBox() const { return _combo; }
    // Replaces the list; an editable drop-down keeps its text.
    void setItems(const QStringList &items);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Kind _kind;
    QString _label;
    QComboBox *_combo = nullptr;
    QLineEdit *_lineEdit = nullptr;
    bool _focused = false;
};
