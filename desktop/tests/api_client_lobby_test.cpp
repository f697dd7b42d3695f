/*
 * Tests the lobby connection that ApiClient keeps while a room is joined, driving it through a
 * SessionHarness that hosts the service and the lobby, runs the tunnel process and records the
 * client's signals as short strings in h.seen. Each test builds its own harness and checks ready()
 * first; most then shrink the lobby timings with fastTimings so backoff, steadiness and the
 * watchdog play out in milliseconds. A test pushes frames with lobbySend or lobbySendRaw, or
 * changes the lobby's behaviour with control(), then checks h.seen, the lobby's counters
 * (openings, sign-ins, closed connections) and the log written after a LogMark. The cases cover
 * the lobby address, message handling before and after the first member list, session-ending
 * events, reconnect backoff and giving up, token refresh, oversized messages, the watchdog,
 * leaving mid-backoff and a tunnel that becomes ready again.
 */
#include "service/api_client.h"
#include "service/list_bounds.h"
#include "session/lobby_socket.h"
#include "shell/logger.h"
#include "support/session_harness.h"
#include "support/test_main.h"
#include "support/wait_bounds.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// Reconnect delays start at 20 ms and double up to 320 ms, so five attempts wait 20, 40, 80, 160
// and 320 ms, the sequence the backoff tests check.
ApiClient::LobbyTimings fastTimings()
{
    ApiClient::LobbyTimings t;
    t.pingMs = 100;
    // Per the flaky-line case below, a connection that has its member list and stays up past this
    // long resets the reconnect count even without a ping.
    t.steadyMs = 300;
    t.watchdogTickMs = 20;
    // Far above any stall of a loaded machine: only the watchdog's own test shortens it.
    t.silenceLimitMs = 10000;
    t.firstReconnectDelayMs = 20;
    t.maxReconnectDelayMs = 320;
    return t;
}

// Log text written from now on.
class LogMark
{
public:
    // Remembers how long the log already is, so text() and count() see only lines written after
    // construction; count() counts non-overlapping occurrences of the text.
    LogMark() : m_at(SessionHarness::logText().size()) {}
    QString text() const { return SessionHarness::logText().mid(m_at); }
    int count(const QString &line) const { return int(text().count(line)); }

private:
    qsizetype m_at;
};

// Waits until the lobby reports its first open connection as signed in; returns false if that has
// not happened within kEventWaitMs.
bool signedInOnLobby(SessionHarness &h)
{
    return QTest::qWaitFor([&]() {
        const QJsonArray open = h.lobby().value(QStringLiteral("open")).toArray();
        return !open.isEmpty() && open.at(0).toObject().value(QStringLiteral("signed_in")).toBool();
    }, kEventWaitMs);
}

// Collects the text of every frame the client has sent to the lobby, which the tests search for
// pings and token refreshes.
QStringList frameTexts(SessionHarness &h)
{
    QStringList texts;
    for (const QJsonValue &frame : h.lobbyFrames())
        texts << frame.toObject().value(QStringLiteral("text")).toString();
    return texts;
}

} // namespace

class ApiClientLobbyTest : public QObject
{
    Q_OBJECT

private slots:
    // The logger is set up once before any test, so the log lines the tests look for are written.
    void initTestCase() { Logger::instance().init(); }

    void addressFollowsTheBaseUrl()
    {
        ApiClient api;
        api.setBaseUrl(QStringLiteral("https://api.example.net"));
        // The http or https scheme becomes ws or wss and /api/ws/ plus the id is appended.
        QCOMPARE(api.lobbyAddress(QStringLiteral("v1")), QStringLiteral("wss://api.example.net/api/ws/v1"));
        api.setBaseUrl(QStringLiteral("http://127.0.0.1:8080/"));
        // A trailing slash on the base URL is kept, giving the double slash.
        QCOMPARE(api.lobbyAddress(QStringLiteral("v1")), QStringLiteral("ws://127.0.0.1:8080//api/ws/v1"));
        // The scheme swap is case-sensitive; the id is one encoded segment.
        api.setBaseUrl(QStringLiteral("HTTPS://x"));
        // "../a b" turns into one segment, the slash as %2F and the space as %20, and the
        // uppercase scheme is left as it is.
        QCOMPARE(api.lobbyAddress(QStringLiteral("../a b")), QStringLiteral("HTTPS://x/api/ws/..%2Fa%20b"));
    }

