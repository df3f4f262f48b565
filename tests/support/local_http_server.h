#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <optional>

// One request as it arrived: the raw bytes and what they say.
struct RecordedHttpRequest {
    QByteArray raw;
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header of that name (case-insensitive), if any.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// What the server does with one request.
struct ScriptedHttpAnswer {
    enum class Mode {
        whole,        // status, headers and body at once
        closeMidBody, // announces the body, sends half of it and closes
        silent,       // never answers
        dribble,      // sends the answer a byte at a time
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    Mode mode = Mode::whole;
    int dribbleIntervalMs = 50;
    // Kept back until release().
    bool hold = false;
    // false: no Content-Length; the body ends when the server closes the
    // connection (whole mode only).
    bool declareLength = true;

    static ScriptedHttpAnswer json(QByteArray body);
    static ScriptedHttpAnswer withStatus(int status, QByteArray body = {});
};

// An HTTP/1.1 server on 127.0.0.1 for tests: records every request, answers
// from a script in request order (the default answer once it runs out), keeps
// connections alive and can hold answers back.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on a free port of 127.0.0.1; false when it cannot.
    bool listen();
    quint16 port() const { return _server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void enqueue(ScriptedHttpAnswer answer);
    void setDefaultAnswer(ScriptedHttpAnswer answer) { _defaultAnswer = std::move(answer); }

    const QList<RecordedHttpRequest> &requests() const { return _requests; }
    int connectionCount() const { return _connections; }
    int heldCount() const { return int(_held.size()); }
    // Sends the answers held back so far.
    void release();

signals:
    void requestReceived();

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        ScriptedHttpAnswer answer;
    };

    void _onNewConnection();
    void _onReadyRead(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, const ScriptedHttpAnswer &answer);

    QTcpServer _server;
    std::deque<ScriptedHttpAnswer> _script;
    ScriptedHttpAnswer _defaultAnswer = ScriptedHttpAnswer::withStatus(404);
    QList<RecordedHttpRequest> _requests;
    std::deque<Held> _held;
    int _connections = 0;
};

// A port of 127.0.0.1 where nothing listens (a connection is refused).
quint16 refusedLocalPort();
