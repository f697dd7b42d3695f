/*
 * Tests ApiClient's account and catalogue calls against a test service that the fixture starts
 * before each test and stops after it. It covers sign-in and registration, sign-out order and what
 * is sent after it, the player's own record, list payloads and their bounds, paging, avatars,
 * password and name changes, and a join through a real tunnel server. Each test watches the
 * client's signals with QSignalSpy, the requests the service recorded through requestsTo, and
 * lines in the log file. nextCall sets the service's next answers on a path ahead of time, and
 * reset empties its record of requests so that later counts start from zero.
 */
#include "service/api_client.h"
#include "service/list_bounds.h"
#include "session/credential_store.h"
#include "shell/logger.h"
#include "support/api_fixture.h"
#include "support/api_test_helpers.h"
#include "support/log_file_text.h"
#include "support/test_main.h"
#include "support/test_service.h"
#include "support/wait_bounds.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The calls the window makes by itself, and the player's own join, with the
// path each would ask for.
struct ServiceCall
{
    // What the recorded requests are searched for; for calls whose path carries an argument it is
    // only the shared prefix, as with "/api/games/" or "/api/users/".
    const char *path;
    std::function<void(ApiClient &)> make;
};

// A function-local static, so the data function and the test index the same list: row i of the
// data table is entry i here.
const QList<QPair<const char *, ServiceCall>> &windowCalls()
{
    static const QList<QPair<const char *, ServiceCall>> calls{
        {"message of the day", {"/api/auth/motd", [](ApiClient &a) { a.fetchMotd(); }}},
        {"public rooms", {"/api/vlans/public", [](ApiClient &a) { a.fetchPublicVlans(0, 10, {}); }}},
        {"games", {"/api/auth/games", [](ApiClient &a) { a.fetchGames(); }}},
        {"announcements", {"/api/auth/announcements", [](ApiClient &a) { a.fetchAnnouncements(); }}},
        {"own record", {"/api/auth/me", [](ApiClient &a) { a.fetchMe(); }}},
        {"pictures", {"/api/pfp/list", [](ApiClient &a) { a.fetchPfpList(); }}},
        {"dedicated games", {"/api/games/dedicated", [](ApiClient &a) { a.fetchDedicatedGames(); }}},
        {"dedicated servers", {"/api/games/", [](ApiClient &a) { a.fetchDedicatedGameServers(QStringLiteral("1")); }}},
        {"avatar", {"/api/users/", [](ApiClient &a) { a.fetchAvatar(QStringLiteral("demo")); }}},
        {"join", {"/api/vlans/A3F829", [](ApiClient &a) { a.joinVlan(QStringLiteral("A3F829")); }}},
    };
    return calls;
}

} // namespace

class ApiClientAccountTest : public QObject, private ApiFixture
{
    Q_OBJECT

private:
    // What the service itself answers, to compare with what reaches QML.
    QJsonArray direct(const QString &path)
    {
        // Asks the service directly with the client's own access token and takes its "items", the
        // array the client's signal should pass on unchanged.
        return service->call("GET", path, {}, nullptr, api->accessToken())
            .value(QStringLiteral("items"))
            .toArray();
    }

    QString lastPath()
    {
        // The last recorded /api/ request is the path the client just asked for, since each test
        // calls this right after waiting for that reply; it is empty when nothing was asked.
        const QJsonArray calls = service->requestsTo(QStringLiteral("/api/"));
        return calls.isEmpty() ? QString()
                               : calls.last().toObject().value(QStringLiteral("path")).toString();
    }

private slots:
    void initTestCase() { Logger::instance().init(); }

    void init() { QVERIFY(startFixture()); }

    void cleanup() { stopFixture(); }

    void loginStoresTokensAndPassword()
    {
        // Starts with no stored credentials, so the stored password checked below can only come
        // from this login.
        CredentialStore::removeCredentials();
        QSignalSpy user(api.get(), &ApiClient::usernameChanged);
        QSignalSpy loggedIn(api.get(), &ApiClient::loggedInChanged);
        QSignalSpy success(api.get(), &ApiClient::loginSuccess);
        // The service spells the name its own way; that spelling is kept.
        api->login(QStringLiteral("DEMO"), QStringLiteral("demo1234"));
        QVERIFY(success.wait(kEventWaitMs));
        // The signal and username carry the service's spelling "demo", while the log's attempt
        // line keeps the typed "DEMO".
        QCOMPARE(success.at(0).at(0).toString(), QStringLiteral("demo"));
        QCOMPARE(api->username(), QStringLiteral("demo"));
        // Exactly one change each: the name and the signed-in state each go from empty to set
        // once.
        QCOMPARE(user.count(), 1);
        QCOMPARE(loggedIn.count(), 1);
        QVERIFY(!api->refreshToken().isEmpty());
        QCOMPARE(CredentialStore::loadPassword(QStringLiteral("demo")), QStringLiteral("demo1234"));
        QVERIFY(logFileText().contains(QStringLiteral("[INF] auth: login attempt: DEMO")));
        QVERIFY(logFileText().contains(QStringLiteral("[INF] auth: login success: demo")));
    }

