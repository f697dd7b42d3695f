/*
 * Serves HTTP calls for tests. handleRequest turns each request into a ServiceCall, logs it, and
 * looks up a ControlRule for its path that can replace, delay, hold, pace, trickle, stream, cut or
 * hang the answer; otherwise dispatch runs the first registered route that matches. After a
 * handler or status rule, the state is kept through m_store, and after any non-GET call the tunnel
 * accounts file is rewritten if its content changed. Answers from handleRequest go through a
 * per-socket AnswerQueue, each calling Done once fully written, so a pipelining client gets them
 * in request order. Bytes written per path, held answers and abandoned paths are recorded for
 * tests to read.
 */
#include "service_server.h"

#include "lobby_hub.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSaveFile>
#include <QPointer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Only the statuses listed get their own phrase; any other code still gets a non-empty word, so
// the status line that head builds keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Gives the word that routes are compared against; methods outside these seven become "OTHER", so
// a route registered under a listed word never matches them.
QByteArray methodWord(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

// True only when the Upgrade value is websocket in any letter case; other upgrade values are
// answered as ordinary calls.
bool isWebSocketUpgrade(const QHttpServerRequest &request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// The answers a connection still owes, first the one going out; it goes with its socket.
class AnswerQueue : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(const std::function<void()> &)>;

    // Reuses the queue already parented to this socket or creates one. As the socket's child it is
    // destroyed with the socket, so a new connection starts with an empty queue.
    static AnswerQueue *of(QTcpSocket *socket)
    {
        auto *queue = socket->findChild<AnswerQueue *>(QString(), Qt::FindDirectChildrenOnly);
        return queue ? queue : new AnswerQueue(socket);
    }

    // Starts the answer at once when nothing is running; otherwise it waits until the running
    // answer calls its done callback.
    void add(Answer answer)
    {
        m_waiting.append(std::move(answer));
        if (!m_busy)
            next();
    }

private:
    // Private, so queues are only made through of(), which keeps one per socket.
    explicit AnswerQueue(QObject *socket)
        : QObject(socket)
    {
    }

    // Starts the first waiting answer and hands it a done callback. The shared flag makes a second
    // call of the same done do nothing, so one answer cannot start two successors. The QPointer
    // makes a done that fires after the socket and its queue are gone harmless. On an empty list
    // m_busy drops to false, so the next add starts at once.
    void next()
    {
        m_busy = !m_waiting.isEmpty();
        if (!m_busy)
            return;
        const Answer answer = m_waiting.takeFirst();
        auto called = std::make_shared<bool>(false);
        answer([queue = QPointer<AnswerQueue>(this), called] {
            if (queue && !std::exchange(*called, true))
                queue->next();
        });
    }

    QList<Answer> m_waiting;
    // True from when an answer starts until its done finds the list empty.
    bool m_busy = false;
};

} // namespace

// Compact JSON with the default content type; contentRange stays empty and retryAfterSeconds stays
// 0.
ServiceReply ServiceReply::json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

// Every error carries its text under "detail"; error(404, "Not Found") gives the body
// {"detail":"Not Found"}.
ServiceReply ServiceReply::error(int status, const QString &detail)
{
    return json(status, {{QStringLiteral("detail"), detail}});
}

// dispatch takes the first matching route in the order added, so for the same method and pattern
// an area registered earlier here wins over a later one. The lobby object is created before its
// routes are registered.
ServiceServer::ServiceServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
    registerAccountRoutes(*this);
    registerCatalogueRoutes(*this);
    registerVlanRoutes(*this);
    registerControlRoutes(*this);
    registerUpdateRoutes(*this);
    registerStaticRoutes(*this);
    registerCatalogueControls(*this);
    m_lobby = new LobbyHub(*this, this);
    registerLobbyRoutes(*this);
    QString error;
    // An empty path opens the store in memory; if even that fails, the process ends through
    // qFatal.
    if (!m_store.open(QString(), m_state, &error))
        qFatal("corvana-test-service: no database in memory: %s", qPrintable(error));
}

// Same store and state as the constructor's in-memory open, now at a file path; the result and
// error come straight from ServiceStore::open.
bool ServiceServer::keepIn(const QString &path, QString *error)
{
    return m_store.open(path, m_state, error);
}

ServiceServer::~ServiceServer() = default;

// The pattern is split once here so dispatch compares segment lists. A leading "/" yields an empty
// first segment, which matches the empty first part of a request path.
void ServiceServer::addRoute(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_routes.append(Route{method, pattern.split(QLatin1Char('/')), std::move(handler)});
}

