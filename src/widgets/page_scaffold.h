#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class RoundToolButton;

// The frame of a page: an app bar (drawer button, bold title, actions on the
// right) over the page's body, on the page background.
class PageScaffold : public QWidget {
    Q_OBJECT
public:
    explicit PageScaffold(const QString &title, QWidget *parent = nullptr);

    QHBoxLayout *actions() const { return _actions; }
    QVBoxLayout *body() const { return _body; }
    RoundToolButton *menuButton() const { return _menu; }
    QString title() const;

signals:
    void menuRequested();

private:
    RoundToolButton *_menu;
    QLabel *_title;
    QHBoxLayout *_actions;
    QVBoxLayout *_body;
};
