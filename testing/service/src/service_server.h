#pragma once

#include "service_state.h"
#include "service_store.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;
class LobbyHub;

// One incoming call, as the areas see it.
struct ServiceCall
{
    QByteArray method;
    QString path;      // without the query
    QUrlQuery query;
    QStringList captures; // decoded "{}" segments of the route
    QByteArray rawBody;
    QJsonObject body;  // empty when the body is not a JSON object
    bool bodyIsObject = false;
    QString bearer;    // token from "Authorization: Bearer ...", or empty
    QString lang;      // "x-lang" header
    QByteArray range;  // "range" header, or empty
};

struct ServiceReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray contentRange; // "Content-Range" header, when set
    int retryAfterSeconds = 0; // "Retry-After" header, when above 0

    static ServiceReply json(int status, const QJsonObject &object);
    static ServiceReply error(int status, const QString &detail);
};

// One-shot behaviour for the next call of a path, set by tests.
struct ControlRule
{
    int status = 0;           // 0: answer normally
    QString detail;           // with status: the error's "detail"
    QByteArray rawBody;       // replaces the body when set
    bool malformed = false;   // answer with a body that is not JSON
    int delayMs = 0;          // answer late
    bool hang = false;        // never answer
    bool hold = false;        // answer when a test releases the path (with bytesPerSecond: its last byte)
    qint64 streamBytes = 0;   // answer 200 with this many bytes of body, sent as the client takes them
    int trickleMs = 0;        // the head at once, then the body one byte per this many ms
    int bytesPerSecond = 0;   // the head at once, then the body at this steady pace (a slow line)
    qint64 darkAfterBytes = 0; // with bytesPerSecond: the line goes dark once this many bytes went...
    int darkMs = 0;           // ...for this long
    qint64 cutAfterBytes = 0; // the connection closes once this many bytes of the body went
    int retryAfterSeconds = 0; // with status: a "Retry-After" header
    bool lasting = false;     // every later call of the path too, not only the next
};

// The stand-in service: a small router over QAbstractHttpServer, the state
// in memory, and controls that let tests bend the next answer of a path.
class ServiceServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<ServiceReply(ServiceCall &)>;

    explicit ServiceServer(QObject *parent = nullptr);
    ~ServiceServer() override;

    // Route pattern: literal segments and "{}" for one captured segment.
    void addRoute(const QByteArray &method, const QString &pattern, Handler handler);

    ServiceState &state() { return m_state; }
    // Keeps what players make in the database at path from now on, taking what it kept
    // before (see ServiceStore::open); false, with the reason in `error`, when it cannot.
    bool keepIn(const QString &path, QString *error);
    // Keeps the tunnel server's file of accounts and rooms (ServiceState::tunnelAccounts) up to
    // date: written now, and again before the answer to any call that changed it goes out.
    bool keepTunnelAccounts(const QString &path);
    LobbyHub &lobby() { return *m_lobby; }
    void addRule(const QString &path, const ControlRule &rule);
    void clearRules();

    // Every call seen, for tests to inspect.
    QJsonArray requestLog() const { return m_log; }
    void clearLog() { m_log = {}; }
    // Sends the held answers of a path (every path when empty); how many.
    int release(const QString &path);
    // Paths of the held, hung or streamed calls whose client left before the whole answer was sent.
    QJsonArray abandoned() const { return m_abandoned; }
    // Bytes of answer bodies written to the clients, by path.
    QJsonObject bodyBytesSent() const { return m_bodyBytesSent; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route
    {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };

    // Called once an answer is all written: the connection's next may begin.
    using Done = std::function<void()>;

    struct HeldReply
    {
        QString path;
        QPointer<QTcpSocket> socket;
        ServiceReply reply;
        std::shared_ptr<bool> answered;
        Done done;
    };

    ServiceReply dispatch(ServiceCall &call);
    bool writeTunnelAccounts();
    // Answers of one connection go out in the order its requests came: a
    // client may send the next before the last answer is through (Qt Quick's
    // image loader pipelines), and a slow answer must not interleave with it.
    static void inTurn(QTcpSocket *socket, std::function<void(const Done &)> answer);
    void send(QTcpSocket *socket, const ServiceReply &reply, const QString &path);
    void countSent(const QString &path, qint64 bytes);
    static QByteArray head(const ServiceReply &reply);
    void trickle(QTcpSocket *socket, const ServiceReply &reply, int intervalMs, const QString &path,
                 const std::shared_ptr<bool> &answered, const Done &done);
    void pace(QTcpSocket *socket, const ServiceReply &reply, const ControlRule &rule, const QString &path,
              const std::shared_ptr<bool> &answered, const Done &done);
    // A paced answer held at its last byte: released, the rest goes at once.
    std::shared_ptr<bool> holdPacedEnd(const QString &path);
    // Records the call as abandoned when its client leaves before `answered` is set.
    std::shared_ptr<bool> watchForDeparture(QTcpSocket *socket, const QString &path);
    void stream(QTcpSocket *socket, qint64 bytes, const QString &path, const std::shared_ptr<bool> &answered,
                const Done &done);

    ServiceState m_state;
    ServiceStore m_store;
    LobbyHub *m_lobby = nullptr; // child object
    QList<Route> m_routes;
    QHash<QString, QList<ControlRule>> m_rules;
    QJsonArray m_log;
    QList<HeldReply> m_held;
    QList<QPair<QString, std::weak_ptr<bool>>> m_heldPacedEnds;
    QJsonArray m_abandoned;
    QString m_tunnelAccountsPath;
    QByteArray m_tunnelAccountsWritten;
    QJsonObject m_bodyBytesSent;
};

// Areas register their routes; one file per area.
void registerAccountRoutes(ServiceServer &server);
void registerCatalogueRoutes(ServiceServer &server);
void registerVlanRoutes(ServiceServer &server);
void registerControlRoutes(ServiceServer &server);
void registerLobbyRoutes(ServiceServer &server);
void registerUpdateRoutes(ServiceServer &server);
void registerStaticRoutes(ServiceServer &server);
void registerCatalogueControls(ServiceServer &server);
