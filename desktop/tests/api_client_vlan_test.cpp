/*
 * Drives ApiClient through whole room sessions against a scripted service and a scripted tunnel
 * client, checking the order of signals, service requests and tunnel state for joins, leaves,
 * failures and sign-outs. Each test builds a SessionHarness, waits for it to be ready, and then
 * acts through ApiClient while the harness records the signals seen, the API paths called and the
 * lobby socket's traffic. The tunnel client's behaviour comes from a line script handed to the
 * harness. Edits to readyScript or scriptThen choose when the client reports ready, errors or
 * exits, and what it prints when told to stop. Each data-driven test runs once per row of its
 * matching _data table.
 */
#include "service/api_client.h"
#include "session/credential_store.h"
#include "shell/deep_link_router.h"
#include "shell/logger.h"
#include "support/api_test_helpers.h"
#include "support/session_harness.h"
#include "support/test_main.h"
#include "support/wait_bounds.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// The script line that makes the scripted client report ready; tests that want ready only after
// the break remove it from the ready script.
const QString kReadyLine = QStringLiteral(R"(out {"event":"ready"})");

QStringList scriptThen(const QStringList &tail)
{
    // The ready walk without its final "wait", followed by the given lines.
    QStringList script = ScriptedClientFolder::readyScript();
    // The ready script's last line is its wait, so dropping it lets the tail run after ready
    // instead of never being reached.
    script.removeLast();
    return script + tail;
}

// Counts exact matches only, so a path posted twice shows as 2; the int cast lets the result
// compare against plain int literals.
int countOf(const QStringList &list, const QString &value)
{
    return int(list.count(value));
}

} // namespace

class ApiClientVlanTest : public QObject
{
    Q_OBJECT

private slots:
    // The logger is set up once for every test; the missing-password test later reads its text
    // back through SessionHarness::logText.
    void initTestCase() { Logger::instance().init(); }

    void joinBringsTunnelUpAndLeaveEndsItInOrder()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        ApiClient &api = h.api();
        // Points the service at a fixed tunnel server so the client's command line can be compared
        // exactly below.
        h.service().call("POST", QStringLiteral("/test/tunnel-server"),
                         {{QStringLiteral("address"), QStringLiteral("198.51.100.7:4500")}});
        QString statusAtJoin;
        bool connectedAtJoin = false;
        // Snapshots state inside the joinSuccess handler: the session must already count as
        // connected while the tunnel is not yet ready.
        connect(&api, &ApiClient::joinSuccess, this, [&]() {
            statusAtJoin = api.vpnStatus();
            connectedAtJoin = api.connected();
        });
        QSignalSpy ip(&api, &ApiClient::vpnIpChanged);

        QVERIFY(h.joinAndWaitLive(QStringLiteral("FC2EA3")));
        // The session is held from the reply on, before the tunnel is up.
        QVERIFY(connectedAtJoin);
        QVERIFY(statusAtJoin != QLatin1String("ready"));
        // The first three recorded signals, in order: the connected flag, the member count of
        // three, then the join notice.
        QCOMPARE(h.seen.mid(0, 3), QStringList({"connected:true", "users:3", "join:FC2EA3"}));
        QCOMPARE(api.connectedVlanId(), QStringLiteral("FC2EA3"));
        QCOMPARE(api.connectedVlanOwner(), QStringLiteral("Kaveh"));
        QCOMPARE(api.vpnStatus(), QStringLiteral("ready"));
        QCOMPARE(api.vpnIp(), QStringLiteral("10.20.0.5"));
        QVERIFY(ip.count() >= 1);

        // The server, the user, the password as one --pass= argument and the room id as --node
        // must lead the tunnel client's arguments in this order.
        const QStringList args = h.client().arguments();
        QCOMPARE(args.mid(0, 7), QStringList({"--server", "198.51.100.7:4500", "--user", "demo",
                                               "--pass=demo1234", "--node", "FC2EA3"}));

