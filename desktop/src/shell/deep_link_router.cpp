#include "shell/deep_link_router.h"

#include "shell/deep_link.h"
#include "shell/logger.h"

#include <QMetaMethod>
#include <QVariant>

#include <utility>

namespace {

void logLine(Logger::Level level, const QString &message)
{
    Logger::instance().log(level, QStringLiteral("deeplink"), message);
}

// Connects the client's signal, when it has one of that signature, to a slot of the router.
void follow(QObject *api, const char *signal, QObject *router, const char *slot)
{
    const QMetaObject *meta = api->metaObject();
    const int index = meta->indexOfSignal(signal);
    if (index < 0)
        return;
    const QMetaObject *own = router->metaObject();
    QObject::connect(api, meta->method(index), router, own->method(own->indexOfSlot(slot)));
}

} // namespace

DeepLinkRouter::DeepLinkRouter(QObject *api, QObject *parent) : QObject(parent), m_api(api)
{
    if (!api)
        return;
    // Made after a sign-in (never at start), it has nothing to wait for.
    m_signedIn = api->property("loggedIn").toBool();
    follow(api, "loginSuccess(QString)", this, "onSignedIn()");
    follow(api, "refreshSuccess()", this, "onSignedIn()");
    follow(api, "authRequired()", this, "onSignInLost()");
    follow(api, "logoutDone()", this, "onSignedOut()");
}

void DeepLinkRouter::handleInstanceMessage(const QString &message)
{
    if (message == QLatin1String(DeepLink::kShowMessage)) {
        emit showWindowRequested();
        return;
    }
    if (!message.startsWith(QLatin1String(DeepLink::kSchemePrefix)))
        return;
    const QString id = DeepLink::joinId(message);
    if (id.isEmpty())
        return;
    emit showWindowRequested();
    logLine(Logger::Info, QStringLiteral("join request: ") + id);
    joinWhenSignedIn(id, true);
}

void DeepLinkRouter::onStartupJoin(const QString &id)
{
    logLine(Logger::Info, QStringLiteral("startup join: ") + id);
    joinWhenSignedIn(id, false);
}

void DeepLinkRouter::onDiscordJoin(const QString &id)
{
    joinWhenSignedIn(id, true);
}

void DeepLinkRouter::joinWhenSignedIn(const QString &id, bool leaveFirst)
{
    if (!m_signedIn) {
        // Sent now it would be refused, and the link lost, while the sign-in
        // (saved or typed) may follow in a moment.
        logLine(Logger::Info, QStringLiteral("join of %1 waits for the sign-in").arg(id));
        m_keptId = id;
        return;
    }
    if (leaveFirst)
        leaveIfConnected();
    join(id);
}

void DeepLinkRouter::onSignedIn()
{
    m_signedIn = true;
    const QString id = std::exchange(m_keptId, QString());
    if (id.isEmpty())
        return;
    logLine(Logger::Info, QStringLiteral("signed in: joining ") + id);
    join(id);
}

void DeepLinkRouter::onSignInLost()
{
    // The player is asked to sign in again; a link kept or arriving meanwhile waits for that.
    m_signedIn = false;
}

void DeepLinkRouter::onSignedOut()
{
    m_signedIn = false;
    if (!std::exchange(m_keptId, QString()).isEmpty())
        logLine(Logger::Info, QStringLiteral("signed out: the waiting join is dropped"));
}

void DeepLinkRouter::leaveIfConnected()
{
    if (m_api && m_api->property("connected").toBool())
        QMetaObject::invokeMethod(m_api, "disconnectVlan", Qt::DirectConnection);
}

void DeepLinkRouter::join(const QString &id)
{
    if (!m_api)
        return;
    if (!QMetaObject::invokeMethod(m_api, "joinVlan", Qt::DirectConnection, Q_ARG(QString, id))) {
        logLine(Logger::Warn, QStringLiteral("cannot join ") + id + QStringLiteral(": joining is not available"));
    }
}
