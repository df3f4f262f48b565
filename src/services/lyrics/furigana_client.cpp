#include "services/lyrics/furigana_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>
#include <coroutine>

namespace {

std::atomic<int> deadline{FuriganaClient::defaultDeadlineMs};

// Resumes when the reply has finished. Holds plain pointers only: GCC 12 may
// destroy an awaiter temporary twice. The reply always finishes: by itself,
// by the deadline's abort, or by the client's abort when it goes away.
struct FinishedAwaiter {
    QNetworkReply *reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(reply, &QNetworkReply::finished, reply, [handle] { handle.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

FuriganaClient::FuriganaClient(QObject *parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)), _alive(std::make_shared<bool>(true))
{
    // Redirects would carry the id's header to whatever host they name.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

FuriganaClient::~FuriganaClient()
{
    *_alive = false;
    const auto inFlight = _inFlight;
    for (const QPointer<QNetworkReply> &reply : inFlight) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
}

void FuriganaClient::setDeadlineForTesting(int ms)
{
    deadline = ms;
}

int FuriganaClient::deadlineMs()
{
    return deadline;
}

QCoro::Task<FuriganaClient::Result> FuriganaClient::post(QUrl url, QByteArray userAgent, QByteArray body)
{
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // No timeout of Qt's own: transferTimeout is an idle timeout, the
    // deadline below covers the whole exchange.
    request.setTransferTimeout(0);

    QNetworkReply *reply = _network->post(request, body);
    _inFlight.append(reply);
    const std::shared_ptr<bool> alive = _alive;

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    bool *timedOutFlag = &timedOut;
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, timedOutFlag] {
        *timedOutFlag = true;
        reply->abort();
    });
    timer.start(deadline.load());

    // The body is taken as it arrives, so that no more than the limit is
    // ever held; a declared length over the limit ends the request at once.
    QByteArray received;
    bool tooLong = false;
    QByteArray *receivedBuffer = &received;
    bool *tooLongFlag = &tooLong;
    const auto take = [reply, receivedBuffer, tooLongFlag] {
        if (*tooLongFlag)
            return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        bool known = false;
        const qint64 length = declared.toLongLong(&known);
        const qint64 room = maxAnswerBytes - receivedBuffer->size();
        if ((declared.isValid() && known && length > maxAnswerBytes) || reply->bytesAvailable() > room) {
            *tooLongFlag = true;
            reply->abort();
            return;
        }
        receivedBuffer->append(reply->readAll());
    };
    const QMetaObject::Connection onHeaders = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    const QMetaObject::Connection onData = QObject::connect(reply, &QNetworkReply::readyRead, reply, take);

    co_await FinishedAwaiter{reply};
    QObject::disconnect(onHeaders);
    QObject::disconnect(onData);

    // After the client has gone, only the frame's own values are safe.
    if (!*alive) {
        Result result;
        result.abandoned = true;
        co_return result;
    }
    timer.stop();
    _inFlight.removeAll(reply);
    reply->deleteLater();

    Result result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("no answer within %1 ms").arg(deadline.load());
    } else if (status.isValid() && status.toInt() != 200) {
        result.error = QStringLiteral("HTTP ") + QString::number(status.toInt());
    } else if (tooLong) {
        result.error = QStringLiteral("answer longer than %1 bytes").arg(maxAnswerBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else if (!status.isValid()) {
        result.error = QStringLiteral("no HTTP status");
    } else {
        take();
        if (tooLong)
            result.error = QStringLiteral("answer longer than %1 bytes").arg(maxAnswerBytes);
        else
            result.body = std::move(received);
    }
    co_return result;
}
