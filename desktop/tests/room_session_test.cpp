// The room session on its own: a REST core and a presence of its own, no facade.
#include "discord/discord_presence.h"
#include "service/service_client.h"
#include "session/credential_store.h"
#include "session/room_session.h"
#include "shell/logger.h"
#include "support/api_test_helpers.h"
#include "support/scripted_client.h"
#include "support/test_main.h"
#include "support/test_service.h"
#include "support/wait_bounds.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A signed-in REST core, the room over it and a record of the room's signals.
struct Room
{
    TestService service;
    ScriptedClientFolder client{ScriptedClientFolder::readyScript()};
    QTemporaryDir hostsDir;
    ServiceClient rest;
    DiscordPresence discord;
    // The room is constructed with rest and discord, and is declared after both. It is therefore
    // built after them and destroyed before them.
    RoomSession room{rest, discord};
    // Each watched signal of the room is appended here as text such as "users:3", in the order it
    // arrives, so tests can compare whole sequences or slices of it.
    QStringList seen;

    // Fails early if the service does not start or the login answer does not come within
    // kEventWaitMs. The room is pointed at the scripted client folder and the temporary hosts path
    // only after a sign-in succeeded.
    bool start()
    {
        if (!service.start())
            return false;
        rest.setBaseUrl(service.baseUrl());
        bool signedIn = false;
        rest.request(QStringLiteral("POST"), QStringLiteral("/api/auth/login"),
                     {{QStringLiteral("username"), QStringLiteral("demo")},
                      {QStringLiteral("password"), QStringLiteral("demo1234")}},
                     [&](const QJsonObject &reply) {
                         rest.storeTokens(reply);
                         signedIn = true;
                     },
                     RequestOptions{.signsIn = true});
        if (!QTest::qWaitFor([&] { return signedIn; }, kEventWaitMs))
            return false;
        // The join test expects the tunnel client to be started with "--pass=demo1234", the
        // password stored here under the same user name set on the room.
        CredentialStore::savePassword(QStringLiteral("demo"), QStringLiteral("demo1234"));
        room.setUsername(QStringLiteral("demo"));
        room.vpnProcess().setProgramDirectory(client.path());
        // The hosts file lives in the temporary directory, so the room's edits never touch the
        // system's own hosts file.
        room.hostsFileManager().setHostsFilePath(hostsDir.filePath(QStringLiteral("hosts")));
        // A 1 ms retry delay keeps any hosts file retries from stretching the waits below.
        room.hostsFileManager().setRetryDelayMs(1);
        // Every connection uses the room as its context, so it is dropped together with the room.
        // connectedChanged records the value read at the moment of the signal, not a value passed
        // with it.
        QObject::connect(&room, &RoomSession::connectedChanged, &room, [this] {
            seen << QStringLiteral("connected:%1").arg(room.connected() ? "true" : "false");
        });
        QObject::connect(&room, &RoomSession::usersUpdated, &room,
                         [this](const QJsonArray &, int players) { seen << QStringLiteral("users:%1").arg(players); });
        QObject::connect(&room, &RoomSession::joinSuccess, &room,
                         [this](const QString &id) { seen << QStringLiteral("join:") + id; });
        QObject::connect(&room, &RoomSession::disconnectSuccess, &room, [this] { seen << QStringLiteral("disconnect"); });
        QObject::connect(&room, &RoomSession::requestError, &room,
                         [this](const QString &message) { seen << QStringLiteral("error:") + message; });
        return true;
    }

    // Returns false if the lobby is not joined within kEventWaitMs; the join itself may still be
    // under way then.
    bool joinLive(const QString &vlanId)
    {
        room.joinVlan(vlanId);
        return QTest::qWaitFor([&] { return room.lobbyJoined(); }, kEventWaitMs);
    }

    // The "path" field of every request the service recorded under /api/, in the service's own
    // order. The logout test relies on that order.
    QStringList paths() { return column(service.requestsTo(QStringLiteral("/api/")), "path"); }
};

} // namespace

