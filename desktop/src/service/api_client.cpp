/*
 * Connects the QML window to the game service. It owns a ServiceClient for HTTP and tokens, a
 * RoomSession built on that client and m_discord, and a DedicatedForward, and it re-emits their
 * signals as its own so the window deals with a single object. Requests go through
 * m_service.request with a method, a path, a JSON body, a reply handler and RequestOptions. A
 * successful sign-in stores the tokens, sets the username and saves the password through
 * CredentialStore. Avatar fetches are remembered with the sign-in generation they started under,
 * so a new sign-in can cancel those left over from an ended one.
 */
#include "service/api_client.h"

#include "service/list_bounds.h"
#include "service/service_texts.h"
#include "session/credential_store.h"
#include "platform/url_scheme_registry.h"
#include "shell/logger.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#ifndef CORVANA_API_BASE_URL
#define CORVANA_API_BASE_URL "https://api.corvana.net"
#endif

namespace {

void logLine(Logger::Level level, const char *category, const QString &message)
{
    Logger::instance().log(level, QString::fromLatin1(category), message);
}

// A missing or non-string value reads as an empty string.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The reply's "items", at most `bound` of them.
QJsonArray items(const QJsonObject &object, qsizetype bound, const char *what)
{
    // The list is cut to at most bound entries; the "api" tag and what name it for ListBounds.
    return ListBounds::firstEntries(object.value(QStringLiteral("items")).toArray(), bound, "api", what);
}

// A missing or non-numeric value reads as 0.
int number(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toInt();
}

QString encoded(const QString &pathPiece)
{
    return ServiceClient::encodePathPiece(pathPiece);
}

// Shared request options: kGuarded for account changes, kPlain for reads, and kSignIn for login
// and registration. kSignIn differs from kGuarded only in a fourth field set to true.
constexpr RequestOptions kGuarded{true, true, false};
constexpr RequestOptions kPlain{false, true, false};
constexpr RequestOptions kSignIn{true, true, false, true};

} // namespace

ApiClient::ApiClient(QObject *parent)
    : QObject(parent)
    , m_room(m_service, m_discord)
{
    // Every forward is connected here, before any request can be made, so no early signal is
    // missed.
    forwardSignals();
}

ApiClient::~ApiClient()
{
    // The forward is stopped so it does not go on after the client is gone.
    stopDedicatedUdpForward();
}

void ApiClient::forwardSignals()
{
    // Signals connect straight to signals, so QML handlers on this object hear the inner objects'
    // emits with their arguments unchanged.
    connect(&m_service, &ServiceClient::baseUrlChanged, this, &ApiClient::baseUrlChanged);
    connect(&m_service, &ServiceClient::langChanged, this, &ApiClient::langChanged);
    connect(&m_service, &ServiceClient::busyChanged, this, &ApiClient::busyChanged);
    connect(&m_service, &ServiceClient::loggedInChanged, this, &ApiClient::loggedInChanged);
    connect(&m_service, &ServiceClient::tokenRotated, this, &ApiClient::tokenRotated);
    connect(&m_service, &ServiceClient::refreshSuccess, this, &ApiClient::refreshSuccess);
    connect(&m_service, &ServiceClient::authRequired, this, &ApiClient::authRequired);
    connect(&m_service, &ServiceClient::requestError, this, &ApiClient::requestError);
    // Queued: a new sign-in's tokens are in place before a cancelled fetch is asked again.
    connect(&m_service, &ServiceClient::signInGenerationChanged, this,
            &ApiClient::cancelAvatarFetchesOfEndedSignIns, Qt::QueuedConnection);

    connect(&m_room, &RoomSession::connectedChanged, this, &ApiClient::connectedChanged);
    connect(&m_room, &RoomSession::tickChanged, this, &ApiClient::tickChanged);
    connect(&m_room, &RoomSession::vpnStatusChanged, this, &ApiClient::vpnStatusChanged);
    connect(&m_room, &RoomSession::vpnIpChanged, this, &ApiClient::vpnIpChanged);
    connect(&m_room, &RoomSession::vpnLastErrorChanged, this, &ApiClient::vpnLastErrorChanged);
    connect(&m_room, &RoomSession::joinSuccess, this, &ApiClient::joinSuccess);
    connect(&m_room, &RoomSession::createSuccess, this, &ApiClient::createSuccess);
    connect(&m_room, &RoomSession::disconnectSuccess, this, &ApiClient::disconnectSuccess);
    connect(&m_room, &RoomSession::usersUpdated, this, &ApiClient::usersUpdated);
    connect(&m_room, &RoomSession::vlanEvent, this, &ApiClient::vlanEvent);
    connect(&m_room, &RoomSession::userIpAssigned, this, &ApiClient::userIpAssigned);
    // Room and forward errors share requestError with the service's own, so the window reports
    // them all in one place.
    connect(&m_room, &RoomSession::requestError, this, &ApiClient::requestError);

    connect(&m_dedicatedForward, &DedicatedForward::started, this, &ApiClient::dedicatedUdpForwardStarted);
    connect(&m_dedicatedForward, &DedicatedForward::stopped, this, &ApiClient::dedicatedUdpForwardStopped);
    connect(&m_dedicatedForward, &DedicatedForward::error, this, &ApiClient::requestError);
}

