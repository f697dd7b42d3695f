// Lobby WebSocket: member list on sign-in, joins and leaves, pong with the
// member list, token refresh answers; plus the controls tests use on it.
#include "lobby_hub.h"

#include "service_server.h"
#include "service_text.h"

#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <memory>

namespace {

// Every frame the hub sends is one-line JSON made here.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A lobby socket path is this prefix followed by the percent-encoded room id.
const QString kLobbyPrefix = QStringLiteral("/api/ws/");

} // namespace

LobbyHub::LobbyHub(ServiceServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    // Every WebSocket the server accepts is handed to onNewConnection.
    connect(&m_server, &QAbstractHttpServer::newWebSocketConnection, this, &LobbyHub::onNewConnection);
}

// The hub is disconnected from each socket before deleting it, so signals sent while the socket is
// destroyed do not reach onGone. The hub deletes the sockets because onNewConnection takes them
// out of any parent.
LobbyHub::~LobbyHub()
{
    for (const Client &client : std::as_const(m_clients)) {
        client.socket->disconnect(this);
        delete client.socket;
    }
}

// The pointer stays valid only until m_clients is next appended to or removed from. For that
// reason the handlers look a client up again on each signal instead of keeping a pointer.
LobbyHub::Client *LobbyHub::find(QWebSocket *socket)
{
    for (Client &client : m_clients)
        if (client.socket == socket)
            return &client;
    return nullptr;
}

// Each member is listed with the address the room gives it, and is_admin is taken from the vip
// flag of the account found under the lowercased name. A member with no account gets the vip of a
// default-constructed Account.
QJsonArray lobbyUsers(const ServiceState &state, const Vlan &vlan)
{
    QJsonArray users;
    for (const QString &member : vlan.members)
        users.append(QJsonObject{{QStringLiteral("username"), member},
                                 {QStringLiteral("assigned_ip"), vlan.addressOf(member)},
                                 {QStringLiteral("is_admin"), state.accounts.value(member.toLower()).vip}});
    return users;
}

QJsonObject LobbyHub::usersMessage(const QString &type, const QString &vlanId) const
{
    QJsonArray users;
    // An unknown room gives an empty list and "players" 0 rather than an error.
    if (const Vlan *vlan = m_server.state().findVlan(vlanId))
        users = lobbyUsers(m_server.state(), *vlan);
    return {{QStringLiteral("type"), type},
            {QStringLiteral("users"), users},
            {QStringLiteral("players"), users.size()}};
}

void LobbyHub::onNewConnection()
{
    // One signal may cover several sockets, so the queue is drained.
    while (m_server.hasPendingWebSocketConnections()) {
        // release() takes the socket out of the unique_ptr, and setParent(nullptr) leaves the
        // hub's list as its only owner.
        QWebSocket *socket = m_server.nextPendingWebSocketConnection().release();
        socket->setParent(nullptr);
        // The path is kept encoded so that "%2F" stays inside the id while a literal "/" is
        // refused below. For example, "/api/ws/room%201" gives encodedId "room%201" and vlanId
        // "room 1".
        const QString path = socket->requestUrl().path(QUrl::FullyEncoded);
        const QString encodedId = path.startsWith(kLobbyPrefix) ? path.mid(kLobbyPrefix.size()) : QString();
        const QString vlanId = QUrl::fromPercentEncoding(encodedId.toUtf8());
        // Every opening is logged, including those refused right after.
        m_opened.append(QJsonObject{
            {QStringLiteral("path"), path},
            {QStringLiteral("vlan_id"), vlanId},
            {QStringLiteral("authorization"),
             QString::fromUtf8(socket->request().rawHeader("Authorization"))},
            {QStringLiteral("x_lang"), QString::fromUtf8(socket->request().rawHeader("x-lang"))}});
        // The client is listed before the room check, so a refused socket still passes through
        // onGone and appears in the closed log.
        m_clients.append(Client{socket, vlanId, QString(), false, 0});
        // The byte count looks the client up by socket each time, because entries in m_clients
        // move as others are removed.
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 bytes) {
            if (Client *client = find(socket))
                client->sentBytes += bytes;
        });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onMessage(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { onGone(socket); });
        // An empty id, an id with "/" or an unknown room closes the socket with code 4004.
        if (encodedId.isEmpty() || encodedId.contains(QLatin1Char('/'))
            || !m_server.state().findVlan(vlanId))
            socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("unknown VLAN"));
    }
}

