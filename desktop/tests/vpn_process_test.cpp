/*
 * Exercises VpnProcess, which launches a client program, reads the JSON events on its output and
 * turns them into signals, statuses and a last-error text. Each test makes a temporary folder in
 * which the client's name links to a scripted program, and points an environment variable at the
 * script that program follows. The test then sets the program directory, attaches a Recorder and
 * sets the language before calling start. It waits until running() turns false and compares the
 * recorded signals, statuses and log text. initTestCase opens one log file that every later test
 * reads.
 */
#include "session/vpn_process.h"

#include "shell/logger.h"
#include "support/session_harness.h"
#include "support/wait_bounds.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Records every signal of the supervisor in order, as short texts.
struct Recorder {
    QStringList seen;
    // The value of status() read at each statusChanged, so repeated or skipped statuses show up
    // here.
    QStringList statuses;
    explicit Recorder(VpnProcess &vpn)
    {
        QObject::connect(&vpn, &VpnProcess::statusChanged, [this, &vpn] { statuses << vpn.status(); });
        QObject::connect(&vpn, &VpnProcess::vpnConnecting, [this] { seen << "connecting"; });
        QObject::connect(&vpn, &VpnProcess::vpnReady, [this](const QString &ip) { seen << "ready:" + ip; });
        QObject::connect(&vpn, &VpnProcess::vpnError,
                         [this](const QString &c, const QString &m) { seen << "error:" + c + ":" + m; });
        QObject::connect(&vpn, &VpnProcess::vpnDisconnected,
                         [this](const QString &r) { seen << "disconnected:" + r; });
        QObject::connect(&vpn, &VpnProcess::vpnReconnecting,
                         [this](int s) { seen << "reconnecting:" + QString::number(s); });
    }
};

// A folder holding the scripted stand-in under the client's name, and its script.
struct ClientFolder {
    QTemporaryDir dir;
    explicit ClientFolder(const QStringList &script, const char *name = "ostrel-client")
    {
        // Makes a symbolic link, so the program started under this name is the scripted one from
        // the build folder.
        QFile::link(QStringLiteral(CORVANA_BIN_DIR "/scripted-tunnel-client"), dir.filePath(name));
        QFile file(dir.filePath("script"));
        file.open(QIODevice::WriteOnly);
        // %DIR% becomes the temporary folder, so scripts can write or wait for files there (args,
        // pid, go). The final line feed ends the last command.
        file.write(script.join('\n').replace("%DIR%", dir.path()).toUtf8() + '\n');
        // The variable is process-wide, so the most recently built ClientFolder's script is the
        // one any client started after it follows.
        qputenv("SCRIPTED_CLIENT_SCRIPT", dir.filePath("script").toLocal8Bit());
    }
    QString path(const char *name) const { return dir.filePath(name); }
};

// A file that cannot be opened reads as an empty string, which the callers treat as "not there
// yet" or "gone".
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Gone, or a zombie nobody reaps yet: either way no longer running.
bool alive(pid_t pid)
{
    // The stat line reads "pid (name) state ...". The name may itself hold ')', hence lastIndexOf.
    // With "812 (ostrel-client) Z 1 ...", the character two places past the last ')' is "Z", so
    // the process counts as ended.
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const auto close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) != "Z";
}

// Polls every 10 ms through qWait, so queued signals and process output are still handled. Returns
// false if the client is still running after ms.
bool waitIdle(VpnProcess &vpn, int ms = kEventWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (vpn.running() && t.elapsed() < ms)
        QTest::qWait(10);
    return !vpn.running();
}

} // namespace

class VpnProcessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Sends QStandardPaths lookups to test locations, so no real user settings are touched.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_logDir.isValid());
        // Every test writes to this one log, so a negative check such as "does not contain alice"
        // covers all lines logged so far in the run.
        Logger::instance().initIn(m_logDir.path());
    }

    void findsPlainNameAndPassesExactlyElevenArguments()
    {
        // The "args" command writes each argument on its own line into the folder's args file.
        ClientFolder folder({"args %DIR%/args", R"(out {"event":"ready"})", "exit 0"});

        VpnProcess vpn;
        vpn.setProgramDirectory(folder.dir.path());
        Recorder rec(vpn);
        // A password that looks like an option travels joined to its option name.
        vpn.start("10.1.2.3:7100", "alice", "-s3cret -x", "room-1");
        QVERIFY(vpn.running());
        QVERIFY(waitIdle(vpn));
        // SkipEmptyParts drops only the trailing empty line. The password keeps its inner space as
        // part of a single argument.
        QCOMPARE(readAll(folder.path("args")).split('\n', Qt::SkipEmptyParts),
                 QStringList({"--server", "10.1.2.3:7100", "--user", "alice", "--pass=-s3cret -x",
                              "--node", "room-1", "--mode", "l2", "--reconnect",
                              "--insecure-skip-server-auth"}));
        // A ready event without "ip" gives an empty address, hence "ready:".
        QCOMPARE(rec.seen, QStringList({"connecting", "ready:"}));

        const QString log = readAll(Logger::instance().filePath());
        // The launch line names only the program, the server and the node. The user and the
        // password must never reach the log.
        QVERIFY(log.contains("vpn-proc: launching: " + folder.path("ostrel-client")
                             + " --server 10.1.2.3:7100 --node room-1"));
        QVERIFY(!log.contains("alice"));
        QVERIFY(!log.contains("s3cret"));
    }

    void missingClientReportsNotFoundOnceAndChangesNothing()
    {
        QTemporaryDir empty;
        VpnProcess vpn;
        vpn.setProgramDirectory(empty.path());
        Recorder rec(vpn);
        vpn.setLang("fa");
        // With no client in the folder, the error comes out inside start itself, so it is checked
        // at once without waiting.
        vpn.start("s", "u", "p", "n");
        QCOMPARE(rec.seen, QStringList({QString::fromUtf8("error:not_found:کلاینت VPN یافت نشد")}));
        QVERIFY(!vpn.running());
        QCOMPARE(vpn.status(), QString());
        // No statusChanged fires and status stays empty, so a failed lookup leaves the previous
        // state in place.
        QVERIFY(rec.statuses.isEmpty());
    }

    void splitsLinesAcrossReadsAndMapsEvents()
    {
        // "raw" writes its text with \n and \r\n as line breaks. The pause cuts the "connected"
        // event across two reads, and a line of spaces in between must be ignored.
        ClientFolder folder({
            R"(raw {"event":"connecting"}\n{"event":"handshake","step":"cookie"}\r\n{"event":"conn)",
            "sleep 100",
            R"(raw ected"}\n   \n)",
            "out not json at all",
            "out [1,2]",
            R"(out {"event":"adapter"})",
            R"(out {"event":"ready"})",
            R"(out {"event":"reconnecting","backoff":"7"})",
            R"(out {"event":"reconnecting","backoff":"soon"})",
            R"(out {"event":"error","code":"node_full","message":"Node is full"})",
            R"(out {"event":"disconnected","reason":"timeout"})",
            R"(out {"event":"connected","ip":"10.7.0.5"})",
            R"(out {"event":"ready"})",
            R"(out {"event":"disconnected","reason":"server"})",
            R"(raw {"event":"error","code":"bad_credentials","message":"Invalid username or password"})",
            "exit 1",
        });
        VpnProcess vpn;
        vpn.setProgramDirectory(folder.dir.path());
        vpn.setLang("fa");
        Recorder rec(vpn);
        QSignalSpy info(&vpn, &VpnProcess::vpnInfoChanged);
        vpn.start("s", "u", "p", "n");
        // Text that is not JSON, or a JSON array, must be skipped without ending the run.
        QVERIFY(waitIdle(vpn));

        // Over the whole run vpnInfoChanged fires exactly twice, and vpnIp keeps the address from
        // the "connected" event after the client has exited.
        QCOMPARE(info.count(), 2);
        QCOMPARE(vpn.vpnIp(), QString("10.7.0.5"));
        // The last line had no line feed and still counts; the fatal error is reported once,
        // the non-zero exit after it adds nothing.
        QCOMPARE(rec.seen,
                 QStringList({"connecting", "ready:", "reconnecting:7", "reconnecting:0", "ready:10.7.0.5",
                              "disconnected:server",
                              QString::fromUtf8("error:bad_credentials:نام کاربری یا رمز عبور اشتباه است")}));
        // handshake reports as "handshake:<step>" and adapter as "configuring". A fatal error
        // leaves "error" as the final status.
        QCOMPARE(rec.statuses,
                 QStringList({"connecting", "handshake:cookie", "connected", "configuring", "ready",
                              "reconnecting:7", "reconnecting:0", "connected", "ready", "disconnected",
                              "error"}));
    }

    void classifiesExits()
    {
        {
            // A clean exit before any ready event is classed "incomplete", even after a disconnect
            // event.
            ClientFolder folder({R"(out {"event":"disconnected","reason":"server"})", "exit 0"});
            VpnProcess vpn;
            vpn.setProgramDirectory(folder.dir.path());
            Recorder rec(vpn);
            vpn.start("s", "u", "p", "n");
            QVERIFY(waitIdle(vpn));
            QCOMPARE(rec.seen, QStringList({"connecting", "disconnected:server",
                                            "error:incomplete:VPN process exited before connection was established"}));
            QCOMPARE(vpn.status(), QString("error"));
        }
        {
            // A non-zero exit after ready is classed as a crash.
            ClientFolder folder({R"(out {"event":"ready"})", "exit 3"});
            VpnProcess vpn;
            vpn.setProgramDirectory(folder.dir.path());
            Recorder rec(vpn);
            vpn.start("s", "u", "p", "n");
            QVERIFY(waitIdle(vpn));
            QCOMPARE(rec.seen, QStringList({"connecting", "ready:",
                                            "error:process_crashed:VPN process exited unexpectedly"}));
        }
        {
            ClientFolder folder({R"(out {"event":"ready"})", "exit 0"});
            VpnProcess vpn;
            vpn.setProgramDirectory(folder.dir.path());
            Recorder rec(vpn);
            vpn.setLang("FA"); // only exactly "fa" selects Persian
            vpn.start("s", "u", "p", "n");
            QVERIFY(waitIdle(vpn));
            QCOMPARE(rec.seen, QStringList({"connecting", "ready:"}));
            QCOMPARE(vpn.status(), QString("ready"));
            // no_cookie has a Persian text, yet with "FA" the English message passed in is
            // returned unchanged.
            QCOMPARE(vpn.localizedError("no_cookie", "No reply"), QString("No reply"));
        }
    }

    // While the client retries, the text of its last transient error says why, in the
    // player's language and without the client's detail, which goes to the log; it goes
    // at "ready", at a stop and when the client ends.
    void lastErrorSaysWhyTheClientRetries()
    {
        const QString tapDetail = "device open failed: matching TAP adapter could not be opened; run as "
                                  "Administrator and ensure it is not in use";
        // on-break answers the stop request with a user disconnect, and "wait" keeps the client
        // running until then.
        const QStringList script = {
            R"(out {"event":"connecting"})",
            QStringLiteral("out {\"event\":\"error\",\"code\":\"tap_open_failed\",\"message\":"
                           "\"Cannot open packet device\",\"detail\":\"%1\"}").arg(tapDetail),
            R"(out {"event":"reconnecting","backoff":"1"})",
            R"(out {"event":"error","code":"no_cookie","message":"Server did not respond","detail":"Server did not respond"})",
            R"(out {"event":"ready"})",
            R"(out {"event":"error","code":"node_full","message":"Node is full"})",
            R"(on-break {"event":"disconnected","reason":"user"})",
            "wait",
        };
        struct Case {
            QString lang;
            QStringList texts; // lastError after each change
        };
        const QList<Case> cases = {
            {"en", {"Cannot open packet device", "Server did not respond", "",
                    "Node is full", ""}},
            {"fa", {QString::fromUtf8("خطا در باز کردن آداپتور شبکه. با دسترسی ادمین اجرا کنید."),
                    QString::fromUtf8("سرور پاسخ نمی‌دهد"), "", QString::fromUtf8("ظرفیت شبکه پر است"), ""}},
        };
        for (const Case &c : cases) {
            ClientFolder folder(script);
            VpnProcess vpn;
            vpn.setProgramDirectory(folder.dir.path());
            vpn.setLang(c.lang);
            QStringList texts;
            connect(&vpn, &VpnProcess::lastErrorChanged, [&] { texts << vpn.lastError(); });
            vpn.start("s", "u", "p", "n");
            // Four changes mean node_full has arrived after ready.
            QTRY_VERIFY_WITH_TIMEOUT(texts.size() == 4, kEventWaitMs);
            QCOMPARE(vpn.status(), QString("ready")); // a transient error leaves the status alone
            // Stopping clears the text, which is the fifth change.
            vpn.stop();
            QVERIFY(waitIdle(vpn));
            QCOMPARE(texts, c.texts);
            // The log keeps the shown text together with the client's detail, which never reaches
            // lastError.
            QVERIFY(readAll(Logger::instance().filePath())
                        .contains("transient error: code=tap_open_failed msg=" + c.texts.first() + " detail=" + tapDetail));
        }

        // A client that ends while retrying takes its reason with it.
        ClientFolder ending({R"(out {"event":"error","code":"no_cookie","message":"Server did not respond"})",
                             "exit 1"});
        VpnProcess vpn;
        vpn.setProgramDirectory(ending.dir.path());
        QSignalSpy changed(&vpn, &VpnProcess::lastErrorChanged);
        vpn.start("s", "u", "p", "n");
        QVERIFY(waitIdle(vpn));
        // One change sets the no_cookie text and one clears it when the client exits.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(vpn.lastError(), QString());
    }

    // The player switches language in the settings while the client retries: the
    // reason on show is said again in the new language at once, and so is the next.
    void retryReasonFollowsALanguageSwitch()
    {
        const QString tapDetail = "device open failed: no free TAP adapter";
        // "await" holds the script until the file go exists in the client's folder, so the
        // language switch happens while the tap error is still on show.
        const QStringList script = {
            R"(on-break {"event":"disconnected","reason":"user"})",
            R"(out {"event":"connecting"})",
            QStringLiteral("out {\"event\":\"error\",\"code\":\"tap_open_failed\",\"message\":"
                           "\"Cannot open packet device\",\"detail\":\"%1\"}").arg(tapDetail),
            R"(out {"event":"reconnecting","backoff":"1"})",
            "await %DIR%/go",
            R"(out {"event":"error","code":"no_cookie","message":"Server did not respond"})",
            R"(out {"event":"reconnecting","backoff":"2"})",
            "wait",
        };
        const QString tapEnglish = "Cannot open packet device";
        const QString tapPersian = QString::fromUtf8("خطا در باز کردن آداپتور شبکه. با دسترسی ادمین اجرا کنید.");
        const QString noCookiePersian = QString::fromUtf8("سرور پاسخ نمی‌دهد");
        struct Case {
            QString from, to;
            QString before, after, next;
        };
        const QList<Case> cases = {
            {"en", "fa", tapEnglish, tapPersian, noCookiePersian},
            {"fa", "en", tapPersian, tapEnglish, "Server did not respond"},
        };
        for (const Case &c : cases) {
            SessionHarness h(script);
            QVERIFY(h.ready());
            ApiClient &api = h.api();
            api.setLang(c.from);
            api.joinVlan(QStringLiteral("A3F829"));
            QTRY_COMPARE_WITH_TIMEOUT(api.vpnLastError(), c.before, kEventWaitMs);

            QSignalSpy changed(&api, &ApiClient::vpnLastErrorChanged);
            // The switch alone must re-express the current reason at once, with exactly one change
            // signal.
            api.setLang(c.to);
            QCOMPARE(api.vpnLastError(), c.after);
            QCOMPARE(changed.count(), 1);

            // Creating the empty go file releases the await, and the next reason must then arrive
            // in the new language.
            QFile go(h.client().file("go"));
            QVERIFY(go.open(QIODevice::WriteOnly));
            go.close();
            QTRY_COMPARE_WITH_TIMEOUT(api.vpnLastError(), c.next, kEventWaitMs);
        }
    }

    void stopEndsAnObedientClientWithoutKill()
    {
        ClientFolder folder({R"(on-break {"event":"disconnected","reason":"user"})",
                             R"(out {"event":"ready"})", "wait"});
        VpnProcess vpn;
        vpn.setProgramDirectory(folder.dir.path());
        Recorder rec(vpn);
        vpn.start("s", "u", "p", "n");
        QTRY_COMPARE_WITH_TIMEOUT(vpn.status(), QString("ready"), kEventWaitMs);
        // No second "connecting" appears in rec.seen, which shows that this start was ignored.
        vpn.start("other", "u", "p", "n"); // ignored while running
        vpn.stop();
        // stop sets "disconnecting" synchronously, before the client answers.
        QCOMPARE(vpn.status(), QString("disconnecting"));
        QVERIFY(waitIdle(vpn));
        // The user disconnect appears twice in the recorded list.
        QCOMPARE(rec.seen, QStringList({"connecting", "ready:", "disconnected:user", "disconnected:user"}));
        QCOMPARE(vpn.status(), QString("disconnected"));

        // A new run right away: the old stop timer must not touch it. The
        // client outlives that timer by far, then ends by itself.
        ClientFolder again({R"(out {"event":"ready"})", "sleep 9000", "exit 0"});
        // The program directory is still folder's, but the environment now names again's script,
        // so this run follows that script. A stale stop timer firing at about 5 s would end the 9
        // s sleep early, and the check after the 5.2 s wait would fail.
        vpn.start("s", "u", "p", "n");
        QVERIFY(vpn.running());
        QTest::qWait(5200);
        QVERIFY(vpn.running());
        QVERIFY(waitIdle(vpn));
        // A clean exit after ready leaves the status at "ready".
        QCOMPARE(vpn.status(), QString("ready"));
    }

    void stopKillsAClientThatIgnoresTheBreak()
    {
        // ignore-break makes the client disregard the stop request, so only the kill after the
        // stop timer ends it.
        ClientFolder folder({"ignore-break", R"(out {"event":"ready"})", "wait"});
        VpnProcess vpn;
        vpn.setProgramDirectory(folder.dir.path());
        Recorder rec(vpn);
        vpn.start("s", "u", "p", "n");
        QTRY_COMPARE_WITH_TIMEOUT(vpn.status(), QString("ready"), kEventWaitMs);
        QElapsedTimer t;
        t.start();
        vpn.stop();
        QVERIFY(waitIdle(vpn));
        // Proves the kill came only after the roughly five-second grace period.
        QVERIFY(t.elapsed() >= 4900);
        // The user disconnect is still reported even though the client never sent one.
        QCOMPARE(rec.seen, QStringList({"connecting", "ready:", "disconnected:user"}));
        QCOMPARE(vpn.status(), QString("disconnected"));
    }

    void overLongOutputIsSkippedUpToItsLineFeed()
    {
        // 300000 bytes is far past the 65536-byte line limit.
        const QString flood(300000, QLatin1Char('x'));
        ClientFolder folder({"raw " + flood, R"(out {"event":"connected","ip":"10.1.1.1"})",
                             "raw " + flood + "\\n", R"(out {"event":"connected","ip":"10.2.2.2"})",
                             R"(out {"event":"ready"})", "raw " + flood, "exit 0"});
        VpnProcess vpn;
        vpn.setProgramDirectory(folder.dir.path());
        Recorder rec(vpn);
        vpn.start("s", "u", "p", "n");
        QVERIFY(waitIdle(vpn));
        // The line glued to the first flood goes with it; the next ones count.
        QCOMPARE(rec.seen, QStringList({"connecting", "ready:10.2.2.2"}));
        const QString log = readAll(Logger::instance().filePath());
        QVERIFY(log.contains("output line longer than 65536 bytes skipped"));
        // The skipped text itself must not reach the log.
        QVERIFY(!log.contains("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
        QVERIFY(!log.contains("10.1.1.1"));
    }

    void clientDiesWithTheDesktopProcess()
    {
        // pidfile writes the client's process id into the folder. ignore-break ensures the client
        // does not exit on a polite request.
        ClientFolder folder({"ignore-break", "pidfile %DIR%/pid", "wait"});

        QProcess host;
        // The helper process runs a VpnProcess on the given folder. Its first output is awaited as
        // the sign that it has started.
        host.start(QStringLiteral(CORVANA_BIN_DIR "/vpn-supervisor-host"), {folder.dir.path()});
        QVERIFY(host.waitForReadyRead(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!readAll(folder.path("pid")).trimmed().isEmpty(), kEventWaitMs);
        const pid_t child = readAll(folder.path("pid")).trimmed().toInt();
        QVERIFY(child > 0);
        // kill with signal 0 only checks that the process exists.
        QCOMPARE(::kill(child, 0), 0);
        // On Unix QProcess::kill sends SIGKILL, so the host gets no chance to stop its client
        // itself.
        host.kill();
        QVERIFY(host.waitForFinished(5000));
        // alive() also counts a zombie as ended, since the orphaned client may not be reaped
        // immediately.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(child), kEventWaitMs);
    }

private:
    // A member, so the log folder lasts for the whole run.
    QTemporaryDir m_logDir;
};

// Runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(VpnProcessTest)
#include "vpn_process_test.moc"