// Clearing the last written bytes forces a write to the new path even when the table is unchanged.
bool ServiceServer::keepTunnelAccounts(const QString &path)
{
    m_tunnelAccountsPath = path;
    m_tunnelAccountsWritten.clear();
    return writeTunnelAccounts();
}

// Skips the disk when no path is set or when the compact JSON equals what was last written.
// m_tunnelAccountsWritten is updated only after commit succeeds, so a failed write is tried again
// on the next non-GET call.
bool ServiceServer::writeTunnelAccounts()
{
    if (m_tunnelAccountsPath.isEmpty())
        return true;
    const QByteArray table = QJsonDocument(m_state.tunnelAccounts()).toJson(QJsonDocument::Compact);
    if (table == m_tunnelAccountsWritten)
        return true;
    // Written whole and then renamed over the old one: the tunnel server never reads half a table.
    QSaveFile file(m_tunnelAccountsPath);
    // Owner-only permissions because the table carries password salts and keys. Any failing step
    // leaves the old file in place and returns false.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(table) != table.size() || !file.commit()) {
        qWarning("corvana-test-service: cannot write %s", qPrintable(m_tunnelAccountsPath));
        return false;
    }
    m_tunnelAccountsWritten = table;
    return true;
}

// Rules for one path queue in order. handleRequest uses the first, removing it unless it is
// lasting, so a lasting rule at the front keeps the ones behind it from ever applying.
void ServiceServer::addRule(const QString &path, const ControlRule &rule)
{
    m_rules[path].append(rule);
}

void ServiceServer::clearRules()
{
    m_rules.clear();
}

// Compares segment counts first, then each literal segment, decoding and capturing each "{}"
// segment. Example: pattern "/rooms/{}/members" and path "/rooms/A%2FB/members" both split into
// five parts and capture "A/B". A path match with the wrong method only marks the path known,
// giving 405 instead of 404 when no later route takes the method.
ServiceReply ServiceServer::dispatch(ServiceCall &call)
{
    // Match on the encoded path so an encoded "/" stays inside its segment.
    const QStringList parts = call.path.split(QLatin1Char('/'));
    bool pathKnown = false;
    for (const Route &route : m_routes) {
        if (route.segments.size() != parts.size())
            continue;
        // Captures are gathered locally and handed to call only on a full match, so a partial
        // match leaves no captures behind.
        QStringList captures;
        bool match = true;
        for (qsizetype i = 0; i < parts.size() && match; ++i) {
            if (route.segments.at(i) == QLatin1String("{}"))
                captures.append(QUrl::fromPercentEncoding(parts.at(i).toUtf8()));
            else
                match = route.segments.at(i) == parts.at(i);
        }
        if (!match)
            continue;
        pathKnown = true;
        if (route.method != call.method)
            continue;
        call.captures = captures;
        return route.handler(call);
    }
    return pathKnown ? ServiceReply::error(405, QStringLiteral("Method Not Allowed"))
                     : ServiceReply::error(404, QStringLiteral("Not Found"));
}

