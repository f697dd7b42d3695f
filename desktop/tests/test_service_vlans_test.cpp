// The stand-in service's VLAN area, which the session tests lean on.
#include "support/test_main.h"
#include "support/test_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

class TestServiceVlansTest : public QObject
{
    Q_OBJECT

private:
    // Registers name with password "secret1" and returns the reply's access token. The result is
    // empty when registration failed, so callers check it where it matters.
    QString signIn(TestService &service, const QString &name)
    {
        QJsonObject reply = service.call("POST", QStringLiteral("/api/auth/register"),
                                         {{QStringLiteral("email"), name + QStringLiteral("@example.com")},
                                          {QStringLiteral("username"), name},
                                          {QStringLiteral("password"), QStringLiteral("secret1")}});
        return reply.value(QStringLiteral("access_token")).toString();
    }

private slots:
    void publicRoomsArePagedFromZeroAndNamedAfterOwnerAndGame()
    {
        TestService service;
        QVERIFY(service.start());
        const QString token = signIn(service, QStringLiteral("browser"));
        int status = 0;
        QStringList gameNames;
        // The games list supplies the names that room names must end with. Each game needs a
        // positive id.
        for (const QJsonValue &game : service.call("GET", QStringLiteral("/api/auth/games"), {}, &status, token)
                                          .value(QStringLiteral("items")).toArray()) {
            QVERIFY(game.toObject().value(QStringLiteral("id")).toInt() > 0);
            gameNames.append(game.toObject().value(QStringLiteral("game_name")).toString());
        }
        // At least five games; gameNames.at(1) is used further down.
        QVERIFY(gameNames.size() >= 5);

        // Room names must read "owner (game)"; capture 2 is the game, which must be one from the
        // list above.
        const QRegularExpression form(QStringLiteral("^(.+) \\((.+)\\)$"));
        QStringList seen;
        int full = 0;
        // Paging starts at page 0, and each reply must echo the page it was asked for.
        for (int page = 0;; ++page) {
            const QJsonObject reply = service.call(
                "GET", QStringLiteral("/api/vlans/public?page=%1&page_size=10").arg(page), {}, &status, token);
            QCOMPARE(status, 200);
            QCOMPARE(reply.value(QStringLiteral("page")).toInt(), page);
            const QJsonArray items = reply.value(QStringLiteral("items")).toArray();
            for (const QJsonValue &value : items) {
                const QJsonObject item = value.toObject();
                const auto match = form.match(item.value(QStringLiteral("name")).toString());
                QVERIFY2(match.hasMatch(), qPrintable(item.value(QStringLiteral("name")).toString()));
                QVERIFY(gameNames.contains(match.captured(2)));
                // Room ids must be unique across all pages.
                QVERIFY(!seen.contains(item.value(QStringLiteral("id")).toString()));
                seen.append(item.value(QStringLiteral("id")).toString());
                // A room counts as full when its players reach its capacity. At least one full
                // room must come back.
                if (item.value(QStringLiteral("players")).toInt() >= item.value(QStringLiteral("capacity")).toInt())
                    ++full;
            }
            // The last page is reached when page + 1 reaches total_pages. With 35 rooms and pages
            // of 10, total_pages is 4, the loop stops at page 3, and seen must then equal total.
            if (page + 1 >= reply.value(QStringLiteral("total_pages")).toInt()) {
                QCOMPARE(seen.size(), reply.value(QStringLiteral("total")).toInt());
                break;
            }
            // Every page before the last must be full at 10 items.
            QCOMPARE(items.size(), 10);
        }
        QVERIFY(seen.size() > 30);
        QVERIFY(full > 0);
        // The very first room on page 0 has a fixed id, so the listing order is stable from run to
        // run.
        QCOMPARE(seen.first(), QStringLiteral("A3F829"));

        // A created room is named the same way.
        const QJsonObject created = service.call(
            "POST", QStringLiteral("/api/vlans/create"),
            {{QStringLiteral("game_id"), 2}, {QStringLiteral("capacity"), 4}, {QStringLiteral("is_private"), false}},
            &status, token);
        // A room created with game_id 2 must be named after the second listed game,
        // gameNames.at(1).
        QCOMPARE(created.value(QStringLiteral("name")).toString(), QStringLiteral("browser (") + gameNames.at(1) + QLatin1Char(')'));
    }

