/*
 * Drives ApiClient against a local test service and checks what it emits, what it sends and what
 * it logs. Each slot gets a fresh client and service from the fixture in init and loses them in
 * cleanup, so tokens, language, time-outs and scripted replies never carry from one slot to the
 * next. A slot first queues per-path replies on the service with nextCall, giving a status, body,
 * delay, hang, hold or repeat count. It then calls the client and reads the results three ways:
 * QSignalSpy or lambdas on the client's signals, the requests the service recorded (via requestsTo
 * and column), and the shared log file text. The refresh slots rest on one flow: a call that gets
 * a 401 parks behind a single token refresh, and is then replayed with the new token or dropped.
 */
#include "service/api_client.h"
#include "shell/logger.h"
#include "support/api_fixture.h"
#include "support/api_test_helpers.h"
#include "support/fake_url_scheme_registry.h"
#include "support/log_file_text.h"
#include "support/test_main.h"
#include "support/test_service.h"
#include "support/wait_bounds.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Stands for the desktop's opener: takes the links Qt hands over for a scheme.
class LinkTaker : public QObject
{
    Q_OBJECT

public:
    // URLs are appended in the order Qt delivers them, so a row that must open nothing compares
    // against an empty list.
    QList<QUrl> links;

public slots:
    // Qt calls this by the name given to setUrlHandler, so it must stay a slot called open that
    // takes a const QUrl&.
    void open(const QUrl &url) { links << url; }
};

// The private ApiFixture base supplies the api pointer, the service and the start/stop helpers
// used by every slot.
class ApiClientCoreTest : public QObject, private ApiFixture
{
    Q_OBJECT

private slots:
    // Runs once before all slots; several slots later search the log through logFileText, so the
    // log file must exist from the start.
    void initTestCase()
    {
        Logger::instance().init();
        QVERIFY(QFile::exists(Logger::instance().filePath()));
    }

    // QVERIFY here aborts the slot before its body runs when the client or service cannot be
    // started.
    void init() { QVERIFY(startFixture()); }

    // Qt runs this after every slot, including failed ones, so each slot starts on a clean
    // service.
    void cleanup() { stopFixture(); }