// Builds the call, logs it, picks a rule and queues the answer on the socket. Every non-upgrade
// call returns true, including ones answered later or never.
bool ServiceServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Accepting an upgrade means answering nothing here: the server hands the
    // socket to its WebSocket side, which the lobby serves.
    if (isWebSocketUpgrade(request))
        return request.url().path().startsWith(QLatin1String("/api/ws/"));
    ServiceCall call;
    call.method = methodWord(request.method());
    // Kept percent-encoded: dispatch decodes captures itself, and the rules table is looked up
    // with this same encoded form.
    call.path = request.url().path(QUrl::FullyEncoded);
    call.query = QUrlQuery(request.url());
    call.rawBody = request.body();
    // A missing or invalid body gives an empty object with bodyIsObject false; handlers can still
    // read rawBody.
    const QJsonDocument doc = QJsonDocument::fromJson(call.rawBody);
    call.bodyIsObject = doc.isObject();
    call.body = doc.object();
    const QByteArray auth = request.value("authorization");
    // Only the exact "Bearer " prefix counts; mid(7) skips those seven characters.
    if (auth.startsWith("Bearer "))
        call.bearer = QString::fromUtf8(auth.mid(7));
    call.lang = QString::fromUtf8(request.value("x-lang"));
    call.range = request.value("range");

    // The log keeps the path with its query, unlike call.path, plus header values as received, so
    // tests can check what the client sent.
    const QString fullPath = QString::fromUtf8(request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    QJsonObject entry{{QStringLiteral("method"), QString::fromLatin1(call.method)},
                      {QStringLiteral("path"), fullPath},
                      {QStringLiteral("authorization"), QString::fromUtf8(auth)},
                      {QStringLiteral("x_lang"), call.lang},
                      {QStringLiteral("x_app_version"), QString::fromUtf8(request.value("x-app-version"))},
                      {QStringLiteral("content_type"), QString::fromUtf8(request.value("content-type"))},
                      {QStringLiteral("range"), QString::fromLatin1(call.range)},
                      {QStringLiteral("body"), QString::fromUtf8(call.rawBody)}};
    // The log grows with every call until clearLog.
    m_log.append(entry);

    // A default rule has every field zero, false or null, so with no rule the call goes to
    // dispatch and a plain send.
    ControlRule rule;
    auto rules = m_rules.find(call.path);
    // Looked up by exact path without the query, so one rule serves any query string.
    if (rules != m_rules.end() && !rules->isEmpty())
        rule = rules->first().lasting ? rules->first() : rules->takeFirst();

    // Hang and stream return before dispatch and the store, so the route's handler never runs for
    // them.
    if (rule.hang) {
        watchForDeparture(socket, call.path);
        // Never done: nothing the connection is asked later goes out either.
        inTurn(socket, [](const Done &) {});
        return true; // the client's time-out ends it
    }
    if (rule.streamBytes > 0) {
        inTurn(socket, [this, socket, bytes = rule.streamBytes, path = call.path,
                        answered = watchForDeparture(socket, call.path)](
                           const Done &done) { stream(socket, bytes, path, answered, done); });
        return true;
    }
    ServiceReply reply;
    // A status rule also skips the handler. A null detail gives an empty JSON object; an empty but
    // non-null detail still gives an error body with "detail".
    if (rule.status != 0)
        reply = rule.detail.isNull() ? ServiceReply::json(rule.status, {})
                                     : ServiceReply::error(rule.status, rule.detail);
    else
        reply = dispatch(call);
    // What the answer tells is kept before it goes out.
    if (!m_store.keep(m_state)) {
        qWarning("corvana-test-service: a change of %s was not kept", qPrintable(call.path));
        // Replaces whatever the handler or rule produced; rawBody or malformed below can still
        // overwrite its body.
        reply = ServiceReply::error(503, QStringLiteral("The service could not keep the change; try again"));
    }
    // Only a call that may change an account or a room can change the tunnel's table.
    if (call.method != "GET")
        writeTunnelAccounts();
    // rawBody and malformed change only the body; status and content type stay, and head takes
    // Content-Length from the new body.
    if (!rule.rawBody.isNull())
        reply.body = rule.rawBody;
    // Copied for every reply; zero means head adds no Retry-After header.
    reply.retryAfterSeconds = rule.retryAfterSeconds;
    if (rule.malformed)
        reply.body = "{\"detail\": \"trunc";

    // Without a pace, the whole answer is parked in m_held once it reaches the front of its queue,
    // until release sends it. With bytesPerSecond set, hold is handled in pace instead and keeps
    // back only the last byte.
    if (rule.hold && rule.bytesPerSecond <= 0) {
        inTurn(socket, [this, path = call.path, socket, reply, answered = watchForDeparture(socket, call.path)](
                           const Done &done) { m_held.append(HeldReply{path, socket, reply, answered, done}); });
        return true;
    }
    // The checks run in this order, so a rule setting several of trickle, pace, cut and delay gets
    // only the first.
    if (rule.trickleMs > 0) {
        inTurn(socket, [this, socket, reply, ms = rule.trickleMs, path = call.path,
                        answered = watchForDeparture(socket, call.path)](
                           const Done &done) { trickle(socket, reply, ms, path, answered, done); });
        return true;
    }
    if (rule.bytesPerSecond > 0) {
        inTurn(socket, [this, socket, reply, rule, path = call.path, answered = watchForDeparture(socket, call.path)](
                           const Done &done) { pace(socket, reply, rule, path, answered, done); });
        return true;
    }
    if (rule.cutAfterBytes > 0) {
        inTurn(socket, [this, socket, reply, cut = rule.cutAfterBytes, path = call.path](const Done &done) {
            // The head promises the whole body; the line breaks before it is through.
            socket->write(head(reply) + reply.body.left(cut));
            // Example: a 1000-byte body with cut 300 writes and counts 300 body bytes; cut 5000
            // writes the whole body and counts 1000.
            countSent(path, std::min<qint64>(cut, reply.body.size()));
            // The socket closes once its pending bytes are written.
            socket->disconnectFromHost();
            done();
        });
        return true;
    }
    // The wait starts when the answer reaches the front of its queue, not when the request
    // arrived.
    if (rule.delayMs > 0) {
        inTurn(socket, [this, socket, reply, ms = rule.delayMs, path = call.path](const Done &done) {
            // The socket may be gone when the timer fires (client time-out).
            QTimer::singleShot(ms, this, [this, socket = QPointer<QTcpSocket>(socket), reply, path, done]() {
                if (socket)
                    send(socket, reply, path);
                // done runs even when the socket went; the queue's own guard makes that harmless.
                done();
            });
        });
        return true;
    }
    inTurn(socket, [this, socket, reply, path = call.path](const Done &done) {
        send(socket, reply, path);
        done();
    });
    return true;
}