class RoomSessionTest : public QObject
{
    Q_OBJECT

private slots:
    // The logger is set up once, before any test function runs.
    void initTestCase() { Logger::instance().init(); }

    void joinRunsFromTheReplyToTheLobbyAndTakesRenewedTokens()
    {
        Room r;
        QVERIFY(r.start());
        QVERIFY(r.joinLive(QStringLiteral("FC2EA3")));
        // Only the first three signals are checked. Connected must come before the member count
        // (3), and the member count before the join. Anything after them is not compared.
        QCOMPARE(r.seen.mid(0, 3), QStringList({"connected:true", "users:3", "join:FC2EA3"}));
        QCOMPARE(r.room.vlanId(), QStringLiteral("FC2EA3"));
        QCOMPARE(r.room.vpnStatus(), QStringLiteral("ready"));
        QCOMPARE(r.discord.state(), DiscordPresence::State::InRoom);
        // Only the arguments from index 2 on are checked: the user name and the password given in
        // the "--pass=" form.
        QCOMPARE(r.client.arguments().mid(2, 3), QStringList({"--user", "demo", "--pass=demo1234"}));
        // The service reports each lobby connection it saw opened. The first one must have carried
        // the access token the REST core holds now.
        const QJsonObject opened = r.service.call("GET", QStringLiteral("/test/lobby"))
                                       .value(QStringLiteral("opened")).toArray().at(0).toObject();
        QCOMPARE(opened.value(QStringLiteral("authorization")).toString(),
                 QStringLiteral("Bearer ") + r.rest.accessToken());

        // A renewal inside the REST core reaches the lobby with the new token.
        const QString oldToken = r.rest.accessToken();
        // Once the service refuses the current access token, the motd call below has to be
        // renewed. That renewal is what the lobby must follow.
        r.service.expireAccessTokens();
        // The spy is made before the request, so a rotation that happens quickly is still counted.
        QSignalSpy rotated(&r.rest, &ServiceClient::tokenRotated);
        r.rest.request(QStringLiteral("GET"), QStringLiteral("/api/auth/motd"), {}, nullptr,
                       RequestOptions{false, true, false});
        QVERIFY(rotated.wait(kEventWaitMs));
        QVERIFY(r.rest.accessToken() != oldToken);
        // The lobby must receive this exact frame text, carrying the renewed access token. The
        // check compares the whole string, so key order and spacing matter.
        const QString expected =
            QStringLiteral(R"({"token":"%1","type":"refresh_token"})").arg(r.rest.accessToken());
        // The lambda is called inside the macro's expression, so every retry fetches the lobby's
        // frames afresh.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonValue &frame : r.service.call("GET", QStringLiteral("/test/lobby"))
                                                   .value(QStringLiteral("frames")).toArray())
                    if (frame.toObject().value(QStringLiteral("text")).toString() == expected)
                        return true;
                return false;
            }(),
            kEventWaitMs);

        // Cleared so the comparison below sees only what the disconnect caused.
        r.seen.clear();
        r.room.disconnectVlan();
        // Exactly these two signals, in this order, and no error.
        QTRY_COMPARE_WITH_TIMEOUT(r.seen, QStringList({"connected:false", "disconnect"}), kEventWaitMs);
        QCOMPARE(r.discord.state(), DiscordPresence::State::Lobby);
        QVERIFY(!r.room.lobbyOrTimersAlive());
        // The disconnect POST can reach the service after the signals, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(r.paths().contains(QStringLiteral("/api/vlans/FC2EA3/disconnect")), kEventWaitMs);
    }

    void leaveForLogoutTellsTheRoomWithTheTokenItHeld()
    {
        Room r;
        QVERIFY(r.start());
        // Without a room nothing is sent, not even the notice.
        const QJsonObject notice{{QStringLiteral("refresh_token"), r.rest.refreshToken()}};
        // With no room held, leaveForLogout returns false.
        QVERIFY(!r.room.leaveForLogout(notice));

        QVERIFY(r.joinLive(QStringLiteral("54651D")));
        // The token is taken before sign-out so both later calls can be checked against it.
        const QString token = r.rest.accessToken();
        QVERIFY(r.room.leaveForLogout(notice));
        // The sign-out forgets the tokens at once; the room's calls keep the old one.
        r.rest.clearTokens();
        QVERIFY(QTest::qWaitFor([&] { return r.seen.contains(QStringLiteral("disconnect")); }, kEventWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(r.paths().contains(QStringLiteral("/api/auth/logout")), kEventWaitMs);
        const QJsonArray calls = r.service.requestsTo(QStringLiteral("/api/"));
        const QStringList paths = column(calls, "path");
        // Each of the two calls is sent exactly once.
        QCOMPARE(paths.count(QStringLiteral("/api/auth/logout")), 1);
        QCOMPARE(paths.count(QStringLiteral("/api/vlans/54651D/disconnect")), 1);
        const qsizetype leave = paths.indexOf(QStringLiteral("/api/vlans/54651D/disconnect"));
        const qsizetype logout = paths.indexOf(QStringLiteral("/api/auth/logout"));
        // The room is left before the logout reaches the service.
        QVERIFY(leave < logout);
        for (const qsizetype at : {leave, logout})
            QCOMPARE(calls.at(at).toObject().value(QStringLiteral("authorization")).toString(),
                     QStringLiteral("Bearer ") + token);
        // A single disconnect signal and no error text at all.
        QCOMPARE(r.seen.count(QStringLiteral("disconnect")), 1);
        QVERIFY(!r.seen.join(QLatin1Char(' ')).contains(QStringLiteral("error:")));
    }

    void aReplyWithoutATextIdIsAFailedJoin_data()
    {
        // One row per failing reply shape. In the first the vlan_id is absent; in the second it is
        // a number rather than text.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reply");
        QTest::newRow("join, id missing") << "/api/vlans/D01366/join" << R"({"name":"Room","server_address":"127.0.0.1:7100"})";
        QTest::newRow("create, id a number") << "/api/vlans/create" << R"({"vlan_id":7,"name":"Room","server_address":"127.0.0.1:7100"})";
    }

    void aReplyWithoutATextIdIsAFailedJoin()
    {
        QFETCH(QString, path);
        QFETCH(QString, reply);
        Room r;
        QVERIFY(r.start());
        // Only the next reply on this path gets the scripted body.
        r.service.nextCall(path, {{QStringLiteral("body"), reply}});
        // The row's path picks the call: a join of D01366, or a create with the arguments as
        // given.
        if (path.endsWith(QLatin1String("join")))
            r.room.joinVlan(QStringLiteral("D01366"));
        else
            r.room.createVlan(2, 6, false);
        // After the first signal, a further 200 ms gives any later signals time to land in seen
        // before the exact comparison.
        QVERIFY(QTest::qWaitFor([&] { return !r.seen.isEmpty(); }, kEventWaitMs));
        QTest::qWait(200);
        QCOMPARE(r.seen, QStringList({"error:Invalid response from server"}));
        // No tunnel was started, so nothing is left running.
        QVERIFY(!r.room.connected());
        QVERIFY(!r.room.vpnProcess().running());
        QCOMPARE(r.client.arguments(), QStringList());
        // The failed call must also have released the REST core's busy count.
        QVERIFY(!r.rest.busy());
    }

    void signingOutDropsAJoinWaitingForTheLeave()
    {
        Room r;
        QVERIFY(r.start());
        QVERIFY(r.joinLive(QStringLiteral("FC2EA3")));
        // Disconnecting starts ending the client, which is still running right after the call.
        r.room.disconnectVlan();
        QVERIFY(r.room.vpnProcess().running());
        // The old client is still ending: the switch waits for it.
        r.room.joinVlan(QStringLiteral("D01366"));
        // The new join has not gone out as a request yet. A sent join would leave the REST core
        // busy.
        QVERIFY(!r.rest.busy());
        // Returns true because a room is still held. An empty notice is accepted.
        QVERIFY(r.room.leaveForLogout({}));
        QTRY_VERIFY_WITH_TIMEOUT(!r.room.vpnProcess().running(), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(r.seen.contains(QStringLiteral("disconnect")), kEventWaitMs);
        // A join sent now would hold the busy count until its answer.
        QVERIFY(!r.rest.busy());
        QVERIFY(!r.room.connected());

        // Without the sign-out the same switch goes ahead once the client is gone.
        QVERIFY(r.joinLive(QStringLiteral("FC2EA3")));
        r.room.disconnectVlan();
        r.room.joinVlan(QStringLiteral("D01366"));
        QTRY_COMPARE_WITH_TIMEOUT(r.room.vlanId(), QStringLiteral("D01366"), kEventWaitMs);
        // Exactly one join of D01366 over the whole test. This proves the first one, held during
        // the sign-out, was never sent.
        QCOMPARE(r.paths().count(QStringLiteral("/api/vlans/D01366/join")), 1);
    }

    // Joins that come close together, as links do, whether a room is held or
    // a join is still on its way: the last one asked for is the one room the
    // session, the tunnel and the service hold at the end.
    void joinsCloseTogetherEndInTheLastRoom_data()
    {
        QTest::addColumn<bool>("inARoom");
        QTest::addColumn<int>("answerDelayMs");
        QTest::newRow("no room, answers slower than the joins") << false << 500;
        QTest::newRow("in a room, quick answers") << true << 0;
        QTest::newRow("in a room, answers slower than the joins") << true << 500;
    }

    void joinsCloseTogetherEndInTheLastRoom()
    {
        QFETCH(bool, inARoom);
        QFETCH(int, answerDelayMs);
        Room r;
        QVERIFY(r.start());
        // Six rooms are created on the service, each with the single member host0.
        const QStringList rooms{"0C0FFE", "54651D", "A3F829", "D01366", "FC2EA3", "7B2C90"};
        for (const QString &id : rooms)
            r.service.call("POST", QStringLiteral("/test/room"),
                           {{QStringLiteral("id"), id}, {QStringLiteral("members"), QJsonArray{"host0"}}});
        // Only the in-room rows start inside the first room. Otherwise the first room is never
        // joined.
        if (inARoom)
            QVERIFY(r.joinLive(rooms.first()));
        // The other five are joined 200 ms apart. With a 500 ms answer delay, each answer arrives
        // only after the next join was asked for.
        for (const QString &id : rooms.mid(1)) {
            if (answerDelayMs > 0)
                r.service.nextCall(QStringLiteral("/api/vlans/%1/join").arg(id),
                                   {{QStringLiteral("delay_ms"), answerDelayMs}});
            r.room.joinVlan(id);
            QTest::qWait(200);
        }
        const QString last = rooms.last();
        // On timeout the failure message shows the whole signal record.
        QVERIFY2(QTest::qWaitFor([&] { return r.room.vlanId() == last && r.room.lobbyJoined(); }, kEventWaitMs),
                 qPrintable(r.seen.join(QLatin1Char(' '))));
        const QStringList tunnel = r.client.arguments();
        // If "--node" were absent, indexOf gives -1 and value(0) returns the first argument, so
        // the comparison fails instead of reading out of range.
        QCOMPARE(tunnel.value(tunnel.indexOf(QStringLiteral("--node")) + 1), last);
        QVERIFY(r.room.vpnProcess().running());
        // Checked for every room: demo is a member of the last one and of no other.
        for (const QString &id : rooms) {
            const QJsonArray members = r.service.call("GET", QStringLiteral("/test/room/") + id)
                                           .value(QStringLiteral("members")).toArray();
            QVERIFY2(members.contains(QStringLiteral("demo")) == (id == last), qPrintable(id));
        }
        // No request error was raised along the way.
        QVERIFY(!r.seen.join(QLatin1Char(' ')).contains(QStringLiteral("error:")));
    }
};

CORVANA_TEST_MAIN(RoomSessionTest)
#include "room_session_test.moc"
