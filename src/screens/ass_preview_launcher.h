#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AssPreviewScreen;
class QWidget;

// What the export page prepares for a preview: the complete subtitle text
// of its current settings and the face those settings choose.
struct AssPreviewContent {
    QString assText;
    int fontFaceIndex = 0;
    // None: the built-in font.
    std::optional<QString> customFontPath;
};

// Runs one subtitle preview at a time: writes "preview_temp.ass", prepares
// the face in the render-font folder, shows AssPreviewScreen over the host
// window until it is closed, then deletes the file. A failure before the
// screen opens shows the red load-failure snack bar and deletes the file.
//
// While it prepares or shows a preview it is busy (busyChanged), which the
// main screen joins to its own busy state: no second preview starts, and the
// main screen starts no export that would share the font folder or files.
class AssPreviewLauncher : public QObject {
    Q_OBJECT
public:
    using Prepare = std::function<QCoro::Task<AssPreviewContent>()>;

    explicit AssPreviewLauncher(QObject *parent = nullptr);

    bool isBusy() const { return _busy; }
    // The rest of the main screen's busy state: while it says busy, a call
    // returns at once.
    void setExternalBusy(std::function<bool()> isBusy) { _externalBusy = std::move(isBusy); }
    // The screen while it is open.
    AssPreviewScreen *screen() const { return _screen; }

    // Returns at once when busy. host is the page the preview belongs to:
    // once the preparation ends, the screen opens only while that page is
    // still shown; a page left meanwhile ends it quietly. prepare runs the
    // page's own steps (avatar refresh, current settings, generation on a
    // worker); its failure counts as a preparation failure.
    QCoro::Task<> previewAss(QWidget *host, QString mediaPath, Prepare prepare);

    // The temporary folder's "preview_temp.ass".
    static QString tempFilePath();

signals:
    void busyChanged(bool busy);
    void screenShown(AssPreviewScreen *screen);

private:
    void _setBusy(bool busy);

    bool _busy = false;
    std::function<bool()> _externalBusy;
    QPointer<AssPreviewScreen> _screen;
};