// The queue is created on a socket's first answer.
void ServiceServer::inTurn(QTcpSocket *socket, std::function<void(const Done &)> answer)
{
    AnswerQueue::of(socket)->add(std::move(answer));
}

// Returns a flag the answer sets once fully written. If the socket disconnects while it is still
// false, the path is appended to m_abandoned.
std::shared_ptr<bool> ServiceServer::watchForDeparture(QTcpSocket *socket, const QString &path)
{
    auto answered = std::make_shared<bool>(false);
    // One-shot: a kept-alive socket carries later calls too.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(socket, &QTcpSocket::disconnected, this, [this, path, answered, watch]() {
        disconnect(*watch);
        if (!*answered)
            m_abandoned.append(path);
    });
    return answered;
}

// Removes each held answer whose path matches (an empty path matches all) without advancing the
// index, since the next entry shifts into place. An answer whose socket has gone is dropped
// uncounted. Sent ones set answered first, so a later disconnect does not record them as
// abandoned, then call done to start the connection's next answer. A paced end is counted only
// while its flag is alive; an expired one is just removed.
int ServiceServer::release(const QString &path)
{
    int sent = 0;
    for (qsizetype i = 0; i < m_held.size();) {
        // A copy, because removeAt below would leave a reference dangling.
        const HeldReply held = m_held.at(i);
        if (!path.isEmpty() && held.path != path) {
            ++i;
            continue;
        }
        m_held.removeAt(i);
        if (!held.socket)
            continue;
        *held.answered = true;
        send(held.socket, held.reply, held.path);
        held.done();
        ++sent;
    }
    for (qsizetype i = 0; i < m_heldPacedEnds.size();) {
        const auto &[heldPath, flag] = m_heldPacedEnds.at(i);
        if (!path.isEmpty() && heldPath != path) {
            ++i;
            continue;
        }
        if (const auto released = flag.lock()) {
            *released = true;
            ++sent;
        }
        m_heldPacedEnds.removeAt(i);
    }
    return sent;
}

// Only a weak reference is kept; pace's timer callback holds the strong one, so the flag expires
// once that callback is destroyed.
std::shared_ptr<bool> ServiceServer::holdPacedEnd(const QString &path)
{
    auto released = std::make_shared<bool>(false);
    m_heldPacedEnds.append({path, released});
    return released;
}

// Writes its own head and tops the socket buffer up to four 64 KiB chunks on each bytesWritten, so
// memory stays bounded whatever the size. Example: 200000 bytes go as 65536, 65536, 65536 and
// 3392.
void ServiceServer::stream(QTcpSocket *socket, qint64 bytes, const QString &path,
                           const std::shared_ptr<bool> &answered, const Done &done)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                  + QByteArray::number(bytes) + "\r\n\r\n");
    // Only as fast as the client reads: a client that keeps nothing never has it all.
    auto left = std::make_shared<qint64>(bytes);
    const QByteArray chunk(64 * 1024, 'x');
    auto pump = std::make_shared<QMetaObject::Connection>();
    const auto fill = [this, socket, path, left, chunk, answered, pump, done]() {
        while (*left > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
            const qint64 n = std::min<qint64>(*left, chunk.size());
            socket->write(chunk.constData(), n);
            countSent(path, n);
            *left -= n;
        }
        // Disconnecting the pump stops further fills, and the answered check keeps done to a
        // single call.
        if (*left == 0 && !*answered) {
            *answered = true;
            QObject::disconnect(*pump);
            done();
        }
    };
    *pump = connect(socket, &QTcpSocket::bytesWritten, this, fill);
    fill();
}

