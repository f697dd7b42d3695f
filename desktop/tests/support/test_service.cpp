/*
 * Drives a separate test-service process for one test. start() launches the service program built
 * beside the tests on port 0 and reads the address it prints on standard output. Every later call
 * goes through callRaw(), which blocks on a local event loop until the HTTP reply finishes. The
 * /test/ control helpers (next, requests, reset, token expiry, user fields) are thin GET or POST
 * wrappers over call(). The destructor terminates, and if needed kills, a process that is still
 * running.
 */
#include "test_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

QString listeningAddress(QProcess &process)
{
    // Standard output can arrive in pieces, so bytes are gathered until a newline shows up. Each
    // wait is bounded at 20 s, and a timeout yields an empty address.
    QByteArray line;
    while (!line.contains('\n')) {
        if (!process.waitForReadyRead(20000))
            return {};
        line += process.readAllStandardOutput();
    }
    const QByteArray prefix = "listening on ";
    const qsizetype at = line.indexOf(prefix);
    return at < 0 ? QString() : QString::fromUtf8(line.mid(at + prefix.size()).trimmed());
}

TestService::TestService() = default;

TestService::~TestService()
{
    // A polite terminate comes first, then kill if the process has not ended within 5 s, so a
    // stuck service cannot outlive the test object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool TestService::start(const QStringList &arguments)
{
    m_process.setProgram(QStringLiteral(CORVANA_BIN_DIR "/corvana-test-service"));
    // Port 0 lets the service choose a free port, which is why the address has to be read back.
    // Caller arguments follow it.
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    // Forwarding stderr shows the service's errors in the test output, while stdout stays free for
    // the address line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    m_baseUrl = listeningAddress(m_process);
    return !m_baseUrl.isEmpty();
}

QJsonObject TestService::call(const QByteArray &method, const QString &path, const QJsonObject &body,
                              int *status, const QString &bearer)
{
    return QJsonDocument::fromJson(callRaw(method, path, body, status, bearer)).object();
}

QByteArray TestService::callRaw(const QByteArray &method, const QString &path, const QJsonObject &body,
                                int *status, const QString &bearer)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(10000);
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // Only the exact method name "GET" is sent as a GET; every other name becomes a POST carrying
    // the JSON body.
    QNetworkReply *reply = method == "GET"
                               ? m_network.get(request)
                               : m_network.post(request, QJsonDocument(body).toJson());
    // Blocks until the reply finishes. The 10 s transfer timeout bounds how long a silent service
    // can hold the test here.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A reply with no HTTP status, such as a failed connection, stores 0.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray raw = reply->readAll();
    reply->deleteLater();
    return raw;
}

void TestService::nextCall(const QString &path, const QJsonObject &rule)
{
    QJsonObject body = rule;
    body.insert(QStringLiteral("path"), path);
    call("POST", QStringLiteral("/test/next"), body);
}

QJsonArray TestService::requests()
{
    return call("GET", QStringLiteral("/test/requests")).value(QStringLiteral("items")).toArray();
}

QJsonArray TestService::requestsTo(const QString &pathPrefix)
{
    QJsonArray matching;
    for (const QJsonValue &entry : requests()) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        // Control calls under /test/ are dropped even when the prefix matches, so requestsTo("/")
        // lists only the program's own calls.
        if (path.startsWith(pathPrefix) && !path.startsWith(QLatin1String("/test/")))
            matching.append(entry);
    }
    return matching;
}

void TestService::reset()
{
    call("POST", QStringLiteral("/test/reset"));
}

void TestService::expireAccessTokens()
{
    call("POST", QStringLiteral("/test/expire-access"));
}

void TestService::revokeRefreshTokens()
{
    call("POST", QStringLiteral("/test/revoke-refresh"));
}

void TestService::setUser(const QJsonObject &fields)
{
    call("POST", QStringLiteral("/test/user"), fields);
}