    void membersAddedAndRemovedReachTheLobby()
    {
        TestService service;
        QVERIFY(service.start());
        const QString token = signIn(service, QStringLiteral("watcher"));
        int status = 0;
        // Joins the existing room FC2EA3 first; the lobby socket below opens for that same room.
        service.call("POST", QStringLiteral("/api/vlans/FC2EA3/join"), {}, &status, token);
        QCOMPARE(status, 200);

        QWebSocket socket;
        QSignalSpy frames(&socket, &QWebSocket::textMessageReceived);
        QSignalSpy opened(&socket, &QWebSocket::connected);
        QString wsUrl = service.baseUrl();
        wsUrl.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        socket.open(QUrl(wsUrl + QStringLiteral("/api/ws/FC2EA3")));
        QVERIFY(opened.wait(10000));
        // Authenticates over the socket with the same token, then waits for the first frame.
        socket.sendTextMessage(QStringLiteral(R"({"type":"auth","token":"%1"})").arg(token));
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 1, 10000);
        // Parses the i-th received text frame as a JSON object.
        const auto frame = [&](qsizetype i) {
            return QJsonDocument::fromJson(frames.at(i).at(0).toString().toUtf8()).object();
        };
        // Returns a user's assigned_ip from a "users" frame, or "absent" when the name is not
        // listed, which keeps absence apart from an empty address.
        const auto addressIn = [](const QJsonObject &users, const QString &name) {
            for (const QJsonValue &user : users.value(QStringLiteral("users")).toArray())
                if (user.toObject().value(QStringLiteral("username")).toString() == name)
                    return user.toObject().value(QStringLiteral("assigned_ip")).toString();
            return QStringLiteral("absent");
        };
        QCOMPARE(frame(0).value(QStringLiteral("type")).toString(), QStringLiteral("users"));
        // The first frame is the member list, counting three players at this point.
        QCOMPARE(frame(0).value(QStringLiteral("players")).toInt(), 3);
        const QString guest2 = addressIn(frame(0), QStringLiteral("guest2"));
        QVERIFY(guest2.startsWith(QStringLiteral("10.77.")));

