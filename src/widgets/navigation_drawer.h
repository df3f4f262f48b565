#pragma once

#include "widgets/icons.h"
#include "widgets/overlay.h"

#include <QString>
#include <vector>

class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

// A navigation drawer that slides in from the left over a scrim. It holds a
// header text and a list of destinations; dividers may stand between them.
class NavigationDrawer : public Overlay {
    Q_OBJECT
public:
    explicit NavigationDrawer(QWidget *host, const QString &headerText);

    // Adds a destination; its index counts the destinations only.
    int addDestination(IconKind icon, const QString &label);
    void addDivider();

    int destinationCount() const { return int(_buttons.size()); }
    QString destinationLabel(int index) const;
    QPushButton *destinationButton(int index) const;

    void setSelectedIndex(int index);
    int selectedIndex() const { return _selectedIndex; }

    bool isOpen() const { return _open; }
    static constexpr int panelWidth = 304;

public slots:
    void openDrawer();
    void closeDrawer();

signals:
    void destinationSelected(int index);

protected:
    void hostResized() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _styleButton(size_t index);

    QWidget *_panel;
    QVBoxLayout *_list;
    std::vector<QPushButton *> _buttons;
    std::vector<IconKind> _icons;
    int _selectedIndex = -1;
    bool _open = false;
    QPropertyAnimation *_slide;
};