    void messagesBeforeAndAfterTheFirstMemberList()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        LogMark log;
        // The silent lobby never sends a member list, so joinVlan is used directly rather than
        // joinAndWaitLive, and only the sign-in is awaited.
        h.control(QStringLiteral("/test/lobby/silent"));
        h.api().joinVlan(QStringLiteral("A3F829"));
        QVERIFY(signedInOnLobby(h));
        h.seen.clear();
        auto send = [&](const QJsonObject &m) { h.lobbySend(m); };
        send({{"type", "user_connected"}, {"username", "bob"}});
        send({{"type", "user_disconnected"}, {"username", "bob"}});
        send({{"type", "user_kicked"}, {"username", "carol"}});
        send({{"type", "user_ip_assigned"}, {"username", "mark1"}, {"assigned_ip", "10.0.0.1"}});
        // The address frame is sent last, so once it is seen the frames before it have been
        // handled.
        QVERIFY(h.waitFor(QStringLiteral("ip:mark1:10.0.0.1")));
        // Only the kick is reported before the member list.
        QCOMPARE(h.seen, QStringList({"event:user_kicked:carol", "ip:mark1:10.0.0.1"}));
        // Until a member list arrives, the lobby does not count as joined.
        QVERIFY(!h.api().lobbyJoined());

        h.seen.clear();
        const QJsonArray users{QJsonObject{{"username", "demo"}}, QJsonObject{{"username", "bob"}}};
        QSignalSpy members(&h.api(), &ApiClient::usersUpdated);
        // The first member list emits usersUpdated with the array as sent, marks the lobby joined
        // and gives the presence a party size taken from players.
        send({{"type", "users"}, {"users", users}, {"players", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(members.count(), 1, kEventWaitMs);
        QCOMPARE(members.at(0).at(0).toJsonArray(), users);
        QVERIFY(h.api().lobbyJoined());
        QCOMPARE(h.api().discordPresence().partySize(), 2);
        send({{"type", "users"}, {"users", users}, {"players", 2}});
        send({{"type", "user_connected"}, {"username", "bob"}});
        send({{"type", "pong"}});
        send({{"type", "name_changed"}, {"name", "Renamed"}});
        send({{"type", "name_changed"}, {"name", "Renamed"}});
        send({{"type", "name_changed"}, {"name", ""}});
        // Frames of the wrong shape are logged and skipped.
        h.lobbySendRaw(QStringLiteral("not json {"));
        h.lobbySendRaw(QStringLiteral("[1,2,3]"));
        h.lobbySendRaw(QStringLiteral(R"({"type":"mystery","username":"demo"})"));
        h.lobbySendRaw(QStringLiteral(R"({"type":7})"));
        h.lobbySendRaw(QStringLiteral(R"({"type":"users","users":"nope","players":"x"})"));
        // 300000 bytes is under the 524288-byte limit checked in the oversized-message test, so
        // this is skipped as bad JSON and the connection stays up.
        h.lobbySendRaw(QString(300000, QLatin1Char('x')));
        send({{"type", "user_ip_assigned"}, {"username", "mark2"}, {"assigned_ip", "10.0.0.2"}});
        QVERIFY(h.waitFor(QStringLiteral("ip:mark2:10.0.0.2")));
        // After the member list, bob's user_connected is reported, unlike before it.
        QCOMPARE(h.seen, QStringList({"users:2", "users:2", "event:user_connected:bob", "users:0",
                                      "connected:true", "users:0", "ip:mark2:10.0.0.2"}));
        // The empty name_changed leaves the name at "Renamed".
        QCOMPARE(h.api().connectedVlanName(), QStringLiteral("Renamed"));
        QVERIFY(h.api().connected());
        // Repeated member lists do not log the connection to the room a second time.
        QCOMPARE(log.count(QStringLiteral("connected to room A3F829")), 1);
        QVERIFY(log.text().contains(QStringLiteral("[INF] ws: recv: not json {")));
    }

    void kickOrSelfDisconnectEndsTheSession_data()
    {
        // The message column is the error text expected in the language of that row.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("kick") << "en" << "user_kicked" << "You were kicked from the network";
        QTest::newRow("kick fa") << "fa" << "user_kicked" << "توسط مدیر از شبکه اخراج شدید";
        QTest::newRow("self") << "en" << "user_disconnected" << "VPN connection lost";
        QTest::newRow("self fa") << "fa" << "user_disconnected" << "اتصال VPN قطع شد";
    }

    void kickOrSelfDisconnectEndsTheSession()
    {
        QFETCH(QString, lang);
        QFETCH(QString, type);
        QFETCH(QString, message);
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLang(lang);
        // joinAndWaitLive joins the room and waits until the lobby is live, unlike the
        // silent-lobby setup above.
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        // Someone else's leave changes nothing here.
        h.lobbySend({{"type", type}, {"username", "bob"}});
        QVERIFY(h.waitFor(QStringLiteral("event:%1:bob").arg(type)));
        QVERIFY(h.api().connected());
        h.seen.clear();
        h.lobbySend({{"type", type}, {"username", "demo"}});
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        // A short pause lets any late signal land before the exact comparison of h.seen.
        QTest::qWait(100);
        // The order is the event itself, the connection dropping, the disconnect, and then the
        // error in the chosen language.
        QCOMPARE(h.seen, QStringList({"event:" + type + ":demo", "connected:false", "disconnect", "error:" + message}));
        QCOMPARE(h.api().vpnStatus(), QStringLiteral("disconnected"));
        QCOMPARE(h.discordPresenceState(), DiscordPresence::State::Lobby);
        // The service ended it; nothing is posted back.
        QVERIFY(!h.apiPaths().contains(QStringLiteral("/api/vlans/A3F829/disconnect")));
        // The lobby connection is closed as part of ending the session.
        QTRY_VERIFY_WITH_TIMEOUT(h.lobby().value(QStringLiteral("open")).toArray().isEmpty(), kEventWaitMs);
    }

    void reconnectsGrowThenGiveUpAfterFive()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLobbyTimingsForTesting(fastTimings());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));