// The client is removed before the socket is deleted. deleteLater is used because this runs from
// the socket's own disconnected signal.
void LobbyHub::onGone(QWebSocket *socket)
{
    for (qsizetype i = 0; i < m_clients.size(); ++i) {
        if (m_clients.at(i).socket == socket) {
            m_closed.append(QJsonObject{{QStringLiteral("vlan_id"), m_clients.at(i).vlanId},
                                        {QStringLiteral("sent_bytes"), m_clients.at(i).sentBytes}});
            m_clients.removeAt(i);
            break;
        }
    }
    socket->disconnect(this);
    socket->deleteLater();
}

void LobbyHub::onMessage(QWebSocket *socket, const QString &text)
{
    Client *client = find(socket);
    if (!client)
        return;
    // Every frame is logged before parsing, including frames from clients that are not signed in
    // and text that is not JSON. Such text parses to an empty object, whose empty type matches no
    // branch.
    m_frames.append(QJsonObject{{QStringLiteral("vlan_id"), client->vlanId},
                                {QStringLiteral("text"), text}});
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString token = message.value(QStringLiteral("token")).toString();
    ServiceState &state = m_server.state();

    if (type == QLatin1String("auth")) {
        // Every auth frame is counted, whatever its outcome.
        ++m_signIns;
        // A rejection without after_users answers token_error before the token is looked at and
        // leaves the client signed out.
        if (m_rejectSignIns && !m_rejectAfterUsers) {
            socket->sendTextMessage(compact({{QStringLiteral("type"), QStringLiteral("token_error")}}));
            return;
        }
        Account *account = state.accountForAccess(token);
        if (!account) {
            // A token that names no account closes with 4001 and uses up no refusal.
            socket->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("unauthorized"));
            return;
        }
        // Each refusal aborts one valid sign-in. For example, after dropAll(2) the next two valid
        // sign-ins are cut and the third goes through.
        if (m_refuse > 0) {
            --m_refuse;
            socket->abort();
            return;
        }
        client->signedIn = true;
        client->username = account->username;
        // In silent mode the client counts as signed in but gets no member list, and the others
        // get no user_connected.
        if (m_silent)
            return;
        socket->sendTextMessage(compact(usersMessage(QStringLiteral("users"), client->vlanId)));
        // The timer uses the socket as its context, so it never fires after the socket is gone.
        if (m_cutAfterUsersMs > 0)
            QTimer::singleShot(m_cutAfterUsersMs, socket, [socket] { socket->abort(); });
        // A rejection with after_users comes after the member list, and the join is then not
        // announced to others.
        if (m_rejectSignIns) {
            socket->sendTextMessage(compact({{QStringLiteral("type"), QStringLiteral("token_error")}}));
            return;
        }
        // Clients are skipped by username, so the joiner's other sockets in the same room do not
        // get the message either.
        broadcast(client->vlanId,
                  {{QStringLiteral("type"), QStringLiteral("user_connected")},
                   {QStringLiteral("username"), client->username}},
                  client->username);
    } else if (type == QLatin1String("ping")) {
        // A pong carries the full member list, but only for signed-in clients when the hub is not
        // silent.
        if (client->signedIn && !m_silent)
            socket->sendTextMessage(compact(usersMessage(QStringLiteral("pong"), client->vlanId)));
    } else if (type == QLatin1String("refresh_token")) {
        if (m_silent)
            return;
        // A refresh_token frame is answered even from a client that is not signed in; "ok" needs
        // both that rejection is off and a valid access token.
        const bool ok = !m_rejectTokens && state.accountForAccess(token);
        socket->sendTextMessage(compact(
            {{QStringLiteral("type"), ok ? QStringLiteral("token_ok") : QStringLiteral("token_error")}}));
    }
}

void LobbyHub::broadcast(const QString &vlanId, const QJsonObject &message, const QString &except)
{
    const QString text = compact(message);
    // Only signed-in clients in that room receive the message, and clients whose username equals
    // `except` are skipped.
    for (const Client &client : std::as_const(m_clients))
        if (client.signedIn && client.vlanId == vlanId && client.username != except)
            client.socket->sendTextMessage(text);
}

// The order sent is one user_connected per name, then one full member list, then one
// user_ip_assigned per name. For an unknown room the address is empty.
void LobbyHub::announceJoin(const QString &vlanId, const QStringList &names)
{
    for (const QString &name : names)
        broadcast(vlanId, {{QStringLiteral("type"), QStringLiteral("user_connected")},
                           {QStringLiteral("username"), name}});
    broadcast(vlanId, usersMessage(QStringLiteral("users"), vlanId));
    const Vlan *vlan = m_server.state().findVlan(vlanId);
    for (const QString &name : names)
        broadcast(vlanId, {{QStringLiteral("type"), QStringLiteral("user_ip_assigned")},
                           {QStringLiteral("username"), name},
                           {QStringLiteral("assigned_ip"), vlan ? vlan->addressOf(name) : QString()}});
}