QString ApiClient::defaultBaseUrl()
{
    // CORVANA_API_BASE_URL may be defined when building; otherwise the default defined above is
    // used.
    return QStringLiteral(CORVANA_API_BASE_URL);
}

void ApiClient::setBaseUrl(const QString &url)
{
    m_service.setBaseUrl(url);
}

void ApiClient::setLang(const QString &lang)
{
    // Anything but "fa" becomes "en", e.g. "de" or an empty string gives "en"; the forward and the
    // service always get the same value.
    const QString normalised = lang == QLatin1String("fa") ? QStringLiteral("fa") : QStringLiteral("en");
    m_dedicatedForward.setLang(normalised);
    m_service.setLang(normalised);
}

void ApiClient::setUsername(const QString &name)
{
    // An unchanged name emits nothing, so setting the same name again causes no redraw.
    if (name == m_username)
        return;
    m_username = name;
    // The room session keeps its own copy of the name, which is updated here.
    m_room.setUsername(name);
    emit usernameChanged();
}

void ApiClient::refresh(const QString &refreshToken)
{
    m_service.refresh(refreshToken);
}

void ApiClient::joinVlan(const QString &vlanId)
{
    m_room.joinVlan(vlanId);
}

void ApiClient::createVlan(qint64 gameId, int capacity, bool isPrivate)
{
    m_room.createVlan(gameId, capacity, isPrivate);
}

void ApiClient::disconnectVlan()
{
    m_room.disconnectVlan();
}

int ApiClient::startDedicatedUdpForward(const QString &remoteAddress, int remotePort)
{
    return m_dedicatedForward.start(remoteAddress, remotePort);
}

void ApiClient::stopDedicatedUdpForward()
{
    m_dedicatedForward.stop();
}


void ApiClient::login(const QString &username, const QString &password)
{
    // Only the name is logged; the password goes into the body and into the reply handler, so a
    // successful sign-in can save it.
    logLine(Logger::Info, "auth", QStringLiteral("login attempt: ") + username);
    const QJsonObject body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password}};
    m_service.request(QStringLiteral("POST"), QStringLiteral("/api/auth/login"), body,
                      [this, password](const QJsonObject &reply) { onLoginReply(reply, password, false); },
                      kSignIn);
}

void ApiClient::registerUser(const QString &email, const QString &username, const QString &password)
{
    logLine(Logger::Info, "auth", QStringLiteral("register attempt: ") + username);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("username"), username},
                           {QStringLiteral("password"), password}};
    m_service.request(QStringLiteral("POST"), QStringLiteral("/api/auth/register"), body,
                      [this, password](const QJsonObject &reply) { onLoginReply(reply, password, true); },
                      kSignIn);
}