        const QJsonObject added = service.call(
            "POST", QStringLiteral("/test/lobby/add-member"),
            {{QStringLiteral("vlan_id"), QStringLiteral("FC2EA3")}, {QStringLiteral("username"), QStringLiteral("Sam")}},
            &status);
        QCOMPARE(status, 200);
        QCOMPARE(added.value(QStringLiteral("players")).toInt(), 4);
        // One added member brings three frames after the first: user_connected, the new users list
        // and user_ip_assigned, so four in all.
        QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 4, 10000);
        QCOMPARE(frame(1), (QJsonObject{{QStringLiteral("type"), QStringLiteral("user_connected")},
                                        {QStringLiteral("username"), QStringLiteral("Sam")}}));
        QCOMPARE(frame(2).value(QStringLiteral("type")).toString(), QStringLiteral("users"));
        QCOMPARE(frame(2).value(QStringLiteral("players")).toInt(), 4);
        const QString samAddress = addressIn(frame(2), QStringLiteral("Sam"));
        QCOMPARE(frame(3).value(QStringLiteral("type")).toString(), QStringLiteral("user_ip_assigned"));
        QCOMPARE(frame(3).value(QStringLiteral("assigned_ip")).toString(), samAddress);
        // The new member's address differs from guest2's and lies in the same 10.77. range.
        QVERIFY(samAddress != guest2 && samAddress.startsWith(QStringLiteral("10.77.")));

        // A leaver takes no one's address with them.
        service.call("POST", QStringLiteral("/test/lobby/remove-member"),
                     {{QStringLiteral("vlan_id"), QStringLiteral("FC2EA3")}, {QStringLiteral("username"), QStringLiteral("guest1")}},
                     &status);
        QCOMPARE(status, 200);
        // A removal brings two frames, user_disconnected and the new list, making six.
        QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 6, 10000);
        QCOMPARE(frame(4), (QJsonObject{{QStringLiteral("type"), QStringLiteral("user_disconnected")},
                                        {QStringLiteral("username"), QStringLiteral("guest1")}}));
        QCOMPARE(frame(5).value(QStringLiteral("players")).toInt(), 3);
        QCOMPARE(addressIn(frame(5), QStringLiteral("guest1")), QStringLiteral("absent"));
        // The remaining members keep the addresses they had before guest1 left.
        QCOMPARE(addressIn(frame(5), QStringLiteral("guest2")), guest2);
        QCOMPARE(addressIn(frame(5), QStringLiteral("Sam")), samAddress);

        // Many at once, past the capacity: one list, all addresses distinct.
        QJsonArray crowd;
        // 250 names in one call, beyond the room's capacity.
        for (int i = 0; i < 250; ++i)
            crowd.append(QStringLiteral("p%1").arg(i));
        service.call("POST", QStringLiteral("/test/lobby/add-member"),
                     {{QStringLiteral("vlan_id"), QStringLiteral("FC2EA3")}, {QStringLiteral("usernames"), crowd}}, &status);
        QCOMPARE(status, 200);
        // 6 frames so far, then 250 user_connected frames, one users list and 250 user_ip_assigned
        // frames: 507 in all. The single list sits at index 6 + 250 = 256.
        QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 6 + 250 + 1 + 250, 20000);
        const QJsonObject list = frame(6 + 250);
        // 3 members before plus 250 added gives 253, and each of them must hold a distinct
        // address.
        QCOMPARE(list.value(QStringLiteral("players")).toInt(), 253);
        QSet<QString> addresses;
        for (const QJsonValue &user : list.value(QStringLiteral("users")).toArray())
            addresses.insert(user.toObject().value(QStringLiteral("assigned_ip")).toString());
        QCOMPARE(addresses.size(), 253);
        service.call("POST", QStringLiteral("/test/lobby/remove-member"),
                     {{QStringLiteral("vlan_id"), QStringLiteral("nope")}, {QStringLiteral("username"), QStringLiteral("x")}},
                     &status);
        // An unknown room id answers 404.
        QCOMPARE(status, 404);
    }

    void createJoinFillAndLeave()
    {
        TestService service;
        QVERIFY(service.start());
        // Sets the tunnel server address the service hands out, so server_address in the create
        // reply can be checked.
        service.call("POST", QStringLiteral("/test/tunnel-server"), {{QStringLiteral("address"), QStringLiteral("127.0.0.1:9999")}});
        const QString owner = signIn(service, QStringLiteral("owner"));
        const QString guest = signIn(service, QStringLiteral("guest"));
        const QString third = signIn(service, QStringLiteral("third"));
        QVERIFY(!owner.isEmpty() && !guest.isEmpty() && !third.isEmpty());

        int status = 0;
        // Capacity 2 and private: once the guest joins the room is full, and it must stay out of
        // the public list.
        const QJsonObject created = service.call(
            "POST", QStringLiteral("/api/vlans/create"),
            {{QStringLiteral("game_id"), 2}, {QStringLiteral("capacity"), 2}, {QStringLiteral("is_private"), true}},
            &status, owner);
        QCOMPARE(status, 201);
        const QString id = created.value(QStringLiteral("vlan_id")).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(created.value(QStringLiteral("owner_username")).toString(), QStringLiteral("owner"));
        QCOMPARE(created.value(QStringLiteral("server_address")).toString(), QStringLiteral("127.0.0.1:9999"));
        QCOMPARE(created.value(QStringLiteral("is_private")).toBool(), true);

        const QString joinPath = QStringLiteral("/api/vlans/") + id + QStringLiteral("/join");
        const QJsonObject joined = service.call("POST", joinPath, {}, &status, guest);
        QCOMPARE(status, 200);
        QCOMPARE(joined.value(QStringLiteral("players")).toInt(), 2);
        const QJsonArray users = joined.value(QStringLiteral("users")).toArray();
        // The owner comes first, the guest second.
        QCOMPARE(users.size(), 2);
        // "is_admin" marks staff, not the owner.
        QCOMPARE(users.at(0).toObject().value(QStringLiteral("is_admin")).toBool(), false);
        QCOMPARE(users.at(1).toObject().value(QStringLiteral("username")).toString(), QStringLiteral("guest"));
        // The owner and the guest must get different addresses.
        QVERIFY(users.at(0).toObject().value(QStringLiteral("assigned_ip")).toString()
                != users.at(1).toObject().value(QStringLiteral("assigned_ip")).toString());

        // Full, unknown, unauthenticated.
        QCOMPARE(service.call("POST", joinPath, {}, &status, third).value(QStringLiteral("detail")).toString(),
                 QStringLiteral("VLAN is full"));
        // third is refused with 409 because both places are taken.
        QCOMPARE(status, 409);
        // Marking third as vip lets them join past capacity. The reply then lists them third, with
        // is_admin true.
        service.call("POST", QStringLiteral("/test/user"), {{QStringLiteral("username"), QStringLiteral("third")},
                                                           {QStringLiteral("vip"), true}});
        const QJsonObject staffJoin = service.call("POST", joinPath, {}, &status, third);
        QCOMPARE(status, 200);
        QCOMPARE(staffJoin.value(QStringLiteral("players")).toInt(), 3);
        QCOMPARE(staffJoin.value(QStringLiteral("users")).toArray().at(2).toObject().value(QStringLiteral("is_admin")).toBool(), true);
        // third leaves and loses vip again, so the checks below see an ordinary, signed-in user.
        service.call("POST", QStringLiteral("/api/vlans/") + id + QStringLiteral("/disconnect"), {}, &status, third);
        service.call("POST", QStringLiteral("/test/user"), {{QStringLiteral("username"), QStringLiteral("third")},
                                                           {QStringLiteral("vip"), false}});
        service.call("POST", QStringLiteral("/api/vlans/nope/join"), {}, &status, third);
        QCOMPARE(status, 404);
        // No bearer token: 401.
        service.call("POST", joinPath, {}, &status);
        QCOMPARE(status, 401);

        // Private rooms stay out of the public list.
        const QJsonObject list = service.call("GET", QStringLiteral("/api/vlans/public?page=1&page_size=100"), {},
                                              &status, third);
        QCOMPARE(status, 200);
        for (const QJsonValue &item : list.value(QStringLiteral("items")).toArray())
            QVERIFY(item.toObject().value(QStringLiteral("id")).toString() != id);

        // Leaving frees the place.
        service.call("POST", QStringLiteral("/api/vlans/") + id + QStringLiteral("/disconnect"), {}, &status, guest);
        QCOMPARE(status, 200);
        QCOMPARE(service.call("POST", joinPath, {}, &status, third).value(QStringLiteral("players")).toInt(), 2);
        QCOMPARE(status, 200);
    }
};

CORVANA_TEST_MAIN(TestServiceVlansTest)
#include "test_service_vlans_test.moc"