        // A connection whose ping is answered, on any attempt, resets the count and the delay.
        LogMark first;
        // The lobby cuts the line and refuses the next two attempts, so the third attempt is the
        // one that gets through.
        h.control(QStringLiteral("/test/lobby/drop"), {{"refuse", 2}});
        QTRY_VERIFY_WITH_TIMEOUT(first.text().contains(QStringLiteral("attempt 3/5")), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        // The second attempt waits 40 ms, twice the first reconnect delay of 20 ms.
        QVERIFY(first.text().contains(QStringLiteral("reconnecting in 40ms (attempt 2/5)")));
        QTRY_VERIFY_WITH_TIMEOUT(first.text().contains(QStringLiteral("[INF] ws: connection steady \u2014 reconnect count reset")),
                                 kEventWaitMs);

        LogMark log;
        h.seen.clear();
        // With 100 refusals every attempt fails, so the client must give up after its fifth.
        h.control(QStringLiteral("/test/lobby/drop"), {{"refuse", 100}});
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        const QString text = log.text();
        int delay = 20;
        // Checks each of the five warnings: attempt 1 waits 20 ms, attempt 2 40 ms, and so on up
        // to attempt 5 at 320 ms.
        for (int attempt = 1; attempt <= 5; ++attempt, delay *= 2)
            QVERIFY2(text.contains(QStringLiteral("[WRN] ws: disconnected unexpectedly \u2014 reconnecting in %1ms (attempt %2/5)")
                                       .arg(delay).arg(attempt)),
                     qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("attempt 6/5")));
        QVERIFY(text.contains(QStringLiteral("[ERR] ws: giving up after 5 attempts \u2014 disconnecting")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        // Waits out signals still on their way before the list is compared.
        QTest::qWait(100);
        // A pong already on its way when the line was cut (pings go every 100 ms here)
        // still brings the member list; what follows the cut is the check.
        while (!h.seen.isEmpty() && h.seen.first().startsWith(QLatin1String("users:")))
            h.seen.removeFirst();
        // Named in full on a failure: a list of other size would say only its size.
        QVERIFY2(h.seen == QStringList({"connected:false", "disconnect", "error:Connection to server lost"}),
                 qPrintable(h.seen.join(QStringLiteral(" | "))));
        // One reconnect log line per attempt, five in all.
        QCOMPARE(log.count(QStringLiteral("reconnecting to A3F829")), 5);
    }

    void refusedConnectionsCountAsDrops()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLobbyTimingsForTesting(fastTimings());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        LogMark log;
        // The lobby moves out of reach: every attempt is refused at once.
        h.api().setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
        h.control(QStringLiteral("/test/lobby/drop"));
        QVERIFY(h.waitFor(QStringLiteral("error:Connection to server lost")));
        // The reconnect address follows the base URL set after the join.
        QVERIFY(log.text().contains(QStringLiteral("connecting to ws://127.0.0.1:1/api/ws/A3F829")));
        QCOMPARE(log.count(QStringLiteral("reconnecting to A3F829")), 5);
        // Five failed attempts still end in a single disconnect.
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
    }

