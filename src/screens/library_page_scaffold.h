#pragma once

#include "widgets/icons.h"
#include "widgets/page_scaffold.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class CircularSpinner;
class ElasticScrollArea;
class ExtendedFab;
class PageStorageBucket;
class QScrollArea;
class RoundToolButton;

// What the font and the avatar library pages share: the app bar with the
// refresh and add buttons, the spinner of a first scan, the list that can
// always be scrolled and keeps its offset in the main screen's store under
// its key, the banner above the items or the empty text, the floating add
// button, and running an operation with its snack bar. Object names are the
// page's prefix followed by Refresh, Add, Spinner, Fab, Content, Banner and
// Empty; the list is named by the page.
class LibraryPageScaffold : public PageScaffold {
    Q_OBJECT
public:
    struct Setup {
        QString title;
        QString namePrefix;
        QString listName;
        QString scrollKey;
        IconKind addIcon;
        QString addTooltip;
        QString fabLabel;
    };

    RoundToolButton *refreshButton() const { return _refresh; }
    RoundToolButton *addButton() const { return _add; }
    ExtendedFab *addFab() const { return _fab; }
    QScrollArea *list() const;
    CircularSpinner *spinner() const { return _spinner; }

protected:
    LibraryPageScaffold(const Setup &setup, PageStorageBucket *storage, QWidget *parent);

    // The refresh button's and the add buttons' actions.
    virtual void _refreshLibrary() = 0;
    virtual void _addItem() = 0;
    // Runs after an operation succeeded, before its snack bar, while the page is shown.
    virtual void _operationSucceeded() {}

    // While the first scan runs with nothing to show: the spinner and nothing else.
    void _showSpinner();
    // The list: the banner when its text is not empty, then the items, or the
    // empty text centred in the height left when there are none.
    void _showList(const QString &bannerText, QWidget *items, const QString &emptyText);

    // Waits for the operation; on success (with _operationSucceeded first) or
    // failure a snack bar, only while the page is still shown.
    template <typename T>
    QCoro::Task<> _runOperation(QCoro::Task<T> operation, QString successText);
    void _reportOperation(std::exception_ptr failure, const QString &successText);

    // Whether a flow resuming after a wait may still report on the page.
    static bool isShown(const QPointer<LibraryPageScaffold> &page) { return page && !page->isHidden(); }

private:
    void _restoreOffset();

    Setup _setup;
    PageStorageBucket *_storage;
    ElasticScrollArea *_scroll = nullptr;
    CircularSpinner *_spinner = nullptr;
    RoundToolButton *_refresh = nullptr;
    RoundToolButton *_add = nullptr;
    ExtendedFab *_fab = nullptr;
    std::optional<int> _pendingOffset;
};

template <typename T>
QCoro::Task<> LibraryPageScaffold::_runOperation(QCoro::Task<T> operation, QString successText)
{
    QPointer<LibraryPageScaffold> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isShown(self))
        _reportOperation(failure, successText);
}