    void registerUserAndItsFailures()
    {
        QSignalSpy success(api.get(), &ApiClient::registerSuccess);
        QSignalSpy logins(api.get(), &ApiClient::loginSuccess);
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        api->registerUser(QStringLiteral("n@example.com"), QStringLiteral("Newbie"), QStringLiteral("secret1"));
        QVERIFY(success.wait(kEventWaitMs));
        QCOMPARE(success.at(0).at(0).toString(), QStringLiteral("Newbie"));
        // Registration signs the player in by itself without a loginSuccess signal, and stores the
        // password under the new name.
        QCOMPARE(logins.count(), 0);
        QVERIFY(api->loggedIn());
        QCOMPARE(CredentialStore::loadPassword(QStringLiteral("Newbie")), QStringLiteral("secret1"));
        QVERIFY(logFileText().contains(QStringLiteral("[INF] auth: register success: Newbie")));

        // A second client, never signed in, registers a name that exists; its refusal reaches only
        // its own spy, as the last check shows for api.
        ApiClient other;
        other.setBaseUrl(service->baseUrl());
        QSignalSpy otherErrors(&other, &ApiClient::requestError);
        other.registerUser(QStringLiteral("d@example.com"), QStringLiteral("demo"), QStringLiteral("secret1"));
        QVERIFY(otherErrors.wait(kEventWaitMs));
        QCOMPARE(otherErrors.takeFirst().at(0).toString(), QStringLiteral("Username already taken"));
        // The same refusal with lang "fa" comes back in Persian, so the language setting reaches
        // service errors too.
        other.setLang(QStringLiteral("fa"));
        other.registerUser(QStringLiteral("d@example.com"), QStringLiteral("demo"), QStringLiteral("secret1"));
        QVERIFY(otherErrors.wait(kEventWaitMs));
        QCOMPARE(otherErrors.takeFirst().at(0).toString(), QStringLiteral("این نام کاربری قبلا گرفته شده است"));
        QVERIFY(!other.loggedIn());
        QCOMPARE(errors.count(), 0);
    }

    void logoutClearsEverythingInOrder()
    {
        QVERIFY(signInDemo(*api));
        service->setUser({{QStringLiteral("username"), QStringLiteral("demo")}, {QStringLiteral("vip"), true}});
        QSignalSpy me(api.get(), &ApiClient::meReceived);
        api->fetchMe();
        QVERIFY(me.wait(kEventWaitMs));
        QVERIFY(api->isAdmin());
        // Both tokens are kept before logout clears them, to check what the logout notice carried.
        const QString refresh = api->refreshToken();
        const QString access = api->accessToken();
        // Empties the service's record, so the logout notice is the only request counted below.
        service->reset();

        QStringList order;
        connect(api.get(), &ApiClient::isAdminChanged, this, [&] { order << QStringLiteral("isAdmin"); });
        connect(api.get(), &ApiClient::usernameChanged, this, [&] { order << QStringLiteral("username"); });
        connect(api.get(), &ApiClient::loggedInChanged, this, [&] { order << QStringLiteral("loggedIn"); });
        connect(api.get(), &ApiClient::logoutDone, this, [&] { order << QStringLiteral("done"); });
        api->logout();
        // isAdmin comes first here only because it was true; its signal fires only on a change, as
        // the second logout's order without it shows.
        QCOMPARE(order, QStringList({QStringLiteral("isAdmin"), QStringLiteral("username"),
                                     QStringLiteral("loggedIn"), QStringLiteral("done")}));
        QVERIFY(!api->loggedIn());
        QVERIFY(!api->isAdmin());
        QVERIFY(api->username().isEmpty());
        QVERIFY(api->refreshToken().isEmpty());
        QVERIFY(CredentialStore::loadPassword(QStringLiteral("demo")).isEmpty());

        // The notice is awaited because it goes out after the signals: the access token as bearer,
        // the refresh token in the body.
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/logout")).size(), 1, kEventWaitMs);
        const QJsonObject notice = service->requestsTo(QStringLiteral("/api/auth/logout")).at(0).toObject();
        QCOMPARE(notice.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + access);
        QCOMPARE(QJsonDocument::fromJson(notice.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 QJsonObject({{QStringLiteral("refresh_token"), refresh}}));
        // The service spent the token.
        int status = 0;
        service->call("POST", QStringLiteral("/api/auth/refresh"), {{QStringLiteral("refresh_token"), refresh}}, &status);
        // A 401 for the spent refresh token shows the notice reached the service and was acted on.
        QCOMPARE(status, 401);

        // Signed out already: nothing is sent, the signals still come.
        order.clear();
        service->reset();
        api->logout();
        QCOMPARE(order, QStringList({QStringLiteral("username"), QStringLiteral("loggedIn"), QStringLiteral("done")}));
        // A 200 ms pause gives any request that would go out time to arrive before checking that
        // none did.
        QTest::qWait(200);
        QCOMPARE(service->requestsTo(QStringLiteral("/api/")).size(), 0);
    }

    // Signed out, nothing the window still asks for goes out: the service would
    // refuse it, and the player, who has just signed out, would be told "Not authenticated".
    void callsAfterSignOutAreNotSent_data()
    {
        QTest::addColumn<int>("call");
        // One row per window call, named by its label.
        for (int i = 0; i < windowCalls().size(); ++i)
            QTest::addRow("%s", windowCalls().at(i).first) << i;
    }
    void callsAfterSignOutAreNotSent()
    {
        QFETCH(int, call);
        const ServiceCall &asked = windowCalls().at(call).second;
        QVERIFY(signInDemo(*api));
        api->logout();
        // The logout notice is awaited before reset, so it cannot land in the record after it and
        // be mistaken for the call under test.
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/logout")).size(), 1, kEventWaitMs);
        service->reset();
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        asked.make(*api);
        // A registration is sent signed out too; its refusal comes behind anything sent before it.
        api->registerUser(QStringLiteral("d@example.com"), QStringLiteral("demo"), QStringLiteral("secret1"));
        // Once the registration's refusal has come, anything sent before it would have been
        // answered and recorded; a single error means the window call itself raised none.
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kEventWaitMs);
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Username already taken"));
        QCOMPARE(errors.count(), 0);
        // The service never saw the window call's path, so the player is not told "Not
        // authenticated".
        QCOMPARE(service->requestsTo(QString::fromLatin1(asked.path)).size(), 0);
    }