        // The lobby: authenticated with the access token, in the header and the first frame.
        const QJsonObject lobby = h.lobby();
        // The first socket the lobby opened must be this room's, under the room id.
        const QJsonObject opened = lobby.value(QStringLiteral("opened")).toArray().at(0).toObject();
        QCOMPARE(opened.value(QStringLiteral("path")).toString(), QStringLiteral("/api/ws/FC2EA3"));
        QCOMPARE(opened.value(QStringLiteral("authorization")).toString(),
                 QStringLiteral("Bearer ") + api.accessToken());
        QCOMPARE(lobby.value(QStringLiteral("frames")).toArray().at(0).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral(R"({"token":"%1","type":"auth"})").arg(api.accessToken()));
        // Presence moves into the room and uses the room id as its party.
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::InRoom);
        QCOMPARE(api.discordPresence().partyId(), QStringLiteral("FC2EA3"));

        // The clock counts from the join reply once the tunnel is ready.
        QSignalSpy tick(&api, &ApiClient::tickChanged);
        QVERIFY(tick.wait(kEventWaitMs));

        // Clears the record so the leave's own signals can be compared in full.
        h.seen.clear();
        QSignalSpy done(&api, &ApiClient::disconnectSuccess);
        // disconnectVlan only asks the tunnel to stop: when it returns the process still runs and
        // disconnectSuccess has not fired.
        api.disconnectVlan();
        QVERIFY(api.vpnProcess().running());
        QCOMPARE(done.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kEventWaitMs);
        QCOMPARE(h.seen, QStringList({"connected:false", "disconnect"}));
        QCOMPARE(api.vpnStatus(), QStringLiteral("disconnected"));
        QCOMPARE(api.connectedVlanId(), QString());
        QCOMPARE(api.connectedSeconds(), 0);
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::Lobby);
        // Exactly one leave request reaches the service, even though the client reports its stop
        // more than once.
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/FC2EA3/disconnect")), 1, kEventWaitMs);
        // The service's own member list no longer holds the user.
        const QJsonArray members = h.service().call("GET", QStringLiteral("/test/room/FC2EA3"))
                                       .value(QStringLiteral("members")).toArray();
        // The room started with three members; with this user gone two remain.
        QCOMPARE(members.size(), 2);
        QVERIFY(!members.contains(QStringLiteral("demo")));
        // The client's second report of the same stop changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!api.vpnProcess().running(), kEventWaitMs);
        // A short pause gives a late second stop report time to arrive before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(done.count(), 1);
        QCOMPARE(h.count(QStringLiteral("error:")), 0);

        // Leaving without a session does nothing at all.
        api.disconnectVlan();
        // With no room held, a second disconnectVlan emits no further disconnectSuccess.
        QCOMPARE(done.count(), 1);
    }

    // The leave ends once the service has answered it, so the list the page asks for
    // then (on disconnectSuccess) no longer counts the player.
    void theListAfterTheLeaveNoLongerCountsThePlayer()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        ApiClient &api = h.api();
        QSignalSpy lists(&api, &ApiClient::vlansReceived);
        // Reads a room's player count from the latest list received, or -1 when the room is not in
        // it.
        const auto playersIn = [&](const QString &id) {
            for (const QJsonValue &row : lists.last().at(0).toJsonArray())
                if (row.toObject().value(QStringLiteral("id")).toString() == id)
                    return row.toObject().value(QStringLiteral("players")).toInt();
            return -1;
        };
        api.fetchPublicVlans(0, 50, QString());
        QVERIFY(lists.wait(kEventWaitMs));
        QString id;
        // Picks the first room with a free seat, so the join is not refused for being full.
        for (const QJsonValue &row : lists.last().at(0).toJsonArray()) {
            const QJsonObject room = row.toObject();
            if (room.value(QStringLiteral("players")).toInt() < room.value(QStringLiteral("capacity")).toInt()) {
                id = room.value(QStringLiteral("id")).toString();
                break;
            }
        }
        QVERIFY(!id.isEmpty());
        // The count before the join; once the leave is done the fresh list must show this same
        // number.
        const int before = playersIn(id);
        QVERIFY(h.joinAndWaitLive(id));

        const QString leave = QStringLiteral("/api/vlans/%1/disconnect").arg(id);
        // Holds the service's answer to the leave, so the test can show disconnectSuccess waits
        // for that answer.
        h.service().nextCall(leave, {{QStringLiteral("hold"), true}});
        QSignalSpy done(&api, &ApiClient::disconnectSuccess);
        // Like the page, asks for a fresh list as soon as the leave is reported done.
        connect(&api, &ApiClient::disconnectSuccess, this, [&] { api.fetchPublicVlans(0, 50, QString()); });
        lists.clear();
        api.disconnectVlan();
        QTRY_VERIFY_WITH_TIMEOUT(h.apiPaths().contains(leave), kEventWaitMs);
        QCOMPARE(done.count(), 0);
        // Releasing the held request lets its reply through; released reports one held call freed.
        QCOMPARE(h.service().call("POST", QStringLiteral("/test/release"), {{QStringLiteral("path"), leave}})
                     .value(QStringLiteral("released")).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, kEventWaitMs);
        QCOMPARE(done.count(), 1);
        // The list fetched on disconnectSuccess already leaves the player out, so it matches the
        // count from before the join.
        QCOMPARE(playersIn(id), before);
    }

    // Creating a room joins it at once: create, connected and join are signalled in that order,
    // and no member count arrives with the reply.
    void createRoadSignalsCreateThenJoinWithoutMemberList()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().createVlan(2, 6, true);
        QTRY_COMPARE_WITH_TIMEOUT(h.count(QStringLiteral("join:")), 1, kEventWaitMs);
        const QString id = h.api().connectedVlanId();
        QVERIFY(!id.isEmpty());
        QCOMPARE(h.seen, QStringList({"create:" + id, "connected:true", "join:" + id}));
        QCOMPARE(h.api().connectedVlanOwner(), QStringLiteral("demo"));
        // The create request's body carries the game, capacity and privacy exactly as passed to
        // createVlan.
        const QJsonArray created = h.service().requestsTo(QStringLiteral("/api/vlans/create"));
        QCOMPARE(created.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(created.at(0).toObject().value(QStringLiteral("body"))
                                                             .toString().toUtf8()).object();
        QCOMPARE(body, QJsonObject({{"game_id", 2}, {"capacity", 6}, {"is_private", true}}));
        // The member list arrives through the lobby.
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        // One member, the creator, is reported once the lobby is joined.
        QCOMPARE(h.count(QStringLiteral("users:1")), 1);
        // Presence takes its privacy and party size from the create arguments, here private with a
        // maximum of 6.
        QVERIFY(h.api().discordPresence().isPrivate());
        QCOMPARE(h.api().discordPresence().partyMax(), 6);

        // A refused create leaves everything as it was.
        h.seen.clear();
        // Leaves first, so the refused create starts from no room held.
        h.api().disconnectVlan();
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        // The scripted service refuses game 99; the refusal surfaces as an error and no session is
        // taken.
        h.api().createVlan(99, 6, false);
        QVERIFY(h.waitFor(QStringLiteral("error:Game not found")));
        QVERIFY(!h.api().connected());
    }

    void missingPasswordEndsTheJoinWithOneMessage_data()
    {
        // Each row gives a UI language and the message the user must see in that language.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << "en" << "VPN password not found. Please re-login.";
        QTest::newRow("fa") << "fa" << "رمز عبور VPN یافت نشد. لطفاً دوباره وارد شوید.";
    }

    void missingPasswordEndsTheJoinWithOneMessage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, message);
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLang(lang);
        // Removing the stored credentials makes the tunnel start fail for lack of a password after
        // the join reply has been taken.
        CredentialStore::removeCredentials();
        h.api().joinVlan(QStringLiteral("A3F829"));
        QVERIFY(h.waitFor(QStringLiteral("join:A3F829")));
        // The session is taken, then dropped with a single error, and only afterwards come the
        // member count and join notice of the reply.
        QCOMPARE(h.seen, QStringList({"connected:true", "connected:false", "disconnect", "error:" + message,
                                      "users:1", "join:A3F829"}));
        QVERIFY(!h.api().vpnProcess().running());
        // The dropped room still gets exactly one leave request at the service.
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/A3F829/disconnect")), 1, kEventWaitMs);
        // The failure is also logged at error level, naming the user.
        QVERIFY(SessionHarness::logText().contains(QStringLiteral("[ERR] vpn: password not found for: demo")));
    }

    void tunnelFailuresEndTheSessionWithExactlyOneMessage_data()
    {
        // Each row is a tail run after the tunnel is ready, paired with the one error message the
        // user must see.
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<QString>("message");
        // A fatal error, then the client exits non-zero and prints more on the break.
        QTest::newRow("fatal error") << QStringList{
            R"(on-break {"event":"error","code":"bad_credentials","message":"late"})",
            R"(out {"event":"error","code":"bad_credentials","message":"Invalid username or password"})",
            "sleep 300", "exit 1"} << "Invalid username or password";
        // A server-side end with a clean exit is still reported as a lost connection.
        QTest::newRow("server end") << QStringList{R"(out {"event":"disconnected","reason":"server"})", "exit 0"}
                                    << "VPN connection lost";
        // An exit with no event before it is reported as an unexpected exit.
        QTest::newRow("crash") << QStringList{"sleep 100", "exit 3"} << "VPN process exited unexpectedly";
        // A transient error and a reconnect pass without a message; only the later fatal error
        // ends the session.
        QTest::newRow("transient then fatal") << QStringList{
            R"(out {"event":"error","code":"node_full","message":"full"})",
            R"(out {"event":"reconnecting","backoff":"1"})",
            R"(out {"event":"error","code":"account_disabled","message":"Account disabled"})", "wait"}
                                              << "Account disabled";
    }

    void tunnelFailuresEndTheSessionWithExactlyOneMessage()
    {
        QFETCH(QStringList, tail);
        QFETCH(QString, message);
        SessionHarness h(scriptThen(tail));
        QVERIFY(h.ready());
        h.api().joinVlan(QStringLiteral("D01366"));
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        // Gives late output, such as text printed on the break, time to arrive before counting.
        QTest::qWait(100);
        const QStringList tailSeen = h.after(QStringLiteral("disconnect"));
        // Only errors after the single disconnect are compared, so late text from the break must
        // not add a second message.
        QCOMPARE(tailSeen.filter(QStringLiteral("error:")), QStringList({"error:" + message}));
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
        QVERIFY(!h.api().connected());
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/D01366/disconnect")), 1, kEventWaitMs);
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::Lobby);
    }

    void leaveWhileTheTunnelIsStarting()
    {
        // A client that reports connecting and then waits; when told to stop it reports a user
        // disconnect.
        SessionHarness h({QStringLiteral(R"(on-break {"event":"disconnected","reason":"user"})"),
                          QStringLiteral(R"(out {"event":"connecting"})"), QStringLiteral("wait")});
        QVERIFY(h.ready());
        h.api().joinVlan(QStringLiteral("2849E0"));
        QVERIFY(h.waitFor(QStringLiteral("join:2849E0")));
        QTRY_COMPARE_WITH_TIMEOUT(h.api().vpnStatus(), QStringLiteral("connecting"), kEventWaitMs);
        h.api().disconnectVlan();
        // The leave shows as disconnecting at once, before the client has answered.
        QCOMPARE(h.api().vpnStatus(), QStringLiteral("disconnecting"));
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        QTest::qWait(50);
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
        // The tunnel never reached ready, so no lobby socket was opened for the room.
        QCOMPARE(h.lobbyOpenings(), 0); // never ready, so no lobby
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/2849E0/disconnect")), 1, kEventWaitMs);
    }

    void aReadyAfterTheBreakStartsNothing_data()
    {
        // Rows end the session with a plain leave or with a sign-out.
        QTest::addColumn<bool>("logout");
        QTest::newRow("leave") << false;
        QTest::newRow("logout") << true;
    }

    void aReadyAfterTheBreakStartsNothing()
    {
        QFETCH(bool, logout);
        // The client is still configuring when the break comes, and finishes
        // with "ready" before it reports the stop.
        QStringList script = ScriptedClientFolder::readyScript();
        // Drops the ready line and makes the second line an on-break reply that prints ready and
        // then the stop.
        script.removeAll(kReadyLine);
        script.replace(1, QStringLiteral(R"(on-break {"event":"ready"}\n{"event":"disconnected","reason":"user"})"));
        SessionHarness h(script);
        QVERIFY(h.ready());
        ApiClient &api = h.api();
        // Spies on the tunnel's own ready signal, proving the late ready did arrive so the checks
        // below show it was ignored.
        QSignalSpy lateReady(&api.vpnProcess(), &VpnProcess::vpnReady);
        api.joinVlan(QStringLiteral("A3F829"));
        QTRY_COMPARE_WITH_TIMEOUT(api.vpnStatus(), QStringLiteral("configuring"), kEventWaitMs);
        if (logout)
            api.logout();
        else
            api.disconnectVlan();
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!api.vpnProcess().running(), kEventWaitMs);
        QCOMPARE(lateReady.count(), 1);
        // The late ready started no lobby socket and no session timers.
        QVERIFY(!api.lobbyOrTimersAlive());
        QVERIFY(!api.lobbyJoined());
        // A sign-out clears the presence fully; a leave returns it to the lobby.
        QCOMPARE(h.discordPresenceState(), logout ? DiscordPresence::State::None : DiscordPresence::State::Lobby);
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
        QCOMPARE(h.count(QStringLiteral("error:")), 0);

        // Live in another room: a lobby socket of the old session would have
        // reached the service before this one did.
        h.client().setScript(ScriptedClientFolder::readyScript());
        // The sign-out dropped the session's tokens, so sign in again before the next join.
        if (logout)
            QVERIFY(signInDemo(api));
        QVERIFY(h.joinAndWaitLive(QStringLiteral("D01366")));
        const QJsonObject lobby = h.lobby();
        // column takes each entry's vlan_id: the new room's socket is the only one ever opened and
        // the only one still open.
        QCOMPARE(column(lobby.value(QStringLiteral("opened")).toArray(), "vlan_id"), QStringList({"D01366"}));
        QCOMPARE(column(lobby.value(QStringLiteral("open")).toArray(), "vlan_id"), QStringList({"D01366"}));
    }

    void leaveWaitsForAClientThatIgnoresTheBreak()
    {
        QStringList script = ScriptedClientFolder::readyScript();
        // The second script line makes the client ignore the stop request.
        script.replace(1, QStringLiteral("ignore-break"));
        SessionHarness h(script);
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        QElapsedTimer clock;
        clock.start();
        h.api().disconnectVlan();
        // At 1.5 s the client is still alive, so neither the leave request nor the disconnect
        // signal may have happened yet.
        QTest::qWait(1500);
        // The post waits for the tunnel's end, here the kill after the grace time.
        QVERIFY(!h.apiPaths().contains(QStringLiteral("/api/vlans/A3F829/disconnect")));
        QCOMPARE(h.count(QStringLiteral("disconnect")), 0);
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        // The disconnect comes at least 4900 ms after the leave, showing the wait lasted until the
        // client was killed.
        QVERIFY(clock.elapsed() >= 4900);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/A3F829/disconnect")), 1, kEventWaitMs);
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
    }

    void leaveRemovesTheManagedHostsBlock()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        QFile hosts(h.hostsPath());
        QVERIFY(hosts.open(QIODevice::WriteOnly));
        // A hosts file whose managed block, between the two markers, sits between other lines.
        hosts.write(("127.0.0.1 localhost\n" + kHostsBlockStartMarker + "\n10.20.0.9 peer\n"
                     + kHostsBlockEndMarker + "\n::1 ip6-localhost\n").toUtf8());
        hosts.close();
        h.api().disconnectVlan();
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QVERIFY(hosts.open(QIODevice::ReadOnly));
        // The leave removes both markers and everything between them, keeping the other lines in
        // their order.
        QCOMPARE(QString::fromUtf8(hosts.readAll()), QStringLiteral("127.0.0.1 localhost\n::1 ip6-localhost\n"));
    }

    void switchingRoomsFinishesTheOldLeaveFirst()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        h.seen.clear();
        // As a deep link does it: leave and join back to back.
        h.api().disconnectVlan();
        h.api().joinVlan(QStringLiteral("D01366"));
        QVERIFY(h.waitFor(QStringLiteral("join:D01366")));
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        QCOMPARE(h.api().connectedVlanId(), QStringLiteral("D01366"));
        QCOMPARE(h.api().vpnStatus(), QStringLiteral("ready"));
        // The old room's drop and disconnect come before the new room's connected.
        QCOMPARE(h.seen.mid(0, 3), QStringList({"connected:false", "disconnect", "connected:true"}));
        const QStringList paths = h.apiPaths();
        // The service hears the old room's leave before the new room's join.
        QVERIFY(paths.indexOf(QStringLiteral("/api/vlans/A3F829/disconnect"))
                < paths.indexOf(QStringLiteral("/api/vlans/D01366/join")));
        // The new room is never sent a leave request.
        QVERIFY(!paths.contains(QStringLiteral("/api/vlans/D01366/disconnect")));
        QVERIFY(h.client().arguments().contains(QStringLiteral("D01366")));
    }

    void craftedIdsReachOnlyTheirOwnJoinEndpoint_data()
    {
        // Each id must become one percent-encoded path segment, so slashes, dots, query and
        // fragment signs cannot reach another endpoint, while unreserved characters stay as they
        // are.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("traversal") << "x/../../auth/logout?" << "/api/vlans/x%2F..%2F..%2Fauth%2Flogout%3F/join";
        QTest::newRow("fragment") << "v1#frag" << "/api/vlans/v1%23frag/join";
        QTest::newRow("query") << "v1?a=b&c" << "/api/vlans/v1%3Fa%3Db%26c/join";
        QTest::newRow("blank and utf-8") << "اتاق 1" << "/api/vlans/%D8%A7%D8%AA%D8%A7%D9%82%201/join";
        QTest::newRow("ordinary") << "room-1.a_b~" << "/api/vlans/room-1.a_b~/join";
    }

    void craftedIdsReachOnlyTheirOwnJoinEndpoint()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        SessionHarness h;
        QVERIFY(h.ready());
        // Kept to prove afterwards that nothing signed the session out.
        const QString refresh = h.api().refreshToken();
        // Clears the service's record so apiPaths holds only the join's path.
        h.service().reset();
        h.api().joinVlan(id);
        // The service has no room under the encoded id, so the join ends with the not-found error.
        QVERIFY(h.waitFor(QStringLiteral("error:VLAN not found")));
        QCOMPARE(h.apiPaths(), QStringList({path}));
        // The session's token still works: nothing signed it out.
        int status = 0;
        h.service().call("GET", QStringLiteral("/api/auth/me"), {}, &status, h.api().accessToken());
        QCOMPARE(status, 200);
        QCOMPARE(h.api().refreshToken(), refresh);
        QVERIFY(!h.api().connected());
    }

    void craftedDeepLinkWhileLiveLeavesThenJoinsOnlyThatId()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        DeepLinkRouter router(&h.api());
        h.service().reset();
        h.seen.clear();
        // A link whose id holds path, query and fragment signs: the router leaves the live room
        // first, then joins that whole text as one id.
        router.handleInstanceMessage(QStringLiteral("corvana://join/x/../../auth/logout?#"));
        QVERIFY(h.waitFor(QStringLiteral("error:VLAN not found")));
        QCOMPARE(h.seen, QStringList({"connected:false", "disconnect", "error:VLAN not found"}));
        // The # stays part of the id and is encoded too, and no sign-out path is called.
        QTRY_COMPARE_WITH_TIMEOUT(h.apiPaths(), QStringList({"/api/vlans/A3F829/disconnect",
                                                "/api/vlans/x%2F..%2F..%2Fauth%2Flogout%3F%23/join"}), kEventWaitMs);
        QVERIFY(!h.api().refreshToken().isEmpty());
    }

    // Ids of dot, dot-dot or nothing cannot form one path segment, so they fail locally with the
    // error in the current language and nothing is sent.
    void idsThatCannotBeOneSegmentAreRefusedUnsent()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        h.service().reset();
        for (const char *id : {"..", ".", ""})
            h.api().joinVlan(QString::fromLatin1(id));
        h.api().setLang(QStringLiteral("fa"));
        h.api().joinVlan(QStringLiteral(".."));
        QCOMPARE(h.seen, QStringList({"error:VLAN not found", "error:VLAN not found", "error:VLAN not found",
                                      QStringLiteral("error:شبکه یافت نشد")}));
        // A local refusal leaves the client not busy.
        QVERIFY(!h.api().busy());
        QCOMPARE(h.apiPaths(), QStringList());
    }

    void encodedIdsAlsoReachTheLobbyAndTheLeave()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        const QString id = QStringLiteral("a/b?c#d");
        // Creates an empty room whose id holds separator characters.
        h.control(QStringLiteral("/test/room"), {{QStringLiteral("id"), id}, {QStringLiteral("members"), QJsonArray{}}});
        QVERIFY(h.joinAndWaitLive(id));
        // The lobby socket path encodes the id the same way as the join.
        QCOMPARE(h.lobby().value(QStringLiteral("opened")).toArray().at(0).toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/api/ws/a%2Fb%3Fc%23d"));
        h.api().disconnectVlan();
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(h.apiPaths().contains(QStringLiteral("/api/vlans/a%2Fb%3Fc%23d/disconnect")), kEventWaitMs);
    }

    void logoutWhileLiveLeavesTheRoom()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("54651D")));
        QSignalSpy out(&h.api(), &ApiClient::logoutDone);
        h.api().logout();
        // logoutDone has fired by the time logout returns, with the presence cleared, while the
        // leave goes on afterwards.
        QCOMPARE(out.count(), 1);
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::None);
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QVERIFY(!h.api().connected());
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.apiPaths().contains(QStringLiteral("/api/auth/logout")), kEventWaitMs);
        QCOMPARE(countOf(h.apiPaths(), QStringLiteral("/api/vlans/54651D/disconnect")), 1);
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
        // The room was told while the tokens were still good, before the sign-out notice.
        const QStringList paths = h.apiPaths();
        // The leave is posted before the sign-out request.
        QVERIFY(paths.indexOf(QStringLiteral("/api/vlans/54651D/disconnect")) < paths.indexOf(QStringLiteral("/api/auth/logout")));
        const QJsonArray members = h.service().call("GET", QStringLiteral("/test/room/54651D"))
                                       .value(QStringLiteral("members")).toArray();
        QVERIFY(!members.isEmpty());
        QVERIFY(!members.contains(QStringLiteral("demo")));
    }

    void aFailureWhileSigningOutKeepsThePresenceCleared()
    {
        QStringList script = ScriptedClientFolder::readyScript();
        // When told to stop, the client prints a configuration error.
        script.replace(1, QStringLiteral(R"(on-break {"event":"error","code":"config_error","message":"late"})"));
        SessionHarness h(script);
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("54651D")));
        h.api().logout();
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::None);
        QVERIFY(h.waitFor(QStringLiteral("error:late")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        // The error from the break must not bring the presence back.
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::None);
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
        QVERIFY(!h.api().lobbyOrTimersAlive());
        QTRY_COMPARE_WITH_TIMEOUT(countOf(h.apiPaths(), QStringLiteral("/api/vlans/54651D/disconnect")), 1, kEventWaitMs);
    }
};

CORVANA_TEST_MAIN(ApiClientVlanTest)
#include "api_client_vlan_test.moc"
