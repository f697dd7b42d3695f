/*
 * Checks deep-link parsing, URL scheme registration and DeepLinkRouter's routing of join requests,
 * with FakeApi standing in for the service client. FakeApi records leave and join calls and
 * exposes a connected property. SignIns carries only the sign-in signals and stands for a client
 * that cannot join. A join asked for before a sign-in is held until one arrives, so most router
 * tests emit a sign-in signal first. The log file, written in a temporary directory, is read back
 * to check what the router logged.
 */
#include "shell/deep_link.h"
#include "shell/deep_link_router.h"
#include "shell/logger.h"
#include "support/fake_url_scheme_registry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The sign-in signals of the service client.
class SignIns : public QObject
{
    Q_OBJECT

signals:
    void loginSuccess(const QString &username);
    void refreshSuccess();
    void authRequired();
    void logoutDone();
};

// Stands in for the service client: records the calls routing makes.
class FakeApi : public SignIns
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected)

public:
    // setConnected lets a test choose whether a join must first leave the current room.
    bool connected() const { return m_connected; }
    void setConnected(bool c) { m_connected = c; }
    QStringList calls;

    // Records the leave and clears connected, so a join right after sees no room to leave.
    Q_INVOKABLE void disconnectVlan()
    {
        calls << QStringLiteral("disconnect");
        m_connected = false;
    }
    Q_INVOKABLE void joinVlan(const QString &id) { calls << QStringLiteral("join:") + id; }

private:
    bool m_connected = false;
};