void ApiClient::onLoginReply(const QJsonObject &reply, const QString &password, bool registering)
{
    // A success without tokens cannot sign anyone in; say so instead.
    if (reply.value(QStringLiteral("access_token")).toString().isEmpty()) {
        logLine(Logger::Error, "auth", QStringLiteral("sign-in reply without access token"));
        emit requestError(serviceText(ServiceText::InvalidResponse, m_service.lang()));
        return;
    }
    // Tokens go in first, so anything that reacts to loggedInChanged below already has them in
    // place.
    m_service.storeTokens(reply);
    setUsername(reply.value(QStringLiteral("username")).toString());
    emit loggedInChanged();
    // The password is saved under the name the service returned, not the one that was typed.
    CredentialStore::savePassword(m_username, password);
    logLine(Logger::Info, "auth",
            (registering ? QStringLiteral("register success: ") : QStringLiteral("login success: "))
                + m_username);
    // Only a login, not a registration, puts the presence into the lobby.
    if (registering) {
        emit registerSuccess(m_username);
    } else {
        m_discord.setInLobby();
        emit loginSuccess(m_username);
    }
}

void ApiClient::logout()
{
    logLine(Logger::Info, "auth", QStringLiteral("logout: ") + m_username);
    // The dedicated-server forward and the VLAN session end here.
    stopDedicatedUdpForward();
    QJsonObject notice;
    // With no refresh token, the notice stays empty and nothing is posted.
    if (!m_service.refreshToken().isEmpty())
        notice = QJsonObject{{QStringLiteral("refresh_token"), m_service.refreshToken()}};
    // When the room session does not take the notice while leaving and there is a token, it is
    // posted to the logout endpoint directly.
    if (!m_room.leaveForLogout(notice) && !notice.isEmpty())
        m_service.postJson(QStringLiteral("/api/auth/logout"), notice);
    m_discord.clearPresence();
    // Local state is cleared only after the notice has been built, since clearTokens empties the
    // refresh token read above.
    CredentialStore::removeCredentials();
    m_service.clearTokens();
    m_username.clear();
    m_room.setUsername(m_username);
    // isAdminChanged fires only when the flag was actually set.
    if (m_isAdmin) {
        m_isAdmin = false;
        emit isAdminChanged();
    }
    emit usernameChanged();
    emit loggedInChanged();
    emit logoutDone();
}

void ApiClient::fetchMe()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/auth/me"), {},
                      [this](const QJsonObject &reply) {
                          // The reply's "vip" flag drives isAdmin; a missing flag counts as false.
                          const bool vip = reply.value(QStringLiteral("vip")).toBool(false);
                          if (vip != m_isAdmin) {
                              m_isAdmin = vip;
                              emit isAdminChanged();
                          }
                          emit meReceived(text(reply, "username"), text(reply, "avatar_rotated_at"),
                                          text(reply, "username_changed_at"), vip);
                      },
                      kPlain);
}

void ApiClient::fetchMotd()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/auth/motd"), {},
                      [this](const QJsonObject &reply) { emit motdReceived(text(reply, "message")); }, kPlain);
}

void ApiClient::fetchAnnouncements()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/auth/announcements"), {},
                      [this](const QJsonObject &reply) {
                          emit announcementsReceived(items(reply, ListBounds::kAnnouncements, "announcements"));
                      },
                      kPlain);
}

void ApiClient::fetchGames()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/auth/games"), {},
                      [this](const QJsonObject &reply) {
                          emit gamesReceived(items(reply, ListBounds::kGames, "games"));
                      },
                      kPlain);
}

void ApiClient::fetchDedicatedGames()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/games/dedicated"), {},
                      [this](const QJsonObject &reply) {
                          // The whole raw reply is logged at debug level before it is cut to the
                          // bound.
                          logLine(Logger::Debug, "api",
                                  QStringLiteral("dedicated games raw: ")
                                      + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
                          emit dedicatedGamesReceived(items(reply, ListBounds::kGames, "dedicated games"));
                      },
                      kPlain);
}