    // A link goes to a program only when one is set to open its scheme; otherwise
    // the caller hears false and the log says why.
    void linksGoOnlyToAProgramThatOpensThem_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("handled");
        // Both rows use the same scheme and differ only in whether the fake registry claims it;
        // different run numbers keep the two links apart.
        QTest::newRow("no program for the scheme") << "steam://run/730" << false;
        QTest::newRow("a program for the scheme") << "steam://run/570" << true;
    }

    void linksGoOnlyToAProgramThatOpensThem()
    {
        QFETCH(QString, link);
        QFETCH(bool, handled);
        // The registry is moved into the client, so it must be filled before the move and set
        // before openExternalLink is called.
        auto registry = std::make_unique<FakeUrlSchemeRegistry>();
        if (handled)
            registry->handledSchemes << QStringLiteral("steam");
        api->setUrlSchemeRegistry(std::move(registry));
        LinkTaker taker;
        // The handler is installed in both rows, so a link opened when it should not be still
        // shows up in taker.links.
        QDesktopServices::setUrlHandler(QStringLiteral("steam"), &taker, "open");
        const bool opened = api->openExternalLink(link);
        // Removed before the checks: a failing QCOMPARE returns at once and would otherwise leave
        // Qt holding a handler that points at the destroyed local taker.
        QDesktopServices::unsetUrlHandler(QStringLiteral("steam"));
        QCOMPARE(opened, handled);
        QCOMPARE(taker.links, handled ? QList<QUrl>{QUrl(link)} : QList<QUrl>{});
        // Expected in the log only for the row with no program for the scheme.
        QCOMPARE(logFileText().contains(QStringLiteral("[WRN] link: no program opens steam links: ") + link), !handled);
    }

    void settersNormaliseAndNotifyOnChange()
    {
        QSignalSpy langSpy(api.get(), &ApiClient::langChanged);
        QSignalSpy urlSpy(api.get(), &ApiClient::baseUrlChanged);
        QSignalSpy nameSpy(api.get(), &ApiClient::usernameChanged);
        QCOMPARE(api->lang(), QStringLiteral("en"));
        // Starting from "en", an uppercase code, an unsupported code and an empty string all end
        // as "en". Because the value does not change, no langChanged is emitted, and the spy count
        // stays 0.
        for (const QString &value : {QStringLiteral("FA"), QStringLiteral("de"), QString()})
            api->setLang(value);
        QCOMPARE(api->lang(), QStringLiteral("en"));
        QCOMPARE(langSpy.count(), 0);
        api->setLang(QStringLiteral("fa"));
        // The repeated identical value must not emit again, so the count stays at 1.
        api->setLang(QStringLiteral("fa"));
        QCOMPARE(api->lang(), QStringLiteral("fa"));
        QCOMPARE(langSpy.count(), 1);
        // Only the exact lowercase "fa" is accepted. "Fa" falls back to "en", which is a change
        // from "fa", so it emits a second time.
        api->setLang(QStringLiteral("Fa"));
        QCOMPARE(api->lang(), QStringLiteral("en"));
        QCOMPARE(langSpy.count(), 2);

        // The fixture already points the client at this URL, so setting it again is no change and
        // emits nothing.
        api->setBaseUrl(service->baseUrl());
        QCOMPARE(urlSpy.count(), 0);
        // The trailing slash is kept as given, and the new string counts as a change.
        api->setBaseUrl(service->baseUrl() + QStringLiteral("/"));
        QCOMPARE(api->baseUrl(), service->baseUrl() + QStringLiteral("/"));
        QCOMPARE(urlSpy.count(), 1);

        api->setUsername(QStringLiteral("a"));
        api->setUsername(QStringLiteral("a"));
        QCOMPARE(nameSpy.count(), 1);
        QVERIFY(!ApiClient::defaultBaseUrl().isEmpty());
    }

    void headersOnEveryCall()
    {
        // signInDemo sends exactly one login, which is why the list below expects just login then
        // motd.
        QVERIFY(signInDemo(*api));
        api->setLang(QStringLiteral("fa"));
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        api->fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));

        // Each recorded request is an object with path, method, headers and body; column pulls one
        // field from each request, in order.
        const QJsonArray calls = service->requestsTo(QStringLiteral("/api/"));
        QCOMPARE(column(calls, "path"),
                 QStringList({QStringLiteral("/api/auth/login"), QStringLiteral("/api/auth/motd")}));
        // The language header reflects the value at send time: the login left before setLang, so
        // it still carries "en".
        QCOMPARE(column(calls, "x_lang"), QStringList({QStringLiteral("en"), QStringLiteral("fa")}));
        QCOMPARE(column(calls, "content_type"),
                 QStringList({QStringLiteral("application/json"), QStringLiteral("application/json")}));
        // The login carries no Authorization header at all, which compares as an empty string; the
        // motd call carries the bearer token from that login.
        QCOMPARE(column(calls, "authorization"),
                 QStringList({QString(), QStringLiteral("Bearer ") + api->accessToken()}));
        QCOMPARE(column(calls, "method"), QStringList({QStringLiteral("POST"), QStringLiteral("GET")}));
        // The login body is the indented JSON form of the object.
        const QString body = calls.at(0).toObject().value(QStringLiteral("body")).toString();
        // A newline shows the body was written in indented form. Parsing it back and comparing
        // objects then checks the content regardless of key order.
        QVERIFY(body.contains(QLatin1Char('\n')));
        QCOMPARE(QJsonDocument::fromJson(body.toUtf8()).object(),
                 QJsonObject({{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("password"), QStringLiteral("demo1234")}}));
    }

    void failureMessages()
    {
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy success(api.get(), &ApiClient::loginSuccess);
        api->login(QStringLiteral("demo"), QStringLiteral("wrong"));
        QVERIFY(errors.wait(kEventWaitMs));
        // Expected text for a wrong password while the language is the default "en".
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Invalid username or password"));

        api->setLang(QStringLiteral("fa"));
        api->login(QStringLiteral("nobody"), QStringLiteral("wrong"));
        QVERIFY(errors.wait(kEventWaitMs));
        // After switching to "fa", the same kind of failure is expected as the Persian text below.
        QCOMPARE(errors.takeFirst().at(0).toString(),
                 QStringLiteral("نام کاربری یا رمز عبور اشتباه است"));
        QVERIFY(!api->busy());
        QVERIFY(!api->loggedIn());

        // A validation reply whose "detail" is a list gives the network layer's text.
        service->nextCall(QStringLiteral("/api/auth/login"),
                          {{QStringLiteral("status"), 422},
                           {QStringLiteral("body"), QStringLiteral(R"({"detail":[{"msg":"x"}]})")}});
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(errors.wait(kEventWaitMs));
        const QString listMessage = errors.takeFirst().at(0).toString();
        QVERIFY2(listMessage.contains(QStringLiteral("server replied")), qPrintable(listMessage));
        QVERIFY(!listMessage.contains(QStringLiteral("msg")));

        // A body that is not JSON at all, on an error status.
        service->nextCall(QStringLiteral("/api/auth/login"),
                          {{QStringLiteral("status"), 502}, {QStringLiteral("body"), QStringLiteral("<html>")}});
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(errors.wait(kEventWaitMs));
        QVERIFY(errors.takeFirst().at(0).toString().contains(QStringLiteral("server replied")));
        QCOMPARE(success.count(), 0);
        QVERIFY(logFileText().contains(QStringLiteral("[ERR] api: request failed: /api/auth/login status=502 msg=")));
        QVERIFY(logFileText().contains(QStringLiteral(" body=<html>")));

        // Nobody listening at all.
        api->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(errors.wait(kEventWaitMs));
        QVERIFY(!errors.takeFirst().at(0).toString().isEmpty());
    }

    void busyGuardAndSilentCalls()
    {
        QSignalSpy busy(api.get(), &ApiClient::busyChanged);
        QSignalSpy success(api.get(), &ApiClient::loginSuccess);
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        // busy is set synchronously by login, before any reply arrives.
        QVERIFY(api->busy());
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        // Both calls are made while busy, and both are dropped without sending: only one
        // /api/auth/ request is recorded and only one loginSuccess arrives.
        api->registerUser(QStringLiteral("x@y"), QStringLiteral("newbie"), QStringLiteral("secret1"));
        QVERIFY(success.wait(kEventWaitMs));
        QTest::qWait(200); // give a wrongly sent second call the time to show up
        QCOMPARE(success.count(), 1);
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/")).size(), 1);
        QVERIFY(!api->busy());
        // Two changes: true when the login starts and false when it ends.
        QCOMPARE(busy.count(), 2);

        // Not guarded: calls run side by side and do not touch busy.
        QSignalSpy games(api.get(), &ApiClient::gamesReceived);
        // Two fetches in flight at once both answer, and busyChanged stays at the two changes seen
        // above.
        api->fetchGames();
        api->fetchGames();
        QTRY_COMPARE_WITH_TIMEOUT(games.count(), 2, kEventWaitMs);
        QCOMPARE(busy.count(), 2);

        // The silent avatar fetch shows no error, only its own failure; the same failure elsewhere does.
        service->nextCall(QStringLiteral("/api/users/demo/avatar"), {{QStringLiteral("status"), 500},
                                                                     {QStringLiteral("detail"), QStringLiteral("boom")}});
        service->nextCall(QStringLiteral("/api/auth/motd"), {{QStringLiteral("status"), 500},
                                                             {QStringLiteral("detail"), QStringLiteral("boom")}});
        QSignalSpy failed(api.get(), &ApiClient::avatarFetchFailed);
        api->fetchAvatar(QStringLiteral("demo"));
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        // Gives a stray second requestError time to arrive before errors is counted.
        QTest::qWait(100);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kEventWaitMs);
        // Exactly one error, and it comes from motd; the avatar failure shows up only through
        // avatarFetchFailed.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("boom"));
        // The failed avatar fetch is sent once and not retried.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/users/demo/avatar")).size(), 1);
    }

    void malformedAndSlowReplies()
    {
        QVERIFY(signInDemo(*api));
        // A 200 whose body is not JSON reads as an empty object.
        service->nextCall(QStringLiteral("/api/auth/motd"), {{QStringLiteral("malformed"), true}});
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        api->fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        QCOMPARE(motd.takeFirst().at(0).toString(), QString());

        // "items" is an object and "total" a string. The client hands on an empty array and a
        // total of 0; it does not convert "9".
        service->nextCall(QStringLiteral("/api/vlans/public"),
                          {{QStringLiteral("body"), QStringLiteral(R"({"items":{"a":1},"total":"9"})")}});
        QSignalSpy vlans(api.get(), &ApiClient::vlansReceived);
        api->fetchPublicVlans(1, 10, QString());
        QVERIFY(vlans.wait(kEventWaitMs));
        const QList<QVariant> args = vlans.takeFirst();
        QCOMPARE(args.at(0).toJsonArray(), QJsonArray());
        QCOMPARE(args.at(1).toInt(), 0);

        // A reply that never comes ends at the transfer time-out and frees busy.
        api->setTransferTimeoutForTesting(300);
        service->nextCall(QStringLiteral("/api/auth/change-password"), {{QStringLiteral("hang"), true}});
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        api->changePassword(QStringLiteral("demo1234"), QStringLiteral("another1"));
        QVERIFY(api->busy());
        QVERIFY(errors.wait(kEventWaitMs));
        QVERIFY(!errors.at(0).at(0).toString().isEmpty());
        QVERIFY(!api->busy());

        // A slow reply inside the time-out still arrives.
        api->setTransferTimeoutForTesting(ApiClient::kTransferTimeoutMs);
        service->nextCall(QStringLiteral("/api/auth/motd"), {{QStringLiteral("delay_ms"), 400}});
        api->fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        QCOMPARE(motd.takeFirst().at(0).toString(), QStringLiteral("Welcome back, demo"));
    }

    void parkedCallsReplayAfterOneRefresh()
    {
        QVERIFY(signInDemo(*api));
        const QString oldAccess = api->accessToken();
        const QString oldRefresh = api->refreshToken();
        // The current access token is now refused; reset clears the recorded requests, so the
        // seven counted below leave out the sign-in.
        service->expireAccessTokens();
        service->reset();
        // The refresh is slow so all three 401s park; their answers arrive
        // games first, then announcements, then motd, well before it.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("delay_ms"), 3000}});
        service->nextCall(QStringLiteral("/api/auth/motd"), {{QStringLiteral("delay_ms"), 700}});
        service->nextCall(QStringLiteral("/api/auth/announcements"), {{QStringLiteral("delay_ms"), 350}});

        QStringList order;
        connect(api.get(), &ApiClient::loggedInChanged, this, [&] { order << QStringLiteral("loggedIn"); });
        connect(api.get(), &ApiClient::tokenRotated, this, [&] { order << QStringLiteral("rotated"); });
        connect(api.get(), &ApiClient::motdReceived, this, [&] { order << QStringLiteral("motd"); });
        connect(api.get(), &ApiClient::gamesReceived, this, [&] { order << QStringLiteral("games"); });
        connect(api.get(), &ApiClient::announcementsReceived, this,
                [&] { order << QStringLiteral("announcements"); });
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);

        api->fetchMotd();
        api->fetchAnnouncements();
        api->fetchGames();
        // Five events are expected: the loggedIn change, the token rotation and the three replayed
        // replies.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 5, kEventWaitMs);
        // The sign-in change and the rotation must come before any replayed reply; the order of
        // the replies themselves is not checked.
        QCOMPARE(order.mid(0, 2), QStringList({QStringLiteral("loggedIn"), QStringLiteral("rotated")}));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(authRequired.count(), 0);
        QVERIFY(api->accessToken() != oldAccess);
        QVERIFY(api->refreshToken() != oldRefresh);

        // One refresh, without the old access token; the three calls before it
        // with the old token and again after it with the new one. The replays
        // leave together on separate connections, so the service may take
        // them in any order.
        const QJsonArray calls = service->requestsTo(QStringLiteral("/api/"));
        // Seven requests: three originals refused with 401, one refresh, and three replays.
        QCOMPARE(calls.size(), 7);
        const QStringList paths = column(calls, "path");
        QCOMPARE(paths.count(QStringLiteral("/api/auth/refresh")), 1);
        const qsizetype at = paths.indexOf(QStringLiteral("/api/auth/refresh"));
        const QJsonObject refresh = calls.at(at).toObject();
        // The refresh is sent without an Authorization header and in the default language, with
        // the old refresh token in its JSON body.
        QCOMPARE(refresh.value(QStringLiteral("authorization")).toString(), QString());
        QCOMPARE(refresh.value(QStringLiteral("x_lang")).toString(), QStringLiteral("en"));
        QCOMPARE(QJsonDocument::fromJson(refresh.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 QJsonObject({{QStringLiteral("refresh_token"), oldRefresh}}));
        const QStringList three{QStringLiteral("/api/auth/announcements"), QStringLiteral("/api/auth/games"),
                                QStringLiteral("/api/auth/motd")};
        // Everything recorded after the refresh is a replay; sorting removes the order in which
        // the separate connections happened to land.
        QStringList replayed = paths.mid(at + 1);
        replayed.sort();
        QCOMPARE(replayed, three);
        const QString bearer = QStringLiteral("Bearer ") + api->accessToken();
        // The refresh itself at index at is skipped: only requests before it must carry the old
        // bearer, and only those after it the new one.
        for (int i = 0; i < calls.size(); ++i) {
            const QString sent = calls.at(i).toObject().value(QStringLiteral("authorization")).toString();
            if (i > at)
                QCOMPARE(sent, bearer);
            else if (i < at)
                QCOMPARE(sent, QStringLiteral("Bearer ") + oldAccess);
        }
    }

    void busyHeldWhileParked()
    {
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("delay_ms"), 500}});
        // count 2 applies the 500 ms delay to both the refused first attempt and its replay.
        service->nextCall(QStringLiteral("/api/auth/change-password"), {{QStringLiteral("delay_ms"), 500}, {QStringLiteral("count"), 2}});
        QSignalSpy changed(api.get(), &ApiClient::passwordChanged);
        QSignalSpy refreshRequests(api.get(), &ApiClient::tokenRotated);
        api->changePassword(QStringLiteral("demo1234"), QStringLiteral("another1"));
        QVERIFY(api->busy());
        // The spy is named for refreshes but watches tokenRotated, which marks the refresh as
        // done.
        QVERIFY(refreshRequests.wait(kEventWaitMs));
        // The refresh is done and the call re-sent: busy is already free.
        QVERIFY(!api->busy());
        QCOMPARE(changed.count(), 0);
        QVERIFY(changed.wait(kEventWaitMs));
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("Password changed"));
        QVERIFY(!api->busy());
    }

    void replayedCallFailingAgainIsReported()
    {
        QVERIFY(signInDemo(*api));
        // count 2 makes both the first attempt and its replay answer 401 "still no". The replay's
        // failure is reported as that error after one refresh, with no second refresh.
        service->nextCall(QStringLiteral("/api/auth/motd"),
                          {{QStringLiteral("status"), 401}, {QStringLiteral("detail"), QStringLiteral("still no")},
                           {QStringLiteral("count"), 2}});
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy rotated(api.get(), &ApiClient::tokenRotated);
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("still no"));
        QCOMPARE(rotated.count(), 1);
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1);

        // Without a refresh token a 401 is an ordinary failure.
        ApiClient fresh;
        fresh.setBaseUrl(service->baseUrl());
        service->nextCall(QStringLiteral("/api/auth/login"),
                          {{QStringLiteral("body"), QStringLiteral(R"({"access_token":"stale","username":"demo"})")}});
        QSignalSpy freshIn(&fresh, &ApiClient::loginSuccess);
        fresh.login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(freshIn.wait(kEventWaitMs));
        QSignalSpy freshErrors(&fresh, &ApiClient::requestError);
        fresh.fetchMotd();
        QVERIFY(freshErrors.wait(kEventWaitMs));
        QCOMPARE(freshErrors.at(0).at(0).toString(), QStringLiteral("Not authenticated"));
        // The refresh count is still 1 from the first client, so the fresh client's 401 led to no
        // refresh request.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1);
    }

    void rejectedRefreshSignsOut()
    {
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        // The refresh token is revoked as well, so the delayed refresh ends in refusal.
        service->revokeRefreshTokens();
        // The refusal comes late, so both calls' 401s have parked by then.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("delay_ms"), 3000}});
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        QSignalSpy loggedIn(api.get(), &ApiClient::loggedInChanged);
        api->fetchMotd();
        api->fetchGames();
        QVERIFY(authRequired.wait(kEventWaitMs));
        QTest::qWait(200);
        // One authRequired covers both parked calls; neither of them yields a requestError or a
        // reply.
        QCOMPARE(authRequired.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(motd.count(), 0);
        QVERIFY(!api->loggedIn());
        // A rejected refresh clears the stored refresh token and signs the client out.
        QVERIFY(api->refreshToken().isEmpty());
        QVERIFY(loggedIn.count() >= 1);
        QVERIFY(logFileText().contains(QStringLiteral("[WRN] auth: refresh rejected by server \u2014 tokens invalidated")));

        // 403 is a rejection too.
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        // The spy keeps its earlier entry, so wait here waits for a new authRequired caused by the
        // 403.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("status"), 403}});
        api->fetchMotd();
        QVERIFY(authRequired.wait(kEventWaitMs));
        QVERIFY(!api->loggedIn());
    }

    void transientRefreshFailureKeepsTokens()
    {
        QVERIFY(signInDemo(*api));
        const QString refresh = api->refreshToken();
        service->expireAccessTokens();
        // A 500 on refresh is treated as transient: the parked motd fails with a connection error,
        // and the tokens and sign-in are kept.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("status"), 500}});
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Server connection error"));
        QCOMPARE(api->refreshToken(), refresh);
        QVERIFY(api->loggedIn());
        QVERIFY(logFileText().contains(QStringLiteral("[WRN] auth: refresh transient error status=500 \u2014 keeping tokens")));

        // No answer at all takes the same road, in Persian when asked.
        api->setLang(QStringLiteral("fa"));
        api->setTransferTimeoutForTesting(300);
        // A hanging refresh ends at the 300 ms time-out; the log records it with status 0, and the
        // user sees the Persian connection-error text.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("hang"), true}});
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("خطا در ارتباط با سرور"));
        QCOMPARE(api->refreshToken(), refresh);
        QVERIFY(logFileText().contains(QStringLiteral("refresh transient error status=0")));

        // The tokens still work once the service is back.
        api->setTransferTimeoutForTesting(ApiClient::kTransferTimeoutMs);
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        api->fetchMotd();
        QVERIFY(motd.wait(kEventWaitMs));
        QCOMPARE(authRequired.count(), 0);
    }

    void unusableSuccessReplies()
    {
        // A login "success" without tokens is reported, not taken as a sign-in.
        QSignalSpy errors(api.get(), &ApiClient::requestError);
        QSignalSpy success(api.get(), &ApiClient::loginSuccess);
        // An empty object as the login reply has no tokens: an error is reported, no sign-in
        // happens and busy is cleared.
        service->nextCall(QStringLiteral("/api/auth/login"), {{QStringLiteral("body"), QStringLiteral("{}")}});
        api->login(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Invalid response from server"));
        QCOMPARE(success.count(), 0);
        QVERIFY(!api->loggedIn());
        QVERIFY(!api->busy());

        // A refresh "success" without tokens keeps the old ones.
        QVERIFY(signInDemo(*api));
        const QString refresh = api->refreshToken();
        service->expireAccessTokens();
        // A JSON array is not a usable refresh reply; the parked motd gets the connection error,
        // the old refresh token stays and no rotation is signalled.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("body"), QStringLiteral("[]")}});
        QSignalSpy rotated(api.get(), &ApiClient::tokenRotated);
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Server connection error"));
        QCOMPARE(api->refreshToken(), refresh);
        QCOMPARE(rotated.count(), 0);

        // A huge reply is cut off instead of being read into memory whole.
        service->call("POST", QStringLiteral("/test/expire-access"));
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        // With N as kMaxReplyBytes and integer division, the body is 16 × (N/16 + 256) bytes. That
        // is at least N − 15 + 4096, so always more than N.
        service->nextCall(QStringLiteral("/api/auth/motd"),
                          {{QStringLiteral("body"), QStringLiteral("0123456789abcdef")},
                           {QStringLiteral("body_repeat"), int(ApiClient::kMaxReplyBytes / 16) + 256}});
        QVERIFY(signInDemo(*api));
        api->fetchMotd();
        QVERIFY(errors.wait(kEventWaitMs));
        QCOMPARE(motd.count(), 0);
        // The oversized reply is reported as an error, and no motd is delivered.
        QCOMPARE(errors.takeFirst().at(0).toString(), QStringLiteral("Server response too large"));
    }

    void failedManualRefreshDropsParkedCalls()
    {
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        // The refresh is refused with 401 after 3000 ms, which leaves time for the motd's 401 to
        // park behind it.
        service->nextCall(QStringLiteral("/api/auth/refresh"),
                          {{QStringLiteral("status"), 401}, {QStringLiteral("delay_ms"), 3000}});
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        QSignalSpy games(api.get(), &ApiClient::gamesReceived);
        // The manual refresh is started first, so the motd's refusal finds a refresh already in
        // flight.
        api->refresh(api->refreshToken());
        api->fetchMotd(); // its 401 parks behind the refresh in flight
        QVERIFY(authRequired.wait(kEventWaitMs));
        QCOMPARE(authRequired.count(), 1);

        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        // The client signs in again and the recorded requests are cleared. The parked motd must
        // not come back with the next refresh.
        service->reset();
        api->fetchGames();
        QVERIFY(games.wait(kEventWaitMs));
        QTest::qWait(200);
        QCOMPARE(motd.count(), 0);
        // Only games, its refresh and the games replay are sent, so the motd dropped with the
        // failed refresh is not replayed.
        QCOMPARE(column(service->requestsTo(QStringLiteral("/api/")), "path"),
                 QStringList({QStringLiteral("/api/auth/games"), QStringLiteral("/api/auth/refresh"),
                              QStringLiteral("/api/auth/games")}));
    }

    void destroyedWithCallsOutstanding()
    {
        // Replies still open when the client goes away are abandoned quietly.
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("hang"), true}});
        service->nextCall(QStringLiteral("/api/auth/announcements"), {{QStringLiteral("hang"), true}});
        api->fetchMotd();           // 401, parks behind a refresh that never answers
        api->fetchAnnouncements();  // never answered
        // These waits make sure the refresh and announcements requests have actually reached the
        // service before the client is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1, kEventWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/announcements")).size(), 1, kEventWaitMs);
        service->nextCall(QStringLiteral("/api/auth/logout"), {{QStringLiteral("hang"), true}});
        // logout is issued while the refresh and announcements are still open, and its own request
        // also hangs.
        api->logout(); // its notice is never answered either
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/logout")).size(), 1, kEventWaitMs);
        bool signalled = false;
        connect(api.get(), &ApiClient::requestError, this, [&] { signalled = true; });
        connect(api.get(), &ApiClient::authRequired, this, [&] { signalled = true; });
        // Destroys the client while three requests are open; within the next 200 ms, neither error
        // signal may reach the lambdas.
        api.reset();
        QTest::qWait(200);
        QVERIFY(!signalled);
    }

    void repliesOfAnEarlierSignInAreDropped()
    {
        QVERIFY(signInDemo(*api));
        // Answered only once the player has signed out and in again.
        const QJsonObject held{{QStringLiteral("hold"), true}};
        service->nextCall(QStringLiteral("/api/auth/motd"),
                          {{QStringLiteral("hold"), true}, {QStringLiteral("body"), QStringLiteral(R"({"message":"stale"})")}});
        service->nextCall(QStringLiteral("/api/vlans/public"), held);
        service->nextCall(QStringLiteral("/api/users/me/avatar"), held);
        api->fetchMotd();
        api->fetchPublicVlans(1, 5, QString());
        api->setMyAvatar(3);
        // Four requests in all: the sign-in login plus the three held calls.
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/")).size(), 4, kEventWaitMs);
        api->logout();
        QVERIFY(signInDemo(*api));

        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        QSignalSpy vlans(api.get(), &ApiClient::vlansReceived);
        QSignalSpy avatar(api.get(), &ApiClient::avatarChangeSuccess);
        // All three held answers are let go after the second sign-in, which ensures they arrive
        // late.
        QCOMPARE(service->call("POST", QStringLiteral("/test/release")).value(QStringLiteral("released")).toInt(), 3);
        // Asked for by this sign-in: the answers it waits for, behind the released ones.
        api->fetchMotd();
        api->fetchPublicVlans(2, 5, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!motd.isEmpty() && !vlans.isEmpty(), kEventWaitMs);
        QTest::qWait(200);
        QCOMPARE(motd.size(), 1);
        QCOMPARE(motd.at(0).at(0).toString(), QStringLiteral("Welcome back, demo"));
        QCOMPARE(vlans.size(), 1);
        // Argument 2 is the page, so only this sign-in's page-2 answer is delivered and the
        // released page-1 reply is dropped.
        QCOMPARE(vlans.at(0).at(2).toInt(), 2);
        // The released motd body "stale" and the avatar answer were both dropped, and busy is left
        // clear.
        QCOMPARE(avatar.size(), 0);
        QVERIFY(!api->busy());
    }

    void manualRefreshJoinsTheOneInFlight()
    {
        QVERIFY(signInDemo(*api));
        service->expireAccessTokens();
        // Slow enough that the manual refresh below is asked for while this one is in flight.
        service->nextCall(QStringLiteral("/api/auth/refresh"), {{QStringLiteral("delay_ms"), 3000}});
        QSignalSpy motd(api.get(), &ApiClient::motdReceived);
        QSignalSpy success(api.get(), &ApiClient::refreshSuccess);
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);
        api->fetchMotd();
        // Waits until the automatic refresh is really in flight before asking for a manual one.
        QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1, kEventWaitMs);
        api->refresh(api->refreshToken());
        QVERIFY(success.wait(kEventWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(motd.count(), 1, kEventWaitMs);
        QCOMPARE(authRequired.count(), 0);
        QVERIFY(api->loggedIn());
        QVERIFY(!api->busy());
        // The manual refresh joins the one in flight: still one request, and the parked motd is
        // replayed.
        QCOMPARE(service->requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1);
    }

    void refreshInvokable()
    {
        QSignalSpy authRequired(api.get(), &ApiClient::authRequired);
        QSignalSpy success(api.get(), &ApiClient::refreshSuccess);
        QSignalSpy busy(api.get(), &ApiClient::busyChanged);
        // An empty token signs out at once, without any request; the count is checked without
        // waiting because the signal is synchronous.
        api->refresh(QString());
        QCOMPARE(authRequired.count(), 1);
        QVERIFY(!api->busy());
        QCOMPARE(service->requestsTo(QStringLiteral("/api/")).size(), 0);

        QVERIFY(signInDemo(*api));
        const QString kept = api->refreshToken();
        // A client with only the base URL signs in from a kept refresh token, rotating it into a
        // new one.
        ApiClient later;
        later.setBaseUrl(service->baseUrl());
        QSignalSpy laterSuccess(&later, &ApiClient::refreshSuccess);
        QSignalSpy laterRotated(&later, &ApiClient::tokenRotated);
        later.refresh(kept);
        QVERIFY(later.busy());
        QVERIFY(laterSuccess.wait(kEventWaitMs));
        QVERIFY(!later.busy());
        QCOMPARE(laterRotated.count(), 1);
        QVERIFY(later.loggedIn());
        QVERIFY(later.refreshToken() != kept);

        // The spent token is refused by the service's rotation.
        ApiClient third;
        third.setBaseUrl(service->baseUrl());
        QSignalSpy thirdAuth(&third, &ApiClient::authRequired);
        // The token was already spent by the rotation above, so the service refuses it and this
        // client is signed out.
        third.refresh(kept);
        QVERIFY(thirdAuth.wait(kEventWaitMs));
        QVERIFY(!third.loggedIn());
        QVERIFY(logFileText().contains(QStringLiteral("[INF] auth: refresh token attempt")));
    }
};

CORVANA_TEST_MAIN(ApiClientCoreTest)
#include "api_client_core_test.moc"