void LobbyHub::announceLeave(const QString &vlanId, const QStringList &names)
{
    // One user_disconnected per name, followed by the updated member list.
    for (const QString &name : names)
        broadcast(vlanId, {{QStringLiteral("type"), QStringLiteral("user_disconnected")},
                           {QStringLiteral("username"), name}});
    broadcast(vlanId, usersMessage(QStringLiteral("users"), vlanId));
}

void LobbyHub::sendRaw(const QString &vlanId, const QString &text, qint64 frameBytes)
{
    // An empty vlanId reaches every client, whether signed in or not.
    for (const Client &client : std::as_const(m_clients)) {
        if (!vlanId.isEmpty() && client.vlanId != vlanId)
            continue;
        const quint64 usual = client.socket->outgoingFrameSize();
        // A positive frameBytes splits the text into frames of that size; for example, 10 bytes at
        // 4 go out as frames of 4, 4 and 2. The usual size is restored after each send.
        if (frameBytes > 0)
            client.socket->setOutgoingFrameSize(quint64(frameBytes));
        client.socket->sendTextMessage(text);
        client.socket->setOutgoingFrameSize(usual);
    }
}

void LobbyHub::dropAll(int refuse)
{
    // The refusal count is set before the drop, so it applies to the sign-ins that follow.
    m_refuse = refuse;
    // The list is copied because an abort can reach onGone, which removes entries from m_clients
    // while the loop is still running.
    const QList<Client> clients = m_clients;
    for (const Client &client : clients)
        client.socket->abort();
}

// Open connections are listed as they are now, next to the logs of openings, closings and frames
// kept since the last reset.
QJsonObject LobbyHub::status() const
{
    QJsonArray open;
    for (const Client &client : m_clients)
        open.append(QJsonObject{{QStringLiteral("vlan_id"), client.vlanId},
                                {QStringLiteral("username"), client.username},
                                {QStringLiteral("signed_in"), client.signedIn}});
    return {{QStringLiteral("opened"), m_opened},
            {QStringLiteral("open"), open},
            {QStringLiteral("closed"), m_closed},
            {QStringLiteral("sign_ins"), m_signIns},
            {QStringLiteral("frames"), m_frames}};
}

// The logs and every switch are cleared, but the connections that are open stay open.
void LobbyHub::reset()
{
    m_opened = {};
    m_closed = {};
    m_frames = {};
    m_signIns = 0;
    m_silent = false;
    m_rejectTokens = false;
    m_rejectSignIns = false;
    m_rejectAfterUsers = false;
    m_refuse = 0;
    m_cutAfterUsersMs = 0;
}

