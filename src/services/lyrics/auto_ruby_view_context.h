#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Where the automatic readings run shows itself. The core has no widgets and
// no texts of its own: it tells the view its stage and numbers, the view
// makes the dialog and the messages. The run holds the context weakly: a
// context destroyed during the run is not touched again.
class AutoRubyViewContext : public QObject {
    Q_OBJECT
public:
    enum class Stage { preparing, fetching, updating };
    // notConfigured: no service to ask, so only the check points were placed.
    enum class End { completed, stopped, failed, notConfigured };
    // Why lines stayed as they were: the service (its text in cause), or a
    // rebuilt line whose written form would read back as other lyrics.
    enum class Cause { service, readBack };

    struct Progress {
        // 0 … 1.
        double value = 0;
        Stage stage = Stage::preparing;
        // While fetching: the batch (from 1) and the number of batches.
        int batch = 0;
        int batchCount = 0;
    };

    struct Outcome {
        End end = End::completed;
        // Lines whose texts stayed as they were through a failure, and the
        // first failure's cause.
        int unchangedLines = 0;
        QString cause;
        // For End::failed: the error's text.
        QString error;
        Cause causeKind = Cause::service;
    };

    using QObject::QObject;

    // Shows the run's modal dialog without waiting for it; requestStop only
    // asks the run to stop before its next request.
    virtual void showProgress(const Progress &progress, std::function<void()> requestStop) = 0;
    virtual void updateProgress(const Progress &progress) = 0;
    // Whether the view that started the run is still on screen.
    virtual bool isStillShown() const = 0;
    virtual void closeProgress() = 0;
    virtual void showEnd(const Outcome &outcome) = 0;
};
