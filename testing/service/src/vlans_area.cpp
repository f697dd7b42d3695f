// VLANs: the seeded public rooms, create, join and the disconnect notice.
#include "lobby_hub.h"
#include "service_server.h"
#include "service_text.h"

#include <QJsonArray>

namespace {

// Builds the JSON body shared by the create and join replies. "players" is the length of the same
// users array, so the two fields always agree, and "server_address" is the state's tunnelServer,
// which is the same for every room.
QJsonObject vlanReply(const ServiceState &state, const Vlan &vlan)
{
    const QJsonArray users = lobbyUsers(state, vlan);
    return {{QStringLiteral("vlan_id"), vlan.id},
            {QStringLiteral("name"), vlan.name},
            {QStringLiteral("owner_username"), vlan.owner},
            {QStringLiteral("capacity"), vlan.capacity},
            {QStringLiteral("is_private"), vlan.isPrivate},
            {QStringLiteral("server_address"), state.tunnelServer},
            {QStringLiteral("users"), users},
            {QStringLiteral("players"), int(users.size())}};
}

// Scans state.games in order and returns the "game_name" of the first entry whose "id" equals
// gameId. It returns an empty string when none matches, and the create route answers that case
// with 404.
QString gameName(const ServiceState &state, int gameId)
{
    for (const QJsonValue &entry : state.games)
        if (entry.toObject().value(QStringLiteral("id")).toInt() == gameId)
            return entry.toObject().value(QStringLiteral("game_name")).toString();
    return {};
}

// The service names a room after its owner and game: "Sam (Dota 2)".
QString roomName(const QString &owner, const QString &game)
{
    return owner + QStringLiteral(" (") + game + QLatin1Char(')');
}

// Public rooms enough for several pages of the list, a few of them full.
// The first five keep small, open rooms with 0 to 4 guests.
void seedPublicRooms(ServiceState &state)
{
    const QStringList owners{
        QStringLiteral("Sam"),   QStringLiteral("Nadia"),  QStringLiteral("Kaveh"), QStringLiteral("Leila"),
        QStringLiteral("Arash"), QStringLiteral("مهسا"),   QStringLiteral("Omid"),  QStringLiteral("Sara"),
        QStringLiteral("Reza"),  QStringLiteral("Dariush"), QStringLiteral("نیما"), QStringLiteral("Elham"),
        QStringLiteral("Farid"), QStringLiteral("Yasmin"), QStringLiteral("Babak")};
    // Rooms from the sixth on take their capacity from this list by i % 10, so i = 12 gets 8 and i
    // = 17 gets 20.
    const int capacities[] = {4, 6, 8, 10, 12, 16, 2, 20, 32, 50};
    // Seeds 45 rooms. For i below 5 the capacity is 8 and there are i guests. From i = 7 on, every
    // multiple of 7 is full: i = 7 gets capacity 20 and 20 guests. Other rooms get (i * 7) %
    // capacity guests, which always stays below capacity: i = 12 gets 84 % 8 = 4 of 8.
    for (int i = 0; i < 45; ++i) {
        Vlan vlan;
        vlan.id = state.newRoomId();
        vlan.owner = owners.at(i % owners.size());
        // Game ids cycle from 1 to 10. If a game id has no entry, gameName returns empty and the
        // room name ends in an empty pair of brackets.
        vlan.gameId = i % 10 + 1;
        vlan.name = roomName(vlan.owner, gameName(state, vlan.gameId));
        vlan.capacity = i < 5 ? 8 : capacities[i % 10];
        const int guests = i < 5 ? i : (i % 7 == 0 ? vlan.capacity : (i * 7) % vlan.capacity);
        vlan.guests = guests;
        vlan.addGuests();
        state.vlans.append(vlan);
    }
}
// Shared by the join and disconnect routes, so both answer an unknown room id with the same
// localized 404.
ServiceReply vlanNotFound(const ServiceCall &call)
{
    return ServiceReply::error(404, localizedDetail(call, "VLAN not found", "شبکه پیدا نشد"));
}

} // namespace

