/*
 * Answers HTTP requests on a loopback port from a queue of prepared answers and keeps a record of
 * what arrived. Bytes from each socket are gathered until a request is complete; that request is
 * recorded, paired with the next answer, and either written out or set aside for release(). The
 * queue and the record are shared by all connections, so answers follow the order in which
 * requests complete, whichever socket they come from. listen() has to succeed before baseUrl()
 * gives a usable address.
 */
#include "support/local_http_server.h"

#include <QHostAddress>
#include <QTimer>

#include <memory>

namespace {

// Statuses without a case still get a valid status line: 201 goes out as "HTTP/1.1 201 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray head(const ScriptedHttpAnswer &answer, qsizetype contentLength)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    bool typed = false;
    for (const auto &[name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    // The JSON type is only a fallback: a Content-Type among the answer's headers, in any letter
    // case, suppresses it.
    if (!typed)
        out += "Content-Type: application/json\r\n";
    // Without a length the client can find the end of the body only by the close, so keep-alive
    // cannot be offered here.
    if (!answer.declareLength) {
        out += "Connection: close\r\n\r\n";
        return out;
    }
    out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    return out;
}

} // namespace

std::optional<QByteArray> RecordedHttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

ScriptedHttpAnswer ScriptedHttpAnswer::json(QByteArray body)
{
    ScriptedHttpAnswer answer;
    answer.body = std::move(body);
    return answer;
}

ScriptedHttpAnswer ScriptedHttpAnswer::withStatus(int status, QByteArray body)
{
    ScriptedHttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &LocalHttpServer::_onNewConnection);
}

LocalHttpServer::~LocalHttpServer()
{
    _server.close();
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LocalHttpServer::enqueue(ScriptedHttpAnswer answer)
{
    _script.push_back(std::move(answer));
}

void LocalHttpServer::release()
{
    std::deque<Held> held;
    // Emptying _held first means an answer held while this loop runs waits for the next release().
    held.swap(_held);
    for (Held &entry : held) {
        // The pointer is null once the client has disconnected and its socket was deleted; that
        // answer is dropped.
        if (entry.socket) {
            entry.answer.hold = false;
            _answer(entry.socket, entry.answer);
        }
    }
}

void LocalHttpServer::_onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        ++_connections;
        socket->setParent(this);
        // Bytes of an unfinished request are kept on the socket itself, so connections never mix
        // their data.
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::_onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // A kept-alive connection may bring several requests one after another.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        RecordedHttpRequest request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            // A value that is not a number gives 0, so the request counts as having no body.
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // With "POST /a HTTP/1.1" and "Content-Length: 5" as the whole head, headEnd is 35, the
        // body starts at 39 and total is 44. With fewer bytes the loop ends and the buffer is
        // parsed again from its start on the next read.
        const qsizetype total = headEnd + 4 + contentLength;
        if (buffer.size() < total)
            break;
        request.raw = buffer.left(total);
        request.body = buffer.mid(headEnd + 4, contentLength);
        buffer.remove(0, total);
        _requests.append(request);

        ScriptedHttpAnswer answer = _defaultAnswer;
        // A held answer uses up its place in the script too.
        if (!_script.empty()) {
            answer = std::move(_script.front());
            _script.pop_front();
        }
        if (answer.hold)
            _held.push_back({socket, answer});
        else
            _answer(socket, answer);
        emit requestReceived();
    }
    socket->setProperty("buffer", buffer);
}

void LocalHttpServer::_answer(QTcpSocket *socket, const ScriptedHttpAnswer &answer)
{
    switch (answer.mode) {
    case ScriptedHttpAnswer::Mode::whole:
        socket->write(head(answer, answer.body.size()) + answer.body);
        if (!answer.declareLength)
            socket->disconnectFromHost();
        break;
    case ScriptedHttpAnswer::Mode::closeMidBody:
        // The head announces the full size: a body of 5 bytes is declared as 5 but only 2 are
        // sent. disconnectFromHost() still lets the written bytes go out first.
        socket->write(head(answer, answer.body.size()) + answer.body.left(answer.body.size() / 2));
        socket->disconnectFromHost();
        break;
    case ScriptedHttpAnswer::Mode::silent:
        break;
    case ScriptedHttpAnswer::Mode::dribble: {
        const QByteArray bytes = head(answer, answer.body.size()) + answer.body;
        // As a child of the socket the timer ends with it, so no tick can write to a deleted
        // socket.
        auto *timer = new QTimer(socket);
        // The position is shared through a pointer because the lambda's own captures are
        // read-only.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, sent] {
            if (*sent >= bytes.size()) {
                timer->stop();
                return;
            }
            socket->write(bytes.mid(*sent, 1));
            ++*sent;
        });
        timer->start(answer.dribbleIntervalMs);
        break;
    }
    }
}

quint16 refusedLocalPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    // The port is read before the close, since a server that is not listening reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
