// Catalogue: message of the day, announcements, games, dedicated servers,
// public VLANs, avatars and the picture list.
#include "service_server.h"
#include "service_text.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Wraps an array as {"items": [...]} with status 200. The routes below use it for lists they
// return unchanged.
ServiceReply itemsReply(const QJsonArray &items)
{
    return ServiceReply::json(200, {{QStringLiteral("items"), items}});
}

} // namespace

void registerCatalogueRoutes(ServiceServer &server)
{
    // Every catalogue route goes through authed and reads the shared state, so changes made
    // through the test routes show up here.
    ServiceState &state = server.state();

    // The message greets the player it is asked for, so a window that kept one
    // across a change of player shows the wrong name.
    server.addRoute("GET", QStringLiteral("/api/auth/motd"), authed(state, [&state](ServiceCall &call, Account &account) {
        // For "fa" the Persian template is used; any other language uses state.motd. In both cases
        // %1 receives the caller's username, so the motd must contain %1 for the name to appear.
        const QString persian = QStringLiteral("خوش برگشتید، %1");
        const QString message = call.lang == QLatin1String("fa") ? persian : state.motd;
        return ServiceReply::json(200, {{QStringLiteral("message"), message.arg(account.username)}});
    }));
    server.addRoute("GET", QStringLiteral("/api/auth/announcements"),
                    authed(state, [&state](ServiceCall &, Account &) { return itemsReply(state.announcements); }));
    server.addRoute("GET", QStringLiteral("/api/auth/games"),
                    authed(state, [&state](ServiceCall &, Account &) { return itemsReply(state.games); }));
    server.addRoute("GET", QStringLiteral("/api/games/dedicated"),
                    authed(state, [&state](ServiceCall &, Account &) { return itemsReply(state.dedicatedGames); }));
    server.addRoute("GET", QStringLiteral("/api/games/{}/servers"),
                    authed(state, [&state](ServiceCall &call, Account &) {
                        // The {} segment of the path arrives as the first capture and is looked up
                        // exactly, with case kept, among the dedicated servers.
                        const auto it = state.dedicatedServers.constFind(call.captures.at(0));
                        if (it == state.dedicatedServers.constEnd())
                            return ServiceReply::error(404, localizedDetail(call, "Game not found",
                                                                            "بازی پیدا نشد"));
                        return itemsReply(it.value());
                    }));

    server.addRoute("GET", QStringLiteral("/api/vlans/public"), authed(state, [&state](ServiceCall &call, Account &) {
        bool pageOk = false;
        bool sizeOk = false;
        // An absent or non-numeric parameter fails toInt, so both page and page_size are required.
        // Pages count from 0, and page_size must lie in 1..100.
        const int page = call.query.queryItemValue(QStringLiteral("page")).toInt(&pageOk);
        const int pageSize = call.query.queryItemValue(QStringLiteral("page_size")).toInt(&sizeOk);
        if (!pageOk || !sizeOk || page < 0 || pageSize < 1 || pageSize > 100)
            return ServiceReply::error(400, localizedDetail(call, "Invalid paging", "صفحه‌بندی نامعتبر"));
        // The search is fully decoded and lowercased, then matched as a substring of the
        // lowercased room name. An empty search matches every public room.
        const QString search =
            call.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded).toLower();
        QJsonArray matching;
        // Private rooms are left out whatever the search. The player count is the current member
        // list size, so a room can show more players than its capacity.
        for (const Vlan &vlan : state.vlans)
            if (!vlan.isPrivate && (search.isEmpty() || vlan.name.toLower().contains(search)))
                matching.append(QJsonObject{{QStringLiteral("id"), vlan.id},
                                            {QStringLiteral("name"), vlan.name},
                                            {QStringLiteral("game_id"), vlan.gameId},
                                            {QStringLiteral("players"), int(vlan.members.size())},
                                            {QStringLiteral("capacity"), vlan.capacity},
                                            {QStringLiteral("owner_username"), vlan.owner}});
        const int total = int(matching.size());
        // This is a rounding-up division: 25 rooms at 10 a page give 3 pages, and 0 rooms give 0
        // pages.
        const int totalPages = (total + pageSize - 1) / pageSize;
        QJsonArray pageItems;
        // Page 2 of 25 at size 10 covers indexes 20 to 24, so 5 items. A page past the end returns
        // 200 with empty items and the real total.
        for (int i = page * pageSize; i < total && i < (page + 1) * pageSize; ++i) // pages count from 0
            pageItems.append(matching.at(i));
        return ServiceReply::json(200, {{QStringLiteral("items"), pageItems},
                                        {QStringLiteral("total"), total},
                                        {QStringLiteral("page"), page},
                                        {QStringLiteral("page_size"), pageSize},
                                        {QStringLiteral("total_pages"), totalPages}});
    }));

    server.addRoute("GET", QStringLiteral("/api/users/{}/avatar"), authed(state, [&state](ServiceCall &call, Account &) {
        // The name is lowercased before lookup, so any case of a username finds the account.
        const auto it = state.accounts.constFind(call.captures.at(0).toLower());
        if (it == state.accounts.constEnd())
            return ServiceReply::error(404, localizedDetail(call, "User not found", "کاربر پیدا نشد"));
        return ServiceReply::json(200, {{QStringLiteral("url"), it->avatarUrl},
                                        {QStringLiteral("rotated_at"), it->avatarRotatedAt}});
    }));

    server.addRoute("GET", QStringLiteral("/api/pfp/list"),
                    authed(state, [&state](ServiceCall &, Account &) { return itemsReply(state.pictures); }));

    server.addRoute("POST", QStringLiteral("/api/users/me/avatar"), authed(state, [&state](ServiceCall &call, Account &account) {
        const QJsonValue id = call.body.value(QStringLiteral("image_id"));
        // The id must be a JSON number. A string such as "3" gets a 422 naming image_id.
        if (!id.isDouble())
            return validationError({QStringLiteral("image_id")});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // An invalid lastAvatarChange means no change yet, so no cool-down. Otherwise, with a
        // cool-down of 300 seconds and a change 120 seconds ago, left is 180, which is returned as
        // cooldown_seconds.
        if (account.lastAvatarChange.isValid()) {
            const qint64 left = state.avatarCooldownSeconds - account.lastAvatarChange.secsTo(now);
            if (left > 0)
                return ServiceReply::json(429, {{QStringLiteral("detail"),
                                                 localizedDetail(call, "Avatar change on cool-down",
                                                                 "تغییر آواتار فعلا ممکن نیست")},
                                                {QStringLiteral("cooldown_seconds"), int(left)}});
        }
        // The cool-down is checked before the picture lookup, so an unknown id during the
        // cool-down still gets 429. The first picture with an equal id wins.
        for (const QJsonValue &picture : state.pictures) {
            const QJsonObject object = picture.toObject();
            if (object.value(QStringLiteral("id")).toInteger() != id.toInteger())
                continue;
            account.avatarImageId = id.toInteger();
            account.avatarUrl = object.value(QStringLiteral("url")).toString();
            // The text shown to clients and the QDateTime the cool-down reads are both taken from
            // the same `now`, so they cannot disagree.
            account.avatarRotatedAt = now.toString(Qt::ISODate);
            account.lastAvatarChange = now;
            state.changedAccounts.insert(account.username.toLower());
            return ServiceReply::json(200, {{QStringLiteral("url"), account.avatarUrl},
                                            {QStringLiteral("image_id"), account.avatarImageId}});
        }
        return ServiceReply::error(404, localizedDetail(call, "Picture not found", "تصویر پیدا نشد"));
    }));
}
