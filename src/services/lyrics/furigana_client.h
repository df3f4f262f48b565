#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One POST at a time to the furigana web service: a total deadline over the
// request and its answer, a bounded answer body, no redirects (the application id travels in a
// header and must not reach another host), nothing of the request logged.
class FuriganaClient : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultDeadlineMs = 10000;
    // The longest answer body read; a longer one fails like a malformed one.
    static constexpr qint64 maxAnswerBytes = 8 * 1024 * 1024;

    struct Result {
        // The client went away while the request ran: nothing may be touched.
        bool abandoned = false;
        // The body of a 200 answer; none on failure.
        std::optional<QByteArray> body;
        // Why there is no body.
        QString error;
    };

    explicit FuriganaClient(QObject *parent = nullptr);
    // Ends a request in flight; its caller sees an abandoned result.
    ~FuriganaClient() override;

    QCoro::Task<Result> post(QUrl url, QByteArray userAgent, QByteArray body);

    // Test hook: the deadline of the requests started after the call.
    static void setDeadlineForTesting(int ms);
    static int deadlineMs();

private:
    QNetworkAccessManager *_network;
    QList<QPointer<QNetworkReply>> _inFlight;
    std::shared_ptr<bool> _alive;
};