    void tokenErrorReopensOnceAndKeepsTheClock()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLobbyTimingsForTesting(fastTimings());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        LogMark log;
        // token_error makes the client open a second lobby connection in place of the first.
        h.lobbySend({{"type", "token_error"}});
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 2, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        // The retired socket's close is not counted as a drop of the new one.
        QTest::qWait(300);
        QCOMPARE(h.lobbyOpenings(), 2);
        QVERIFY(!log.text().contains(QStringLiteral("disconnected unexpectedly")));
        QVERIFY(log.text().contains(QStringLiteral("[WRN] ws: token refresh rejected \u2014 reconnecting")));
        // tickChanged still fires after the reopen, so the session clock was not stopped.
        QSignalSpy tick(&h.api(), &ApiClient::tickChanged);
        QVERIFY(tick.wait(kEventWaitMs));
        // The reopen ends nothing: no error and no disconnect are reported.
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
        QCOMPARE(h.count(QStringLiteral("disconnect")), 0);
    }

    void lobbiesThatEndEveryConnectionBackOffUnlessItStaysUp_data()
    {
        // Each row names the control path that shapes the lobby's behaviour and the body posted to
        // it.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("why"); // empty: the room is kept
        QTest::newRow("refused") << QStringLiteral("/test/lobby/reject-sign-in") << QJsonObject{{"after_users", false}}
                                 << QStringLiteral("sign-in rejected (token_error)");
        // The member list of a refused sign-in does not make the connection a good one.
        QTest::newRow("members, then refused") << QStringLiteral("/test/lobby/reject-sign-in")
                                               << QJsonObject{{"after_users", true}}
                                               << QStringLiteral("token refresh rejected");
        // A flaky line: each connection lists the members and stays up past
        // steadyMs, but drops before its first ping.
        QTest::newRow("members, then dropped a while later")
            << QStringLiteral("/test/lobby/flaky") << QJsonObject{{"cut_after_ms", 700}} << QString();
    }

    void lobbiesThatEndEveryConnectionBackOffUnlessItStaysUp()
    {
        QFETCH(QString, control);
        QFETCH(QJsonObject, body);
        QFETCH(QString, why);
        SessionHarness h;
        QVERIFY(h.ready());
        // Every row uses the fast timings but with pings that never come, so only steadiness can
        // reset the count.
        ApiClient::LobbyTimings timings = fastTimings();
        timings.pingMs = 60000; // no connection lives to its first ping
        h.api().setLobbyTimingsForTesting(timings);
        LogMark log;
        h.control(control, body);
        h.api().joinVlan(QStringLiteral("A3F829"));
        if (why.isEmpty()) {
            // Each drop starts the count afresh: more sign-ins than the limit allows, and the room is kept.
            QTRY_VERIFY_WITH_TIMEOUT(h.lobby().value(QStringLiteral("sign_ins")).toInt() >= 2 + LobbySocket::kMaxReconnects,
                                     kEventWaitMs);
            QVERIFY2(log.text().contains(QStringLiteral("[INF] ws: connection steady \u2014 reconnect count reset")),
                     qPrintable(log.text()));
            QCOMPARE(h.count(QStringLiteral("error:")), 0);
            QCOMPARE(h.count(QStringLiteral("disconnect")), 0);
            QVERIFY(h.api().connected());
            QVERIFY(h.api().vpnProcess().running());
            return;
        }
        // The refusing rows must exhaust their reconnects and end the session.
        QVERIFY(h.waitFor(QStringLiteral("error:Connection to server lost")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.api().vpnProcess().running(), kEventWaitMs);
        // Waits long enough that a further sign-in would have shown up before the count is
        // checked.
        QTest::qWait(500);
        // The first sign-in and one for each reconnect, no more, each later than the last.
        QCOMPARE(h.lobby().value(QStringLiteral("sign_ins")).toInt(), 1 + LobbySocket::kMaxReconnects);
        // The last attempt waits 320 ms, 20 ms doubled four times, which is also
        // maxReconnectDelayMs.
        QVERIFY2(log.text().contains(QStringLiteral("[WRN] ws: %1 \u2014 reconnecting in 320ms (attempt 5/5)").arg(why)),
                 qPrintable(log.text()));
        QCOMPARE(h.count(QStringLiteral("error:")), 1);
        QCOMPARE(h.count(QStringLiteral("disconnect")), 1);
        // No lobby socket or timer is left running after giving up.
        QVERIFY(!h.api().lobbyOrTimersAlive());
    }

    // A room listing more members than the window takes: both the join reply and the
    // lobby's member list reach QML cut to the first ones, with a warning each.
    void longMemberListsAreCut()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        // 77 more members than ListBounds::kMembers allows.
        const int members = int(ListBounds::kMembers) + 77;
        QJsonArray names{QStringLiteral("demo")};
        for (int i = 1; i < members; ++i)
            names.append(QStringLiteral("member%1").arg(i, 4, 10, QLatin1Char('0')));
        h.control(QStringLiteral("/test/room"), {{"id", "A3F829"}, {"members", names}, {"capacity", 64}});
        LogMark log;
        QSignalSpy lists(&h.api(), &ApiClient::usersUpdated);
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        // At least two lists are expected, one from the join reply and one from the lobby.
        QTRY_VERIFY_WITH_TIMEOUT(lists.count() >= 2, kEventWaitMs);
        for (const QList<QVariant> &list : std::as_const(lists)) {
            const QJsonArray users = list.at(0).toJsonArray();
            QCOMPARE(users.size(), ListBounds::kMembers);
            QCOMPARE(users.first().toObject().value(QStringLiteral("username")).toString(), QStringLiteral("demo"));
            // The second argument still reports the full member count, not the cut size.
            QCOMPARE(list.at(1).toInt(), members);
        }
        // One warning for each list that was cut.
        QCOMPARE(log.count(QStringLiteral("[WRN] vlan: members: %1 entries in the reply, only the first %2 kept")
                               .arg(members)
                               .arg(ListBounds::kMembers)),
                 int(lists.count()));
    }

    void oversizedMessageEndsTheConnectionUnread_data()
    {
        QTest::addColumn<qint64>("frameBytes");
        // One 64 MiB frame, or the same message split into 1024 frames of 64 KiB.
        QTest::newRow("one frame") << qint64(64) * 1024 * 1024;
        QTest::newRow("many frames") << qint64(64) * 1024;
    }

    void oversizedMessageEndsTheConnectionUnread()
    {
        QFETCH(qint64, frameBytes);
        const qint64 messageBytes = qint64(64) * 1024 * 1024;
        SessionHarness h;
        QVERIFY(h.ready());
        h.api().setLobbyTimingsForTesting(fastTimings());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        LogMark log;
        h.control(QStringLiteral("/test/lobby/send"),
                  {{"raw", "x"}, {"repeat", messageBytes}, {"frame_bytes", frameBytes}});
        // The connection ends over the size limit and a second one is opened and joined.
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 2, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        // The client stopped reading long before the end: the rest was never sent.
        const QJsonArray closed = h.lobby().value(QStringLiteral("closed")).toArray();
        QCOMPARE(closed.size(), 1);
        // The lobby records what it managed to send before the close; less than half of the 64 MiB
        // means the client closed early.
        QVERIFY(closed.at(0).toObject().value(QStringLiteral("sent_bytes")).toInteger() < messageBytes / 2);
        QVERIFY(log.text().contains(QStringLiteral("[WRN] ws: message larger than 524288 bytes refused \u2014 reconnecting in")));
        // None of the refused payload reaches the log.
        QVERIFY(!log.text().contains(QString(1024, QLatin1Char('x'))));
        QVERIFY(h.api().connected());
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
    }

    void renewedTokenIsHandedToTheLobby()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        const QString oldToken = h.api().accessToken();
        LogMark log;
        // Expiring tokens at the service makes the next request, fetchMotd here, renew the access
        // token.
        h.service().expireAccessTokens();
        QSignalSpy motd(&h.api(), &ApiClient::motdReceived);
        h.api().fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        QVERIFY(h.api().accessToken() != oldToken);
        // The expected frame has "token" before "type" because QJsonObject keeps its keys in
        // sorted order.
        const QString expected = QStringLiteral(R"({"token":"%1","type":"refresh_token"})").arg(h.api().accessToken());
        QTRY_VERIFY_WITH_TIMEOUT(frameTexts(h).contains(expected), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("[INF] ws: token refresh accepted")), kEventWaitMs);

        // A rejected one makes the client sign in to the lobby again.
        h.control(QStringLiteral("/test/lobby/reject-token"));
        h.service().expireAccessTokens();
        h.api().fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        // The rejection shows up as a second lobby opening, after which the client is joined
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 2, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        QVERIFY(h.api().connected());
    }

    void watchdogEndsASilentServerAndALobbyThatNeverListsMembers()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        ApiClient::LobbyTimings timings = fastTimings();
        // Only this test brings the silence limit down to 2 s.
        timings.silenceLimitMs = 2000;
        h.api().setLobbyTimingsForTesting(timings);
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        LogMark log;
        // Pings are answered, so the watchdog stays quiet well past its limit.
        QTRY_VERIFY_WITH_TIMEOUT(frameTexts(h).count(QStringLiteral(R"({"type":"ping"})")) >= 30, kEventWaitMs);
        QCOMPARE(h.lobbyOpenings(), 1);
        // From here the lobby stops answering.
        h.control(QStringLiteral("/test/lobby/silent"));
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("[WRN] ws: no traffic from server for >2s")), kEventWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 2, kEventWaitMs);
        // The new connection takes the sign-in and never brings its member
        // list: once the same limit has passed, that is a failed attempt too.
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 3, kEventWaitMs);
        // Attempt 2 waits 40 ms: attempt 1 followed the silence, attempt 2 the missing member
        // list.
        QVERIFY2(log.text().contains(QStringLiteral("[WRN] ws: no member list within 2s \u2014 reconnecting in 40ms (attempt 2/5)")),
                 qPrintable(log.text()));
        QVERIFY(!h.api().lobbyJoined());
        QVERIFY(h.api().connected());
        QCOMPARE(h.count(QStringLiteral("error:")), 0);
    }

    void leaveStopsAPendingReconnect()
    {
        SessionHarness h;
        QVERIFY(h.ready());
        ApiClient::LobbyTimings slow = fastTimings();
        // A 2 s first delay keeps the reconnect pending long enough to leave during it.
        slow.firstReconnectDelayMs = 2000;
        h.api().setLobbyTimingsForTesting(slow);
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        LogMark log;
        h.control(QStringLiteral("/test/lobby/drop"));
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("attempt 1/5")), kEventWaitMs);
        h.api().disconnectVlan();
        QVERIFY(h.waitFor(QStringLiteral("disconnect")));
        // Waits past the 2 s delay so a reconnect that was not stopped would have opened a second
        // connection.
        QTest::qWait(2500);
        QCOMPARE(h.lobbyOpenings(), 1);
        QVERIFY(!log.text().contains(QStringLiteral("reconnecting to")));
    }

    void tunnelReadyAgainOpensTheLobbyAfresh()
    {
        // The tunnel script's last line is replaced so that after 700 ms the tunnel reports
        // reconnecting, connecting and ready again.
        QStringList script = ScriptedClientFolder::readyScript();
        script.removeLast();
        script << QStringLiteral("sleep 700") << QStringLiteral(R"(out {"event":"reconnecting","backoff":"1"})")
               << QStringLiteral(R"(out {"event":"connecting"})") << QStringLiteral(R"(out {"event":"ready"})")
               << QStringLiteral("wait");
        SessionHarness h(script);
        QVERIFY(h.ready());
        QVERIFY(h.joinAndWaitLive(QStringLiteral("A3F829")));
        // The second ready opens a fresh lobby connection.
        QTRY_COMPARE_WITH_TIMEOUT(h.lobbyOpenings(), 2, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.api().lobbyJoined(), kEventWaitMs);
        // A short wait shows that no third opening follows.
        QTest::qWait(200);
        QCOMPARE(h.lobbyOpenings(), 2);
        QVERIFY(h.api().connected());
    }
};

CORVANA_TEST_MAIN(ApiClientLobbyTest)
#include "api_client_lobby_test.moc"