// Sends one body byte per tick. The timer is the socket's child, so it dies with a departing
// client, which leaves answered unset. An empty body finishes on the first tick.
void ServiceServer::trickle(QTcpSocket *socket, const ServiceReply &reply, int intervalMs, const QString &path,
                            const std::shared_ptr<bool> &answered, const Done &done)
{
    socket->write(head(reply));
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, path, body = reply.body, sent, answered, done]() {
        if (*sent < body.size()) {
            socket->write(body.constData() + (*sent)++, 1);
            countSent(path, 1);
        }
        if (*sent == body.size()) {
            *answered = true;
            timer->stop();
            timer->deleteLater();
            done();
        }
    });
    timer->start(intervalMs);
}

// Each tick computes the bytes due since the start as elapsed * rate / 1000 + 1 and writes the
// difference; the +1 puts a byte out from the first tick. Example: at 100 bytes per second, a tick
// at 350 ms finds 36 bytes due.
void ServiceServer::pace(QTcpSocket *socket, const ServiceReply &reply, const ControlRule &rule, const QString &path,
                         const std::shared_ptr<bool> &answered, const Done &done)
{
    socket->write(head(reply));
    // A tenth of a second's worth per tick, counted from the start, so timer
    // lateness on a busy machine does not slow the line below its rate.
    constexpr int kTickMs = 100;
    auto *timer = new QTimer(socket);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto sent = std::make_shared<qsizetype>(0);
    // A line that goes dark sends nothing for its while, then goes on at its pace.
    const qint64 darkAfter = rule.darkMs > 0 ? rule.darkAfterBytes : -1;
    auto darkSince = std::make_shared<qint64>(-1);
    const std::shared_ptr<bool> released = rule.hold ? holdPacedEnd(path) : nullptr;
    connect(timer, &QTimer::timeout, socket,
            [this, socket, timer, path, body = reply.body, sent, clock, rate = rule.bytesPerSecond, darkAfter,
             darkMs = rule.darkMs, darkSince, released, answered, done]() {
        qint64 now = clock->elapsed();
        // Dark starts on the first tick that finds exactly darkAfter bytes sent. Ticks return
        // until darkMs has passed, then darkMs is taken off the clock so the pace resumes rather
        // than bursting. Example: rate 1000, darkAfter 500, darkMs 2000: dark from the tick at 600
        // ms; the tick at 2600 reads 600 and sends 101 bytes.
        if (*sent == darkAfter && *darkSince < 0)
            *darkSince = now;
        if (*darkSince >= 0) {
            if (now - *darkSince < darkMs)
                return;
            now -= darkMs;
        }
        qint64 due = std::min<qint64>(body.size(), now * rate / 1000 + 1);
        // Before the dark starts, no more than darkAfter bytes go, so the count lands exactly on
        // it.
        if (*darkSince < 0 && darkAfter >= 0)
            due = std::min(due, darkAfter);
        // Held: everything but the last byte goes at pace; once released, the rest goes on the
        // next tick.
        if (released)
            due = *released ? body.size() : std::min<qint64>(due, body.size() - 1);
        if (due > *sent) {
            socket->write(body.constData() + *sent, due - *sent);
            countSent(path, due - *sent);
            *sent = due;
        }
        if (*sent == body.size()) {
            *answered = true;
            timer->stop();
            timer->deleteLater();
            done();
        }
    });
    timer->start(kTickMs);
}

// Written straight to the socket, outside the connection's answer queue, with an empty path so
// countSent records nothing.
void ServiceServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, ServiceReply::error(404, QStringLiteral("Not Found")), QString());
}

// Content-Length is always the full body size, even for cut answers. Example: status 201 with a
// 12-byte body gives "HTTP/1.1 201 Created" and "Content-Length: 12".
QByteArray ServiceServer::head(const ServiceReply &reply)
{
    return "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status)
           + "\r\nContent-Type: " + reply.contentType
           + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
           + (reply.contentRange.isEmpty() ? QByteArray() : "\r\nContent-Range: " + reply.contentRange)
           + (reply.retryAfterSeconds > 0 ? "\r\nRetry-After: " + QByteArray::number(reply.retryAfterSeconds) : QByteArray())
           + "\r\nConnection: keep-alive\r\n\r\n";
}

void ServiceServer::send(QTcpSocket *socket, const ServiceReply &reply, const QString &path)
{
    socket->write(head(reply) + reply.body);
    countSent(path, reply.body.size());
}

// A missing key reads as an undefined JSON value, whose toInteger is 0, so the first bytes start
// the count. Calls with an empty path are not counted.
void ServiceServer::countSent(const QString &path, qint64 bytes)
{
    if (path.isEmpty())
        return;
    m_bodyBytesSent.insert(path, m_bodyBytesSent.value(path).toInteger() + bytes);
}

#include "service_server.moc"