void registerLobbyRoutes(ServiceServer &server)
{
    LobbyHub &hub = server.lobby();

    // {"vlan_id"?, "message": {...}} or {"vlan_id"?, "raw": "text", "repeat"?: n, "frame_bytes"?: n}
    server.addRoute("POST", QStringLiteral("/test/lobby/send"), [&hub](ServiceCall &call) {
        const QString vlanId = bodyText(call, "vlan_id");
        // A "message" object is sent as compact JSON. Otherwise "raw" is repeated at least once
        // and sent with the given frame size.
        if (call.body.value(QStringLiteral("message")).isObject())
            hub.sendRaw(vlanId, compact(call.body.value(QStringLiteral("message")).toObject()));
        else
            hub.sendRaw(vlanId, bodyText(call, "raw").repeated(qMax(1, call.body.value(QStringLiteral("repeat")).toInt(1))),
                        call.body.value(QStringLiteral("frame_bytes")).toInteger());
        return ServiceReply::json(200, {});
    });
    // {"refuse": n}: the next n sign-ins are cut off too.
    server.addRoute("POST", QStringLiteral("/test/lobby/drop"), [&hub](ServiceCall &call) {
        // A refuse of 0 only cuts the open connections.
        hub.dropAll(call.body.value(QStringLiteral("refuse")).toInt());
        return ServiceReply::json(200, {});
    });
    // {"cut_after_ms": n}: each connection from now on is cut n ms after its member list.
    server.addRoute("POST", QStringLiteral("/test/lobby/flaky"), [&hub](ServiceCall &call) {
        hub.setCutAfterUsers(call.body.value(QStringLiteral("cut_after_ms")).toInt());
        return ServiceReply::json(200, {});
    });
    server.addRoute("POST", QStringLiteral("/test/lobby/silent"), [&hub](ServiceCall &call) {
        // A missing "on" counts as true, so an empty body turns the mode on.
        hub.setSilent(call.body.value(QStringLiteral("on")).toBool(true));
        return ServiceReply::json(200, {});
    });
    server.addRoute("POST", QStringLiteral("/test/lobby/reject-token"), [&hub](ServiceCall &call) {
        hub.setRejectTokens(call.body.value(QStringLiteral("on")).toBool(true));
        return ServiceReply::json(200, {});
    });
    server.addRoute("POST", QStringLiteral("/test/lobby/reject-sign-in"), [&hub](ServiceCall &call) {
        // A missing after_users counts as false, which makes the rejection come before the member
        // list.
        hub.setRejectSignIns(call.body.value(QStringLiteral("on")).toBool(true),
                             call.body.value(QStringLiteral("after_users")).toBool());
        return ServiceReply::json(200, {});
    });
    server.addRoute("GET", QStringLiteral("/test/lobby"), [&hub](ServiceCall &) {
        return ServiceReply::json(200, hub.status());
    });
    server.addRoute("POST", QStringLiteral("/test/lobby/reset"), [&hub](ServiceCall &) {
        hub.reset();
        return ServiceReply::json(200, {});
    });

    // A room with any id and members: {"id", "members": [names], "name"?, "capacity"?}
    ServiceState &state = server.state();
    server.addRoute("POST", QStringLiteral("/test/room"), [&state](ServiceCall &call) {
        const QString id = bodyText(call, "id");
        if (id.isEmpty())
            return ServiceReply::error(400, QStringLiteral("id required"));
        // An existing room is overwritten field by field, members included. A new room is appended
        // and then reached through last().
        Vlan *vlan = state.findVlan(id);
        if (!vlan) {
            state.vlans.append(Vlan{});
            vlan = &state.vlans.last();
        }
        vlan->id = id;
        // The defaults are name = id, owner "host0" and capacity 8.
        vlan->name = call.body.value(QStringLiteral("name")).toString(id);
        vlan->owner = call.body.value(QStringLiteral("owner")).toString(QStringLiteral("host0"));
        vlan->capacity = call.body.value(QStringLiteral("capacity")).toInt(8);
        vlan->isPrivate = true; // kept out of the public list
        QStringList members;
        // A member that is not a string becomes an empty string.
        for (const QJsonValue &member : call.body.value(QStringLiteral("members")).toArray())
            members.append(member.toString());
        // Clients in the room are not told of these members; add-member and remove-member do
        // announce.
        vlan->setMembers(members);
        state.changedRooms.insert(id);
        return ServiceReply::json(200, {});
    });

    // Members who come and go while clients watch the room, as other players
    // would: {"vlan_id", "username"} or {"vlan_id", "usernames": [...]}.
    // Joining ignores the capacity, so tests can fill a room past it.
    const auto names = [](const ServiceCall &call) {
        // Both fields are combined and empty names are dropped. A duplicate is harmless, because
        // the membership check below skips it the second time.
        QStringList list;
        for (const QJsonValue &name : call.body.value(QStringLiteral("usernames")).toArray())
            list.append(name.toString());
        if (!bodyText(call, "username").isEmpty())
            list.append(bodyText(call, "username"));
        list.removeAll(QString());
        return list;
    };
    // One handler is built per direction. Each captures the state, the hub and the name reader.
    const auto memberControl = [&state, &hub, names](bool joining) {
        return [&state, &hub, names, joining](ServiceCall &call) {
            Vlan *vlan = state.findVlan(bodyText(call, "vlan_id"));
            if (!vlan)
                return ServiceReply::error(404, QStringLiteral("no such room"));
            QStringList changed;
            for (const QString &name : names(call)) {
                // A name already in the wanted state is skipped, such as joining an existing
                // member or removing a non-member.
                if (vlan->members.contains(name) == joining)
                    continue;
                if (joining)
                    vlan->addMember(name);
                else
                    vlan->removeMember(name);
                changed.append(name);
            }
            // Clients hear only of real changes. If nothing changed, nothing is sent and only the
            // player count comes back.
            if (!changed.isEmpty())
                joining ? hub.announceJoin(vlan->id, changed) : hub.announceLeave(vlan->id, changed);
            return ServiceReply::json(200, {{QStringLiteral("players"), int(vlan->members.size())}});
        };
    };
    server.addRoute("POST", QStringLiteral("/test/lobby/add-member"), memberControl(true));
    server.addRoute("POST", QStringLiteral("/test/lobby/remove-member"), memberControl(false));
    // The room's members as the service holds them.
    server.addRoute("GET", QStringLiteral("/test/room/{}"), [&state](ServiceCall &call) {
        // The members are returned as stored, in their stored order and case.
        const Vlan *vlan = state.findVlan(call.captures.at(0));
        if (!vlan)
            return ServiceReply::error(404, QStringLiteral("no such room"));
        return ServiceReply::json(200, {{QStringLiteral("members"), QJsonArray::fromStringList(vlan->members)}});
    });
}