// Reads the log file as non-empty lines, or nothing if it cannot be opened.
QStringList logLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class DeepLinkTest : public QObject
{
    Q_OBJECT

private:
    // Holds the log directory for the whole test case, so one log file serves every test.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Logger::instance().initIn(m_dir.path());
    }

    void argumentsAndJoinIds()
    {
        using DeepLink::findInArguments;
        // The first argument is skipped as the program, only the lowercase scheme counts, and the
        // first match wins.
        QCOMPARE(findInArguments({"corvana://join/self", "x"}), QString());
        QCOMPARE(findInArguments({"corvana", "--flag", "corvana://join/1", "corvana://join/2"}),
                 QString("corvana://join/1"));
        QCOMPARE(findInArguments({"corvana", "CORVANA://join/1"}), QString());
        QCOMPARE(findInArguments({"corvana", "Corvana://join/1", "corvana://other"}),
                 QString("corvana://other"));
        QCOMPARE(findInArguments({"corvana"}), QString());

        // joinId trims outer spaces and keeps inner ones; an uppercase path, a blank id or a
        // missing slash gives an empty result.
        QCOMPARE(DeepLink::joinId("corvana://join/  abc "), QString("abc"));
        QCOMPARE(DeepLink::joinId("corvana://join/a b"), QString("a b"));
        QCOMPARE(DeepLink::joinId("corvana://JOIN/abc"), QString());
        QCOMPARE(DeepLink::joinId("corvana://join/   "), QString());
        QCOMPARE(DeepLink::joinId("corvana://joinabc"), QString());
        QCOMPARE(DeepLink::joinId("xcorvana://join/abc"), QString());

        FakeUrlSchemeRegistry registry;
        // Registration records the scheme, its description and the executable path, once.
        QVERIFY(DeepLink::registerUrlProtocol(registry, "/opt/corvana/corvana"));
        QCOMPARE(registry.registrations.size(), 1);
        QCOMPARE(registry.registrations[0].scheme, QString("corvana"));
        QCOMPARE(registry.registrations[0].description, QString("URL:Corvana Protocol"));
        QCOMPARE(registry.registrations[0].executablePath, QString("/opt/corvana/corvana"));
    }

    void instanceMessagesReachTheClient()
    {
        FakeApi api;
        DeepLinkRouter router(&api);
        QSignalSpy shows(&router, &DeepLinkRouter::showWindowRequested);
        // Signs in first, so the join below is not held.
        emit api.loginSuccess("demo");

        router.handleInstanceMessage("show");
        QCOMPARE(shows.count(), 1);
        QVERIFY(api.calls.isEmpty());

        // Ignored: other schemes' texts, other link kinds, empty ids, case variants.
        for (const char *ignored : {"Show", "hello", "corvana://open/x", "corvana://join/ ",
                                    "corvana://JOIN/x", "CORVANA://join/x"}) {
            router.handleInstanceMessage(ignored);
        }
        QCOMPARE(shows.count(), 1);
        QVERIFY(api.calls.isEmpty());

        // The id is trimmed, and a join from another start also raises the window.
        router.handleInstanceMessage("corvana://join/ v1 ");
        QCOMPARE(api.calls, QStringList({"join:v1"}));
        QCOMPARE(shows.count(), 2);

        // A joined user is taken out of the current VLAN first.
        api.calls.clear();
        api.setConnected(true);
        // While connected, the router leaves before it joins.
        router.handleInstanceMessage("corvana://join/v2");
        QCOMPARE(api.calls, QStringList({"disconnect", "join:v2"}));

        // Both link joins are logged, in order, as the last two lines.
        const QStringList lines = logLines(Logger::instance().filePath());
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines[lines.size() - 2].endsWith("[INF] deeplink: join request: v1"));
        QVERIFY(lines.last().endsWith("[INF] deeplink: join request: v2"));
    }

    void startupAndDiscordJoins()
    {
        FakeApi api;
        DeepLinkRouter router(&api);
        QSignalSpy shows(&router, &DeepLinkRouter::showWindowRequested);
        // A refresh counts as a sign-in as well.
        emit api.refreshSuccess();

        // The start-up join neither leaves a VLAN nor raises the window.
        api.setConnected(true);
        // Even while connected, the start-up join neither leaves nor raises the window.
        router.onStartupJoin("s1");
        QCOMPARE(api.calls, QStringList({"join:s1"}));
        QVERIFY(logLines(Logger::instance().filePath()).last().endsWith(
            "[INF] deeplink: startup join: s1"));

        api.calls.clear();
        router.onDiscordJoin("d1");
        QCOMPARE(api.calls, QStringList({"disconnect", "join:d1"}));
        api.calls.clear();
        router.onDiscordJoin("d2");
        // The first Discord join's leave cleared connected, so this one joins directly.
        QCOMPARE(api.calls, QStringList({"join:d2"}));
        QCOMPARE(shows.count(), 0);

        // A client without joining yet: the request is logged, nothing breaks.
        SignIns bare;
        // SignIns has no joinVlan, so the router can only log that it cannot join.
        DeepLinkRouter lonely(&bare);
        emit bare.loginSuccess("demo");
        lonely.handleInstanceMessage("corvana://join/z");
        QVERIFY(logLines(Logger::instance().filePath()).last().contains("cannot join z"));
    }

    // A join asked for before the player is signed in (the start-up link, a link
    // from another start, Discord) waits for the sign-in, the last one only.
    void joinsBeforeTheSignInWaitForIt_data()
    {
        // Steps name sign-in events or join sources; calls is the expected record, with sign-ins
        // marked in it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("start-up link, then the saved sign-in")
            << QStringList{"startup:A3F829", "refresh"} << QStringList{"signed in", "join:A3F829"};
        QTest::newRow("links before a typed sign-in: the last")
            << QStringList{"startup:A3F829", "link:54651D", "discord:D01366", "link:FC2EA3", "login"}
            << QStringList{"signed in", "join:FC2EA3"};
        QTest::newRow("a refused saved sign-in keeps it for the typed one")
            << QStringList{"startup:A3F829", "authRequired", "login"} << QStringList{"signed in", "join:A3F829"};
        QTest::newRow("a sign-out drops it")
            << QStringList{"link:A3F829", "logout", "login"} << QStringList{"signed in"};
        QTest::newRow("after the sign-in was refused: waits for the next")
            << QStringList{"login", "authRequired", "link:A3F829", "login"}
            << QStringList{"signed in", "signed in", "join:A3F829"};
    }

    void joinsBeforeTheSignInWaitForIt()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        FakeApi api;
        DeepLinkRouter router(&api);
        for (const QString &step : steps) {
            // The text after the colon is the id; steps without one give an empty id.
            const QString id = step.section(QLatin1Char(':'), 1);
            // Sign-ins are marked in the call record, so the expected lists show that the held
            // join came after the sign-in.
            if (step == QLatin1String("login") || step == QLatin1String("refresh"))
                api.calls << QStringLiteral("signed in");
            if (step == QLatin1String("login"))
                emit api.loginSuccess("demo");
            else if (step == QLatin1String("refresh"))
                emit api.refreshSuccess();
            else if (step == QLatin1String("authRequired"))
                emit api.authRequired();
            else if (step == QLatin1String("logout"))
                emit api.logoutDone();
            else if (step.startsWith(QLatin1String("startup:")))
                router.onStartupJoin(id);
            else if (step.startsWith(QLatin1String("link:")))
                router.handleInstanceMessage(QStringLiteral("corvana://join/") + id);
            else if (step.startsWith(QLatin1String("discord:")))
                router.onDiscordJoin(id);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QCOMPARE(api.calls, calls);
    }
};

QTEST_GUILESS_MAIN(DeepLinkTest)
#include "deep_link_test.moc"