void ApiClient::fetchDedicatedGameServers(const QString &gameId)
{
    // The id is encoded as a path piece, so it cannot add segments to the path.
    m_service.request(QStringLiteral("GET"),
                      QStringLiteral("/api/games/") + encoded(gameId) + QStringLiteral("/servers"), {},
                      [this, gameId](const QJsonObject &reply) {
                          // gameId goes with the list so the window can tell which game's servers
                          // arrived.
                          emit dedicatedGameServersReceived(
                              gameId, items(reply, ListBounds::kDedicatedServers, "dedicated servers"));
                      },
                      kPlain);
}

void ApiClient::fetchPublicVlans(int page, int pageSize, const QString &search)
{
    // Page and size always go into the query; search is appended, encoded, only when it is not
    // empty.
    QString path = QStringLiteral("/api/vlans/public?page=%1&page_size=%2").arg(page).arg(pageSize);
    if (!search.isEmpty())
        path += QStringLiteral("&search=") + encoded(search);
    m_service.request(QStringLiteral("GET"), path, {},
                      [this](const QJsonObject &reply) {
                          emit vlansReceived(items(reply, ListBounds::kRoomsOnAPage, "public rooms"),
                                             number(reply, "total"), number(reply, "page"),
                                             number(reply, "total_pages"));
                      },
                      kPlain);
}

void ApiClient::changePassword(const QString &oldPassword, const QString &newPassword)
{
    const QJsonObject body{{QStringLiteral("old_password"), oldPassword},
                           {QStringLiteral("new_password"), newPassword}};
    m_service.request(QStringLiteral("POST"), QStringLiteral("/api/auth/change-password"), body,
                      [this, newPassword](const QJsonObject &reply) {
                          // The tunnel takes only the password the service now holds.
                          CredentialStore::savePassword(m_username, newPassword);
                          emit passwordChanged(text(reply, "message"));
                      },
                      kGuarded);
}

void ApiClient::changeUsername(const QString &newUsername, const QString &password)
{
    const QJsonObject body{{QStringLiteral("new_username"), newUsername},
                           {QStringLiteral("password"), password}};
    m_service.request(QStringLiteral("POST"), QStringLiteral("/api/auth/change-username"), body,
                      [this, newUsername](const QJsonObject &) {
                          // m_username still holds the old name here; the change is only reported
                          // through usernameChangedRemote, and the reply body is not read.
                          logLine(Logger::Info, "auth",
                                  QStringLiteral("username changed: %1 -> %2").arg(m_username, newUsername));
                          emit usernameChangedRemote(newUsername);
                      },
                      kGuarded);
}

void ApiClient::fetchAvatar(const QString &username)
{
    if (username.isEmpty())
        return;
    // The fetch is recorded under the current sign-in generation; a second fetch for the same name
    // overwrites the entry.
    m_avatarFetches.insert(username, m_service.signInGeneration());
    m_service.request(QStringLiteral("GET"),
                      QStringLiteral("/api/users/") + encoded(username) + QStringLiteral("/avatar"), {},
                      [this, username](const QJsonObject &reply) {
                          m_avatarFetches.remove(username);
                          const QString url = text(reply, "url");
                          // A reply without a url counts as a failure, so the window is not left
                          // waiting.
                          if (url.isEmpty())
                              emit avatarFetchFailed(username);
                          else
                              emit avatarReceived(username, m_service.absoluteUrl(url), text(reply, "rotated_at"));
                      },
                      RequestOptions{false, true, true},
                      // Silent, but answered: the window asks for a name again
                      // only once its last fetch has ended one way or the other.
                      [this, username]() {
                          m_avatarFetches.remove(username);
                          emit avatarFetchFailed(username);
                      });
}

