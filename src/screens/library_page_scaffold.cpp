/*
 * Builds the frame shared by the library pages and swaps its body between a spinner and a scrolled
 * list. Each _showList call builds new content, while the scroll offset survives through the
 * store: it is read back before the content is replaced and applied as the scroll range grows.
 * Buttons only forward to the derived page's virtual methods, and results come back through
 * _reportOperation.
 */
#include "screens/library_page_scaffold.h"

#include "l10n/app_localizations.h"
#include "l10n/error_text.h"
#include "widgets/circular_spinner.h"
#include "widgets/elastic_scroll_area.h"
#include "widgets/error_banner.h"
#include "widgets/extended_fab.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

// Neither the spinner nor the list is hidden here, so a derived page has to call _showSpinner or
// _showList in its own constructor, or both would appear.
LibraryPageScaffold::LibraryPageScaffold(const Setup &setup, PageStorageBucket *storage, QWidget *parent)
    : PageScaffold(setup.title, parent), _setup(setup), _storage(storage)
{
    setObjectName(QStringLiteral("pageBackground"));
    menuButton()->setToolTip(l10nText(u"ナビゲーションメニューを開く", u"打开导航菜单"));

    _refresh = new RoundToolButton(IconKind::Refresh, l10nText(u"更新", u"刷新"), this);
    _refresh->setObjectName(setup.namePrefix + QStringLiteral("Refresh"));
    _refresh->setHighlight(Theme::onSurface());
    // The virtual call sits inside the handler, so it runs on a click, when the derived page is
    // complete, and not during this constructor.
    connect(_refresh, &RoundToolButton::clicked, this, [this] { _refreshLibrary(); });
    actions()->addWidget(_refresh);
    actions()->addSpacing(8);
    _add = new RoundToolButton(setup.addIcon, setup.addTooltip, this);
    _add->setObjectName(setup.namePrefix + QStringLiteral("Add"));
    _add->setHighlight(Theme::onSurface());
    connect(_add, &RoundToolButton::clicked, this, [this] { _addItem(); });
    actions()->addWidget(_add);
    actions()->addSpacing(8);

    body()->setContentsMargins(0, 0, 0, 0);
    _spinner = new CircularSpinner(36, 3.0, this);
    _spinner->setObjectName(setup.namePrefix + QStringLiteral("Spinner"));
    body()->addWidget(_spinner, 1, Qt::AlignCenter);
    _scroll = new ElasticScrollArea(this);
    _scroll->setObjectName(setup.listName);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page background shows through the list.
    _scroll->viewport()->setAutoFillBackground(false);
    body()->addWidget(_scroll, 1);
    QScrollBar *bar = _scroll->verticalScrollBar();
    // While an offset waits to be restored, the bar moves only because the content is being
    // replaced; storing those values would overwrite the offset being restored.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_pendingOffset && _storage)
            _storage->write(_setup.scrollKey, value);
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { _restoreOffset(); });

    _fab = new ExtendedFab(IconKind::Upload, setup.fabLabel, this);
    _fab->setObjectName(setup.namePrefix + QStringLiteral("Fab"));
    connect(_fab, &ExtendedFab::clicked, this, [this] { _addItem(); });
}

QScrollArea *LibraryPageScaffold::list() const
{
    // Defined here because the conversion needs the full ElasticScrollArea type, which the header
    // only declares.
    return _scroll;
}

void LibraryPageScaffold::_restoreOffset()
{
    if (!_pendingOffset)
        return;
    QScrollBar *bar = _scroll->verticalScrollBar();
    // With 900 pending, a maximum of 400 scrolls to 400 and keeps waiting; a later maximum of 1200
    // scrolls to 900 and ends the wait. The offset is cleared after setValue, so the restoring
    // move itself is not stored.
    bar->setValue(std::min(*_pendingOffset, bar->maximum()));
    if (bar->maximum() >= *_pendingOffset)
        _pendingOffset.reset();
}

void LibraryPageScaffold::_showSpinner()
{
    _spinner->setVisible(true);
    _scroll->setVisible(false);
}

void LibraryPageScaffold::_showList(const QString &bannerText, QWidget *items, const QString &emptyText)
{
    _spinner->setVisible(false);
    _scroll->setVisible(true);
    // Must be read before setWidget below, which can move the bar. Without a store or a saved
    // value it is 0, which any range satisfies at once.
    _pendingOffset = int(_storage ? _storage->read(_setup.scrollKey).value_or(0) : 0);
    auto *content = new QWidget;
    content->setObjectName(_setup.namePrefix + QStringLiteral("Content"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!bannerText.isEmpty()) {
        auto *banner = new ErrorBanner(bannerText, content);
        banner->setObjectName(_setup.namePrefix + QStringLiteral("Banner"));
        column->addWidget(banner);
    }
    if (!items) {
        auto *empty = new QLabel(emptyText, content);
        empty->setObjectName(_setup.namePrefix + QStringLiteral("Empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("role", QStringLiteral("dim"));
        column->addWidget(empty, 1);
    } else {
        // The content now owns the items and destroys them with itself.
        items->setParent(content);
        column->addWidget(items);
        // Room under the last item for the floating button.
        column->addSpacing(72);
        // Takes up the spare height, so a short list stays at the top.
        column->addStretch(1);
    }
    // This deletes the previous content with its banner and rows, so no pointer to them may be
    // kept across a call.
    _scroll->setWidget(content);
    // Called directly as well, since rangeChanged is not emitted when the new content has the same
    // range as the old.
    _restoreOffset();
}

void LibraryPageScaffold::_reportOperation(std::exception_ptr failure, const QString &successText)
{
    // A null failure means success; either way exactly one snack bar is shown.
    if (failure) {
        SnackBar::show(this, l10nText(u"操作に失敗しました：", u"操作失败：") + errorText(failure));
        return;
    }
    _operationSucceeded();
    SnackBar::show(this, successText);
}