    void meSetsAdminOnlyOnChange()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy me(api.get(), &ApiClient::meReceived);
        QSignalSpy admin(api.get(), &ApiClient::isAdminChanged);
        QSignalSpy user(api.get(), &ApiClient::usernameChanged);
        api->fetchMe();
        QVERIFY(me.wait(kEventWaitMs));
        // The first fetch finds vip as before, false, so isAdmin emits nothing.
        QCOMPARE(admin.count(), 0);
        service->setUser({{QStringLiteral("username"), QStringLiteral("demo")}, {QStringLiteral("vip"), true}});
        api->fetchMe();
        QVERIFY(me.wait(kEventWaitMs));
        api->fetchMe();
        QVERIFY(me.wait(kEventWaitMs));
        // Two fetches with vip true give one signal: the second finds the value unchanged.
        QCOMPARE(admin.count(), 1);
        QVERIFY(api->isAdmin());
        const QList<QVariant> args = me.last();
        QCOMPARE(args.at(0).toString(), QStringLiteral("demo"));
        // Argument 3 of meReceived carries vip.
        QCOMPARE(args.at(3).toBool(), true);

        // No "vip" at all reads as false.
        service->nextCall(QStringLiteral("/api/auth/me"),
                          {{QStringLiteral("body"), QStringLiteral(R"({"username":"someone else"})")}});
        api->fetchMe();
        QVERIFY(me.wait(kEventWaitMs));
        QVERIFY(!api->isAdmin());
        QCOMPARE(admin.count(), 2);
        QCOMPARE(me.last().at(0).toString(), QStringLiteral("someone else"));
        // Argument 1 is empty, as the body carries only a username.
        QCOMPARE(me.last().at(1).toString(), QString());
        // The record's name does not rename the signed-in player: username stays "demo" and
        // usernameChanged never fires.
        QCOMPARE(api->username(), QStringLiteral("demo"));
        QCOMPARE(user.count(), 0);
    }

    void cataloguePayloadsPassUnchanged()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy games(api.get(), &ApiClient::gamesReceived);
        QSignalSpy announcements(api.get(), &ApiClient::announcementsReceived);
        QSignalSpy dedicated(api.get(), &ApiClient::dedicatedGamesReceived);
        QSignalSpy servers(api.get(), &ApiClient::dedicatedGameServersReceived);
        QSignalSpy pictures(api.get(), &ApiClient::pfpListReceived);
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);

        api->fetchGames();
        QVERIFY(games.wait(kEventWaitMs));
        QCOMPARE(games.at(0).at(0).toJsonArray(), direct(QStringLiteral("/api/auth/games")));
        // The list is not empty, so the equality above is not just two empty arrays.
        QVERIFY(!games.at(0).at(0).toJsonArray().isEmpty());

        api->fetchAnnouncements();
        QVERIFY(announcements.wait(kEventWaitMs));
        QCOMPARE(announcements.at(0).at(0).toJsonArray(), direct(QStringLiteral("/api/auth/announcements")));

        api->fetchDedicatedGames();
        QVERIFY(dedicated.wait(kEventWaitMs));
        QCOMPARE(dedicated.at(0).at(0).toJsonArray(), direct(QStringLiteral("/api/games/dedicated")));
        // The debug log holds the dedicated list's raw reply.
        QVERIFY(logFileText().contains(QStringLiteral("[DBG] api: dedicated games raw: {\"items\":[")));

        api->fetchDedicatedGameServers(QStringLiteral("mc java"));
        QVERIFY(servers.wait(kEventWaitMs));
        // The space in the game id is percent-encoded in the path, while the signal carries the id
        // as given.
        QCOMPARE(lastPath(), QStringLiteral("/api/games/mc%20java/servers"));
        QCOMPARE(servers.at(0).at(0).toString(), QStringLiteral("mc java"));
        QCOMPARE(servers.at(0).at(1).toJsonArray(), direct(QStringLiteral("/api/games/mc%20java/servers")));

        api->fetchPfpList();
        QVERIFY(pictures.wait(kEventWaitMs));
        QCOMPARE(pictures.at(0).at(0).toJsonArray(), direct(QStringLiteral("/api/pfp/list")));

        api->fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        QCOMPARE(motd.at(0).at(0).toString(), QStringLiteral("Welcome back, demo"));

        // Items are handed on whatever their shape.
        const QString odd = QStringLiteral(R"({"items":[1,"two",{"x":null},[3]]})");
        service->nextCall(QStringLiteral("/api/auth/games"), {{QStringLiteral("body"), odd}});
        api->fetchGames();
        QVERIFY(games.wait(kEventWaitMs));
        // Entries of any JSON type, even null inside objects, pass through as the service sent
        // them.
        QCOMPARE(games.at(1).at(0).toJsonArray(),
                 QJsonDocument::fromJson(odd.toUtf8()).object().value(QStringLiteral("items")).toArray());
    }

    // A list longer than its bound reaches QML cut to its first entries, with a warning.
    void longListsAreCutToTheirBound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<int>("argument");
        QTest::addColumn<QString>("what");
        // name is both the row name and the key into calls below, and the word the warning uses.
        const auto row = [](const char *name, const char *path, qsizetype bound, const char *signal,
                            int argument) {
            // argument is which signal argument holds the list: 1 for dedicated servers, whose
            // argument 0 is the game id.
            QTest::newRow(name) << QString::fromLatin1(path) << int(bound) << QByteArray(signal) << argument
                                << QString::fromLatin1(name);
        };
        row("announcements", "/api/auth/announcements", ListBounds::kAnnouncements,
            SIGNAL(announcementsReceived(QJsonArray)), 0);
        row("games", "/api/auth/games", ListBounds::kGames, SIGNAL(gamesReceived(QJsonArray)), 0);
        row("dedicated games", "/api/games/dedicated", ListBounds::kGames,
            SIGNAL(dedicatedGamesReceived(QJsonArray)), 0);
        row("dedicated servers", "/api/games/cs2/servers", ListBounds::kDedicatedServers,
            SIGNAL(dedicatedGameServersReceived(QString, QJsonArray)), 1);
        row("public rooms", "/api/vlans/public", ListBounds::kRoomsOnAPage,
            SIGNAL(vlansReceived(QJsonArray, int, int, int)), 0);
        row("pictures", "/api/pfp/list", ListBounds::kPictures, SIGNAL(pfpListReceived(QJsonArray)), 0);
    }
    void longListsAreCutToTheirBound()
    {
        QFETCH(QString, path);
        QFETCH(int, bound);
        QFETCH(QByteArray, signal);
        QFETCH(int, argument);
        QFETCH(QString, what);
        QVERIFY(signInDemo(*api));
        QJsonArray many;
        // bound + 30 entries with ids 1 to bound + 30, so exactly 30 must be dropped.
        for (int i = 0; i < bound + 30; ++i)
            many.append(QJsonObject{{QStringLiteral("id"), i + 1}});
        service->nextCall(path, {{QStringLiteral("body"),
                                  QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("items"), many}})
                                                        .toJson(QJsonDocument::Compact))}});
        QSignalSpy received(api.get(), signal.constData());
        const QHash<QString, std::function<void()>> calls{
            {QStringLiteral("announcements"), [&] { api->fetchAnnouncements(); }},
            {QStringLiteral("games"), [&] { api->fetchGames(); }},
            {QStringLiteral("dedicated games"), [&] { api->fetchDedicatedGames(); }},
            {QStringLiteral("dedicated servers"), [&] { api->fetchDedicatedGameServers(QStringLiteral("cs2")); }},
            {QStringLiteral("public rooms"), [&] { api->fetchPublicVlans(0, 10, QString()); }},
            {QStringLiteral("pictures"), [&] { api->fetchPfpList(); }}};
        // Runs the fetch whose row name matches what.
        calls.value(what)();
        QVERIFY(received.wait(kEventWaitMs));
        const QJsonArray shown = received.at(0).at(argument).toJsonArray();
        QCOMPARE(shown.size(), bound);
        QCOMPARE(shown.first().toObject().value(QStringLiteral("id")).toInt(), 1);
        // First id 1 and last id bound show the head of the list is kept and the tail dropped.
        QCOMPARE(shown.last().toObject().value(QStringLiteral("id")).toInt(), bound);
        // The warning gives both counts, e.g. for a bound of 10 "40 entries in the reply, only the
        // first 10 kept".
        QVERIFY(logFileText().contains(QStringLiteral("[WRN] api: %1: %2 entries in the reply, only the first %3 kept")
                                           .arg(what).arg(bound + 30).arg(bound)));
    }

    void publicVlanPaging()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy vlans(api.get(), &ApiClient::vlansReceived);
        api->fetchPublicVlans(2, 20, QString());
        QVERIFY(vlans.wait(kEventWaitMs));
        QCOMPARE(lastPath(), QStringLiteral("/api/vlans/public?page=2&page_size=20"));
        QList<QVariant> args = vlans.takeFirst();
        QCOMPARE(args.at(0).toJsonArray(), direct(QStringLiteral("/api/vlans/public?page=2&page_size=20")));
        // Pages count from 0: page 2 of 20 is the last five of 45.
        QCOMPARE(args.at(0).toJsonArray().size(), 5);
        // The 45 rooms at 20 a page make 3 pages, reported as argument 3, with argument 2 the page
        // asked for.
        QCOMPARE(args.at(1).toInt(), 45);
        QCOMPARE(args.at(2).toInt(), 2);
        QCOMPARE(args.at(3).toInt(), 3);

        // The search text's space and ampersand are percent-encoded as %20 and %26 in the query.
        api->fetchPublicVlans(1, 3, QStringLiteral("Might & M"));
        QVERIFY(vlans.wait(kEventWaitMs));
        QCOMPARE(lastPath(), QStringLiteral("/api/vlans/public?page=1&page_size=3&search=Might%20%26%20M"));
        args = vlans.takeFirst();
        const QJsonArray items = args.at(0).toJsonArray();
        QCOMPARE(items.size(), 2);
        for (const QJsonValue &item : items)
            QVERIFY(item.toObject().value(QStringLiteral("name")).toString().endsWith(QStringLiteral(" (Heroes of Might & Magic III)")));
        // 5 rooms match; at 3 a page that makes 2 pages, and page 1 holds the last 2.
        QCOMPARE(args.at(1).toInt(), 5);
        QCOMPARE(args.at(3).toInt(), 2);
    }

    void avatars()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy received(api.get(), &ApiClient::avatarReceived);
        QSignalSpy failed(api.get(), &ApiClient::avatarFetchFailed);
        QSignalSpy errors(api.get(), &ApiClient::requestError);

        // No avatar yet.
        api->fetchAvatar(QStringLiteral("demo"));
        // With no avatar set the fetch fails quietly, with no requestError.
        QVERIFY(failed.wait(kEventWaitMs));
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("demo"));

        api->registerUser(QStringLiteral("s@example.com"), QStringLiteral("Space Man"), QStringLiteral("secret1"));
        // The spy is made after the call yet still catches the signal, because the reply comes
        // back asynchronously.
        QSignalSpy registered(api.get(), &ApiClient::registerSuccess);
        QVERIFY(registered.wait(kEventWaitMs));
        service->setUser({{QStringLiteral("username"), QStringLiteral("Space Man")},
                          {QStringLiteral("avatar_url"), QStringLiteral("/static/pfp/2.png")}});
        api->fetchAvatar(QStringLiteral("Space Man"));
        QVERIFY(received.wait(kEventWaitMs));
        // The space in the name is percent-encoded in the path.
        QCOMPARE(lastPath(), QStringLiteral("/api/users/Space%20Man/avatar"));
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Space Man"));
        // A relative avatar_url gets the service's base address put in front of it.
        QCOMPARE(received.at(0).at(1).toString(), service->baseUrl() + QStringLiteral("/static/pfp/2.png"));

        service->setUser({{QStringLiteral("username"), QStringLiteral("demo")},
                          {QStringLiteral("avatar_url"), QStringLiteral("https://cdn.example/a.png")}});
        api->fetchAvatar(QStringLiteral("demo"));
        QVERIFY(received.wait(kEventWaitMs));
        // An absolute URL is passed on unchanged.
        QCOMPARE(received.at(1).at(1).toString(), QStringLiteral("https://cdn.example/a.png"));

        // The empty name sends nothing; the unknown user's 404 fails quietly.
        const int before = int(service->requestsTo(QStringLiteral("/api/users/")).size());
        api->fetchAvatar(QString());
        api->fetchAvatar(QStringLiteral("ghost"));
        QVERIFY(failed.wait(kEventWaitMs));
        // Had the empty name emitted a failure, it would be at index 1 instead of "ghost"; so an
        // empty name emits nothing at all.
        QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("ghost"));
        // Only the ghost fetch reached the service.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/users/")).size(), before + 1);
        QCOMPARE(received.count(), 2);
        QCOMPARE(errors.count(), 0);
    }

    // However a fetch fails, the window hears of it: it asks for the name again
    // only after an answer. A 401 is renewed and the fetch replayed first.
    void avatarFetchFailuresAreReported_data()
    {
        QTest::addColumn<QStringList>("avatarRules");  // the avatar path's next answers, in order
        QTest::addColumn<bool>("refreshFails");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<int>("errorsShown");
        QTest::newRow("not found") << QStringList{"404"} << false << 1 << 0;
        // "hang" leaves the request unanswered; the 500 ms transfer limit set below ends it well
        // within the wait.
        QTest::newRow("no answer") << QStringList{"hang"} << false << 1 << 0;
        // A 401 is renewed and the fetch sent again, so the service sees two fetches.
        QTest::newRow("renewed, then not found") << QStringList{"401", "404"} << false << 2 << 0;
        // The renewal's own failure is reported as a connection error, as for any call.
        QTest::newRow("renewal fails") << QStringList{"401"} << true << 1 << 1;
    }
    void avatarFetchFailuresAreReported()
    {
        QFETCH(QStringList, avatarRules);
        QFETCH(bool, refreshFails);
        QFETCH(int, fetches);
        QFETCH(int, errorsShown);
        QVERIFY(signInDemo(*api));
        // Short enough that the hanging row fails inside kEventWaitMs.
        api->setTransferTimeoutForTesting(500);
        const QString path = QStringLiteral("/api/users/demo/avatar");
        // The rules are queued in order, one for each successive fetch of the path.
        for (const QString &rule : std::as_const(avatarRules))
            service->nextCall(path, rule == QLatin1String("hang")
                                        ? QJsonObject{{QStringLiteral("hang"), true}}
                                        : QJsonObject{{QStringLiteral("status"), rule.toInt()}});
        if (refreshFails)
            service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("status"), 503}});
        QSignalSpy failed(api.get(), &ApiClient::avatarFetchFailed);
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        api->fetchAvatar(QStringLiteral("demo"));
        QVERIFY(failed.wait(kEventWaitMs));
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("demo"));
        QCOMPARE(service->requestsTo(path).size(), fetches);
        QCOMPARE(errors.count(), errorsShown);
        // Ended, it is no fetch of this sign-in any more: signing out cancels nothing.
        QSignalSpy cancelled(api.get(), &ApiClient::avatarFetchCancelled);
        api->logout();
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/logout")).size(), 1, kEventWaitMs);
        QCOMPARE(cancelled.count(), 0);
        // Signing out emits no cancel, and no second failure for the fetch that already ended.
        QCOMPARE(failed.count(), 1);
    }

    // A remembered sign-in: the player's own avatar, asked for before the saved
    // token is renewed, will not be answered; it is reported cancelled, not left waiting.
    void avatarOfAnEndedSignInIsCancelled()
    {
        QVERIFY(signInDemo(*api));
        const QString saved = api->refreshToken();
        ApiClient next;
        next.setBaseUrl(service->baseUrl());
        QSignalSpy cancelled(&next, &ApiClient::avatarFetchCancelled);
        QSignalSpy signedIn(&next, &ApiClient::refreshSuccess);
        // next has a name but no tokens yet, so its own avatar fetch is asked before any sign-in.
        next.setUsername(QStringLiteral("demo"));
        next.fetchAvatar(QStringLiteral("demo"));
        // Renewing with the saved token starts a new sign-in; the fetch asked before it is
        // cancelled, not answered.
        next.refresh(saved);
        QVERIFY(cancelled.wait(kEventWaitMs));
        QCOMPARE(cancelled.at(0).at(0).toString(), QStringLiteral("demo"));
        // Asked again under the new sign-in, it is answered and nothing more is cancelled.
        QVERIFY(signedIn.wait(kEventWaitMs));
        QSignalSpy failed(&next, &ApiClient::avatarFetchFailed);
        next.fetchAvatar(QStringLiteral("demo"));
        // Under the new sign-in the fetch gets an answer, here a failure since demo has no avatar.
        QVERIFY(failed.wait(kEventWaitMs));
        QCOMPARE(cancelled.count(), 1);
    }

    void changingTheAvatar()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy success(api.get(), &ApiClient::avatarChangeSuccess);
        QSignalSpy received(api.get(), &ApiClient::avatarReceived);
        QSignalSpy cooldown(api.get(), &ApiClient::avatarChangeCooldown);
        QSignalSpy errors(api.get(), &ApiClient::requestError);

        api->setMyAvatar(3);
        QVERIFY(success.wait(kEventWaitMs));
        QCOMPARE(success.at(0).at(0).toLongLong(), 3);
        // Success carries the picture id and its full URL, the base address put in front of the
        // service's path.
        QCOMPARE(success.at(0).at(1).toString(), service->baseUrl() + QStringLiteral("/static/pfp/3.png"));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("demo"));
        // The change also emits avatarReceived for the player's own name, with argument 2 empty.
        QCOMPARE(received.at(0).at(2).toString(), QString());
        const QJsonObject sent = service->requestsTo(QStringLiteral("/api/users/me/avatar")).at(0).toObject();
        QCOMPARE(QJsonDocument::fromJson(sent.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 QJsonObject({{QStringLiteral("image_id"), 3}}));

        api->setMyAvatar(4);
        QVERIFY(cooldown.wait(kEventWaitMs));
        // The service's own cooldown after the first change refuses this one; the seconds left are
        // positive.
        QVERIFY(cooldown.at(0).at(0).toInt() > 0);
        service->nextCall(QStringLiteral("/api/users/me/avatar"),
                          {{QStringLiteral("status"), 429}, {QStringLiteral("body"), QStringLiteral(R"({"cooldown_seconds":30})")}});
        api->setMyAvatar(4);
        QVERIFY(cooldown.wait(kEventWaitMs));
        // The cooldown_seconds of a 429 is passed on as given.
        QCOMPARE(cooldown.at(1).at(0).toInt(), 30);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(success.count(), 1);

        // With the cooldown at 0 the next change reaches the picture check, and id 99 does not
        // exist.
        service->setUser({{QStringLiteral("avatar_cooldown_seconds"), 0}});
        api->setMyAvatar(99);
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Picture not found"));

        // 200 without "url": the base address alone.
        service->nextCall(QStringLiteral("/api/users/me/avatar"), {{QStringLiteral("body"), QStringLiteral("{}")}});
        api->setMyAvatar(5);
        QVERIFY(success.wait(kEventWaitMs));
        QCOMPARE(success.at(1).at(1).toString(), service->baseUrl());

        // A 401 is not parked here: it is an error, no refresh happens.
        service->expireAccessTokens();
        api->setMyAvatar(5);
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Not authenticated"));
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 0);
    }

    void passwordAndUsernameChange()
    {
        QVERIFY(signInDemo(*api));
        QSignalSpy changed(api.get(), &ApiClient::passwordChanged);
        QSignalSpy renamed(api.get(), &ApiClient::usernameChangedRemote);
        QSignalSpy errors(api.get(), &ApiClient::requestError);

        api->changePassword(QStringLiteral("wrong"), QStringLiteral("another1"));
        QVERIFY(errors.wait(kEventWaitMs));
        // A refused change surfaces the service's message as a requestError.
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Current password is incorrect"));
        api->setLang(QStringLiteral("fa"));
        api->changePassword(QStringLiteral("demo1234"), QStringLiteral("another1"));
        QVERIFY(changed.wait(kEventWaitMs));
        // With lang "fa" the confirmation comes in Persian.
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("رمز عبور تغییر کرد"));
        // The tunnel's password is the new one.
        QCOMPARE(CredentialStore::loadPassword(QStringLiteral("demo")), QStringLiteral("another1"));

        api->setLang(QStringLiteral("en"));
        api->changeUsername(QStringLiteral("demo2"), QStringLiteral("another1"));
        // The second rename, asked before the first is answered, is never sent: one request and
        // one signal, for demo2.
        api->changeUsername(QStringLiteral("demo3"), QStringLiteral("another1"));
        QVERIFY(renamed.wait(kEventWaitMs));
        QTest::qWait(200);
        QCOMPARE(renamed.count(), 1);
        QCOMPARE(renamed.at(0).at(0).toString(), QStringLiteral("demo2"));
        // The client keeps its own name; the new one arrives only through the signal.
        QCOMPARE(api->username(), QStringLiteral("demo"));
        QVERIFY(logFileText().contains(QStringLiteral("[INF] auth: username changed: demo -> demo2")));
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/change-username")).size(), 1);
    }

    // After a change of password, confirmed or refused, a join's tunnel takes the
    // password the join hands it: the real client, told to prove its credentials
    // and leave, against the tunnel server that shares the service's accounts.
    void aJoinAfterAPasswordChangeIsLetIn_data()
    {
        QTest::addColumn<QString>("current");
        // Either way the join must get in; a refused change leaves the old password valid.
        QTest::addRow("confirmed") << QStringLiteral("demo1234");
        QTest::addRow("refused, the current password mistyped") << QStringLiteral("demo12345");
    }
    void aJoinAfterAPasswordChangeIsLetIn()
    {
        QFETCH(QString, current);
        QTemporaryDir lab;
        // One accounts file is shared by the tunnel server and the test service, so both know the
        // same passwords.
        const QString accounts = lab.filePath(QStringLiteral("accounts.json"));
        QProcess tunnelServer;
        const auto stopServer = qScopeGuard([&] {
            tunnelServer.kill();
            tunnelServer.waitForFinished(kEventWaitMs);
        });
        // Port 0 lets the server pick one; it prints a first line "listening " followed by its
        // address, which is read below.
        tunnelServer.start(QStringLiteral(CORVANA_BIN_DIR "/ostrel-tunnel-server"),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--service-accounts"), accounts});
        QByteArray line;
        while (!line.contains('\n') && tunnelServer.waitForReadyRead(kEventWaitMs))
            line += tunnelServer.readAllStandardOutput();
        QVERIFY2(line.startsWith("listening "), line.constData());
        TestService joined;
        // mid(10) skips the 10 characters of "listening " to leave the address.
        QVERIFY(joined.start({QStringLiteral("--tunnel-server"), QString::fromUtf8(line.mid(10).trimmed()),
                              QStringLiteral("--tunnel-accounts"), accounts}));
        // The client as the program starts it, but leaving once the server has let it in.
        QFile client(lab.filePath(QStringLiteral("ostrel-client")));
        QVERIFY(client.open(QIODevice::WriteOnly));
        // A wrapper that runs the real client with the player's arguments plus --connect-only, so
        // it exits once let in.
        client.write("#!/bin/sh\nexec " CORVANA_BIN_DIR "/ostrel-client \"$@\" --connect-only\n");
        client.close();
        client.setPermissions(client.permissions() | QFileDevice::ExeOwner);

        ApiClient player;
        player.setBaseUrl(joined.baseUrl());
        // The program directory points at the wrapper, and the hosts file sits in the temporary
        // folder instead of the system's.
        player.vpnProcess().setProgramDirectory(lab.path());
        player.hostsFileManager().setHostsFilePath(lab.filePath(QStringLiteral("hosts")));
        QVERIFY(signInDemo(player));
        QSignalSpy changed(&player, &ApiClient::passwordChanged);
        QSignalSpy errors(&player, &ApiClient::requestError);
        player.changePassword(current, QStringLiteral("fresh-5678"));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() + errors.count() == 1, kEventWaitMs);
        // The change's outcome is awaited first, then its error dropped, so only errors of the
        // join count below.
        errors.clear();

        QStringList statuses;
        connect(&player, &ApiClient::vpnStatusChanged, this, [&] { statuses << player.vpnStatus(); });
        player.joinVlan(QStringLiteral("A3F829"));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QStringLiteral("connected")) || !errors.isEmpty(), kEventWaitMs);
        // The message is built whether or not the check holds, so it must not assume an error.
        const QString firstError = errors.isEmpty() ? QString() : errors.at(0).at(0).toString();
        QVERIFY2(statuses.contains(QStringLiteral("connected")), qPrintable(firstError));
        // Being a connect-only run, the client then exits and the process stops running.
        QTRY_VERIFY_WITH_TIMEOUT(!player.vpnProcess().running(), kEventWaitMs);
    }

    void localInvokables()
    {
        // Discord starts enabled in a fresh client.
        QVERIFY(api->discordEnabled());
        api->setDiscordEnabled(false);
        QVERIFY(!api->discordEnabled());
        QVERIFY(logFileText().contains(QStringLiteral("[INF] discord: disabled")));
        // Calling by name shows the setter is reachable through the meta-object, as from QML.
        QVERIFY(QMetaObject::invokeMethod(api.get(), "setDiscordEnabled", Q_ARG(bool, true)));
        QVERIFY(api->discordEnabled());
        QVERIFY(logFileText().contains(QStringLiteral("[INF] discord: enabled")));

        QString token;
        QVERIFY(QMetaObject::invokeMethod(api.get(), "refreshToken", Q_RETURN_ARG(QString, token)));
        // Empty because this test never signed in.
        QVERIFY(token.isEmpty());

        api->copyToClipboard(QStringLiteral("10.0.0.7"));
        // The clipboard can be missing on some platforms, so its text is compared only when one
        // exists.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            QCOMPARE(clipboard->text(QClipboard::Clipboard), QStringLiteral("10.0.0.7"));
    }
};

CORVANA_TEST_MAIN(ApiClientAccountTest)
#include "api_client_account_test.moc"