void ApiClient::cancelAvatarFetchesOfEndedSignIns()
{
    // Runs queued after the generation changes. Every fetch recorded under another generation is
    // dropped from the map and reported as cancelled.
    const quint64 current = m_service.signInGeneration();
    QStringList cancelled;
    for (auto it = m_avatarFetches.begin(); it != m_avatarFetches.end();) {
        if (it.value() == current) {
            ++it;
            continue;
        }
        // Names are collected during the loop and emitted only after it, so a listener that
        // fetches again cannot insert into the map while it is being walked.
        cancelled.append(it.key());
        it = m_avatarFetches.erase(it);
    }
    // A listener may fetch again at once, under the new sign-in.
    for (const QString &name : std::as_const(cancelled))
        emit avatarFetchCancelled(name);
}

void ApiClient::fetchPfpList()
{
    m_service.request(QStringLiteral("GET"), QStringLiteral("/api/pfp/list"), {},
                      [this](const QJsonObject &reply) {
                          emit pfpListReceived(items(reply, ListBounds::kPictures, "pictures"));
                      },
                      kPlain);
}

void ApiClient::setMyAvatar(qint64 imageId)
{
    // Own handling: a 429 carries the cool-down instead of an error.
    QNetworkReply *reply = m_service.postTimed(QStringLiteral("/api/users/me/avatar"),
                                               QJsonObject{{QStringLiteral("image_id"), imageId}},
                                               m_service.accessToken());
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, imageId, generation = m_service.signInGeneration()]() {
                // The reply is always freed later, even when its result is dropped.
                reply->deleteLater();
                // Signed out since: the picture was another sign-in's.
                if (generation == m_service.signInGeneration())
                    onAvatarChangeReply(reply, imageId);
            });
}

void ApiClient::onAvatarChangeReply(QNetworkReply *reply, qint64 imageId)
{
    const QByteArray raw = reply->readAll();
    // The size is checked before anything is parsed.
    if (ServiceClient::replyTooLarge(reply, raw)) {
        emit requestError(serviceText(ServiceText::ResponseTooLarge, m_service.lang()));
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(raw).object();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 429 is taken before the error check, since the reply reports an error for that status too.
    if (status == 429) {
        emit avatarChangeCooldown(number(object, "cooldown_seconds"));
        return;
    }
    // Any other failure shows the service's "detail" text, or the network layer's message when the
    // body has none.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        QString message = text(object, "detail");
        if (message.isEmpty())
            message = reply->errorString();
        emit requestError(message);
        return;
    }
    const QString url = m_service.absoluteUrl(text(object, "url"));
    emit avatarChangeSuccess(imageId, url);
    // The own avatar is also announced through avatarReceived, with an empty rotation time, so
    // views that list avatars by name update too.
    emit avatarReceived(m_username, url, QString());
}

void ApiClient::copyToClipboard(const QString &value)
{
    // Without a GUI application there is no clipboard to reach.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(value, QClipboard::Clipboard);
}

void ApiClient::setUrlSchemeRegistry(std::unique_ptr<UrlSchemeRegistry> registry)
{
    // Takes ownership. Without a registry, openExternalLink skips the handler check and relies on
    // the desktop alone.
    m_urlSchemes = std::move(registry);
}

bool ApiClient::openExternalLink(const QString &link)
{
    const QUrl url(link);
    const QString scheme = url.scheme();
    // Some desktops' openers report success before looking for a program, so
    // a link nothing opens would vanish without a word: ask first.
    if (scheme.isEmpty() || (m_urlSchemes && !m_urlSchemes->hasHandler(scheme))) {
        logLine(Logger::Warn, "link", QStringLiteral("no program opens %1 links: %2").arg(scheme, link));
        return false;
    }
    // Even when a handler exists, the desktop may still refuse to open the link; that is logged
    // and reported as false.
    if (!QDesktopServices::openUrl(url)) {
        logLine(Logger::Warn, "link", QStringLiteral("the desktop could not open ") + link);
        return false;
    }
    logLine(Logger::Info, "link", QStringLiteral("opened ") + link);
    return true;
}

void ApiClient::setDiscordEnabled(bool enabled)
{
    // The presence is switched first and the change is logged afterwards.
    m_discord.setEnabled(enabled);
    logLine(Logger::Info, "discord", enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
}

bool ApiClient::discordEnabled() const
{
    return m_discord.enabled();
}