// Seeding runs once, as the routes are registered and before any of them can be called.
// Registering twice would seed a further 45 rooms.
void registerVlanRoutes(ServiceServer &server)
{
    ServiceState &state = server.state();
    seedPublicRooms(state);

    server.addRoute("POST", QStringLiteral("/api/vlans/create"), authed(state, [&state](ServiceCall &call, Account &account) {
        const QJsonValue gameId = call.body.value(QStringLiteral("game_id"));
        const QJsonValue capacity = call.body.value(QStringLiteral("capacity"));
        // Only JSON numbers pass, so a string such as "4" for either field gets the validation
        // error.
        if (!gameId.isDouble() || !capacity.isDouble())
            return validationError({QStringLiteral("game_id"), QStringLiteral("capacity")});
        // The range is inclusive: 2 and 64 are accepted, while 1 or 65 gets a 400.
        if (capacity.toInt() < 2 || capacity.toInt() > 64)
            return ServiceReply::error(400, localizedDetail(call, "Capacity must be between 2 and 64",
                                                            "ظرفیت باید بین ۲ تا ۶۴ باشد"));
        // The game is looked up only after capacity is checked, so a bad capacity reports 400 even
        // when the game is also unknown.
        const QString game = gameName(state, gameId.toInt());
        if (game.isEmpty())
            return ServiceReply::error(404, localizedDetail(call, "Game not found", "بازی پیدا نشد"));
        Vlan vlan;
        vlan.id = state.newRoomId();
        vlan.name = roomName(account.username, game);
        vlan.gameId = gameId.toInt();
        vlan.capacity = capacity.toInt();
        // A missing or non-boolean "is_private" reads as false, so the room is public.
        vlan.isPrivate = call.body.value(QStringLiteral("is_private")).toBool();
        vlan.owner = account.username;
        vlan.addMember(account.username);
        state.vlans.append(vlan);
        // Only rooms created here are added to changedRooms; seeded rooms are not.
        state.changedRooms.insert(vlan.id);
        return ServiceReply::json(201, vlanReply(state, vlan));
    }));

    server.addRoute("POST", QStringLiteral("/api/vlans/{}/join"), authed(state, [&server, &state](ServiceCall &call, Account &account) {
        Vlan *vlan = state.findVlan(call.captures.at(0));
        if (!vlan)
            return vlanNotFound(call);
        // A user who is already a member skips the capacity check and the notice, and gets the
        // room back with 200. Repeating a join therefore changes nothing.
        if (!vlan->members.contains(account.username)) {
            // Staff may join a full room, as the list's Join button allows them to.
            if (vlan->members.size() >= vlan->capacity && !account.vip)
                return ServiceReply::error(409, localizedDetail(call, "VLAN is full", "ظرفیت شبکه پر است"));
            vlan->addMember(account.username);
            server.lobby().broadcast(vlan->id, {{QStringLiteral("type"), QStringLiteral("user_connected")},
                                                {QStringLiteral("username"), account.username}},
                                     account.username);
        }
        return ServiceReply::json(200, vlanReply(state, *vlan));
    }));

    server.addRoute("POST", QStringLiteral("/api/vlans/{}/disconnect"), authed(state, [&server, &state](ServiceCall &call, Account &account) {
        Vlan *vlan = state.findVlan(call.captures.at(0));
        if (!vlan)
            return vlanNotFound(call);
        // The notice is sent only if the user really was a member. The reply is 200 "Disconnected"
        // either way, and the room stays in state.vlans even when it empties.
        if (vlan->removeMember(account.username))
            server.lobby().broadcast(vlan->id, {{QStringLiteral("type"), QStringLiteral("user_disconnected")},
                                                {QStringLiteral("username"), account.username}},
                                     account.username);
        return ServiceReply::json(200, {{QStringLiteral("message"), QStringLiteral("Disconnected")}});
    }));
}
