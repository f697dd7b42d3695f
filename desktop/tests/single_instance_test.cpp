/*
 * Exercises SingleInstance, the local-socket channel through which a later start passes a message
 * to a running one, with XDG_RUNTIME_DIR pointed at a temporary folder for the whole run. Each
 * test derives a path with channelName, then either listens on it with a SingleInstance or sends
 * to it with sendToRunningInstance, and watches messageReceived through a QSignalSpy. The cases
 * cover where the path lands when the runtime folder is missing or open to other accounts,
 * trimming and one message per connection, and starts that come together through claim and a lock
 * file beside the channel. They also cover sockets left by crashed runs and senders that stall or
 * send too much.
 */
#include "shell/single_instance.h"
#include "support/other_account.h"
#include "support/wait_bounds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a channel base name from the process id, the tag and a counter, so cases and parallel
// test processes do not share a channel; for example, pid 4121 with tag "msg" on the first call
// gives "corvana-si-4121-msg-1".
QString uniqueName(const char *tag)
{
    // Incremented before use, so the first name ends in 1.
    static int counter = 0;
    return QStringLiteral("corvana-si-%1-%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(tag))
        .arg(++counter);
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    // Acts as the runtime folder for every case, and cases that change XDG_RUNTIME_DIR put it back
    // to this path.
    QTemporaryDir m_runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // Set before any case runs, so channelName resolves inside this folder rather than the
        // session's own.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void channelLivesInTheRuntimeFolder()
    {
        // With a valid runtime folder, the channel is the base name directly under it.
        QCOMPARE(SingleInstance::channelName("CorvanaApp"), m_runtime.path() + "/CorvanaApp");
        // Without one, a folder of this account's own in the temporary one; never a bare name there.
        qputenv("XDG_RUNTIME_DIR", (m_runtime.path() + "/missing").toUtf8());
        // Expected fallback: a folder named after the effective uid under Qt's temp path, e.g. uid
        // 1000 gives <tmp>/corvana-1000.
        const QString fallback = QDir::tempPath() + "/corvana-" + QString::number(::geteuid());
        QCOMPARE(SingleInstance::channelName("CorvanaApp"), fallback + "/CorvanaApp");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    // Where every account may create names (the shared temporary folder, a
    // runtime folder that is not the player's), another account can listen
    // first: the channel is never there, and such a listener hears nothing.
    void otherAccountsNeitherTakeNorHearTheChannel_data()
    {
        QTest::addColumn<QString>("runtime");  // "unset", "shared" or "theirs"
        QTest::addColumn<bool>("folderTaken"); // they made the first private folder name first
        QTest::newRow("no runtime folder") << "unset" << false;
        QTest::newRow("a runtime folder open to all") << "shared" << false;
        QTest::newRow("a runtime folder of theirs") << "theirs" << false;
        // Only the unset case also runs with the private folder name taken in advance.
        QTest::newRow("no runtime folder, the private name taken") << "unset" << true;
    }

    void otherAccountsNeitherTakeNorHearTheChannel()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, folderTaken);
        if (!otherAccount::available())
            QSKIP("needs root to act as another account");
        QTemporaryDir top;
        // The top folder must be traversable by the other account so it can reach the shared
        // folder inside.
        QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
        const QString shared = top.path() + "/tmp";
        const QString theirs = top.path() + "/theirs";
        QVERIFY(otherAccount::makeShared(shared));
        // An owner-only folder that is then handed to the other account: a runtime folder that is
        // theirs, not this account's.
        QVERIFY(QDir().mkpath(theirs) && QFile::setPermissions(theirs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(otherAccount::hand(theirs));
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // Restores both variables however the case ends, so later cases still resolve into
        // m_runtime.
        auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
            // A TMPDIR that was unset is unset again rather than set to empty.
            savedTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemp);
        });
        // QDir::tempPath follows TMPDIR on Unix, so the fallback folder is sought inside the
        // shared folder.
        qputenv("TMPDIR", shared.toUtf8());
        if (runtime == "unset")
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", (runtime == "shared" ? shared : theirs).toUtf8());
        const QString own = shared + "/corvana-" + QString::number(::geteuid());
        if (folderTaken) {
            QVERIFY(QDir().mkpath(own));
            // Made and given away beforehand, so channelName must not take it as this account's
            // folder.
            QVERIFY(otherAccount::hand(own));
        }

        // The name a bare channel had: a socket in the shared folder.
        OtherAccountListener squatter;
        QVERIFY(squatter.listen(shared + "/CorvanaApp"));
        const QString link = "corvana://join/private-room-7f3a";
        // Even with a listener at that path, the send is required to report failure.
        QVERIFY(!SingleInstance::sendToRunningInstance(shared + "/CorvanaApp", link));

        const QString name = SingleInstance::channelName("CorvanaApp");
        // When the private name is taken, the channel moves to the same name with "-1" appended.
        QCOMPARE(QFileInfo(name).path(), folderTaken ? own + "-1" : own);
        struct stat folder {};
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(name).path()).constData(), &folder), 0);
        QCOMPARE(folder.st_uid, ::geteuid());
        // Exact mode: a directory with owner access only; lstat ensures a symlink at that path
        // would not pass.
        QCOMPARE(folder.st_mode, mode_t(S_IFDIR | 0700));
        // Nothing listens on the real channel yet, so this send must fail.
        QVERIFY(!SingleInstance::sendToRunningInstance(name, link, 200));
        SingleInstance instance;
        QVERIFY(instance.listen(name));
        QSignalSpy spy(&instance, &SingleInstance::messageReceived);
        QVERIFY(SingleInstance::sendToRunningInstance(name, link));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kEventWaitMs);
        QCOMPARE(spy[0][0].toString(), link);

        // After the link went through the real channel, the other listener must have settled
        // having received no bytes at all.
        const auto heard = squatter.heard();
        QVERIFY(heard.settled);
        QCOMPARE(heard.bytes, QByteArray());
    }

    void messagesArriveTrimmedOnePerConnection()
    {
        const QString name = SingleInstance::channelName(uniqueName("msg"));
        // Before anyone listens, a send must fail.
        QVERIFY(!SingleInstance::sendToRunningInstance(name, "show", 200));

        SingleInstance instance;
        QVERIFY(instance.listen(name));
        QVERIFY(instance.isListening());
        // Only this account may reach the channel.
        QCOMPARE(QFileInfo(name).permissions() & (QFile::ReadOther | QFile::WriteOther
                                                  | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());

        QSignalSpy spy(&instance, &SingleInstance::messageReceived);
        QVERIFY(SingleInstance::sendToRunningInstance(name, "show"));
        // The leading spaces and the trailing space and newline are expected to be trimmed before
        // the message is signalled.
        QVERIFY(SingleInstance::sendToRunningInstance(
            name, QString::fromUtf8("  corvana://join/\xd8\xa7\xd9\x84\xd9\x81 \n")));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kEventWaitMs);
        QCOMPARE(spy[0][0].toString(), QString("show"));
        QCOMPARE(spy[1][0].toString(), QString::fromUtf8("corvana://join/\xd8\xa7\xd9\x84\xd9\x81"));

        // An empty connection delivers nothing.
        QLocalSocket empty;
        empty.connectToServer(name);
        QVERIFY(empty.waitForConnected(kEventWaitMs));
        empty.disconnectFromServer();
        // Gives the server time to see the close; the count must still be 2.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 2);
    }

    // Starts that come together: the one that takes the lock is the instance, and
    // one that finds it before it listens waits for it rather than listening beside it.
    void startsTogetherMakeOneInstance_data()
    {
        QTest::addColumn<bool>("firstHoldsLock");   // a first start is alive
        QTest::addColumn<int>("firstListensAfterMs"); // -1: never, its socket file left
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("first start not yet listening") << true << 300 << true;
        QTest::newRow("first start listening") << true << 0 << true;
        // With no lock holder and only a leftover socket, the second start must listen itself.
        QTest::newRow("first start gone, its socket left") << false << -1 << false;
    }

    void startsTogetherMakeOneInstance()
    {
        QFETCH(bool, firstHoldsLock);
        QFETCH(int, firstListensAfterMs);
        QFETCH(bool, handedOver);
        const QString name = SingleInstance::channelName(uniqueName("claim"));
        // Taken only in rows where a first start is alive.
        platform::ExclusiveLock firstLock;
        if (firstHoldsLock)
            QVERIFY((firstLock = platform::ExclusiveLock::tryTake(name + ".lock")).held());
        SingleInstance first;
        if (firstListensAfterMs == 0)
            QVERIFY(first.listen(name));
        if (firstListensAfterMs < 0) {
            // Listens, then goes out of scope at the end of this block, leaving the channel path
            // with nobody accepting.
            QLocalServer crashed;
            QVERIFY(crashed.listen(name));
        }
        QSignalSpy heard(&first, &SingleInstance::messageReceived);

        SingleInstance second;
        // Overwritten on every path below.
        auto claim = SingleInstance::Claim::Alone;
        if (firstListensAfterMs > 0) {
            // The claim blocks its thread while it waits, as a start does before its window.
            std::atomic<bool> asking = false;
            auto claimed = std::async(std::launch::async, [&] {
                asking = true;
                return second.claim(name, "corvana://join/A3F829", 30000);
            });
            // Waits until the thread has begun, so the later listen happens while claim is already
            // waiting.
            QTRY_VERIFY_WITH_TIMEOUT(asking, kEventWaitMs);
            QTest::qWait(firstListensAfterMs);
            QVERIFY(first.listen(name));
            // Polled through QTRY so the main thread keeps processing events, including those for
            // first, which lives on this thread.
            QTRY_VERIFY_WITH_TIMEOUT(claimed.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                     kEventWaitMs);
            claim = claimed.get();
        } else {
            claim = second.claim(name, "corvana://join/A3F829", 30000);
        }
        QCOMPARE(claim, handedOver ? SingleInstance::Claim::HandedOver : SingleInstance::Claim::Listening);
        // A start that handed over must not also listen; one that found no live first start must.
        QCOMPARE(second.isListening(), !handedOver);
        if (handedOver) {
            QTRY_COMPARE_WITH_TIMEOUT(heard.count(), 1, kEventWaitMs);
            QCOMPARE(heard[0][0].toString(), QString("corvana://join/A3F829"));
        }
    }

    void staleServerIsReplaced()
    {
        const QString name = SingleInstance::channelName(uniqueName("stale"));
        // A socket file left by a crashed run: nobody accepts on it any more.
        {
            QLocalServer crashed;
            QVERIFY(crashed.listen(name));
        }
        // Whatever the closed server left, a file now sits at the channel path with no listener.
        QFile leftover(name);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        QVERIFY(!SingleInstance::sendToRunningInstance(name, "show", 200));

        SingleInstance instance;
        // Listening must succeed over the leftover file.
        QVERIFY(instance.listen(name));
        QSignalSpy spy(&instance, &SingleInstance::messageReceived);
        QVERIFY(SingleInstance::sendToRunningInstance(name, "show"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kEventWaitMs);
    }

    void stalledAndOversizedSendersDoNotBlockOthers()
    {
        const QString name = SingleInstance::channelName(uniqueName("stall"));
        SingleInstance instance;
        // Short enough that the stalled sender is given up on well within the waits below.
        instance.setReadTimeout(300);
        QVERIFY(instance.listen(name));
        QSignalSpy spy(&instance, &SingleInstance::messageReceived);

        // Writes but never closes: what it sent counts once the wait is over.
        QLocalSocket stalled;
        stalled.connectToServer(name);
        QVERIFY(stalled.waitForConnected(kEventWaitMs));
        // Never closed, so only the read timeout ends this connection.
        stalled.write("corvana://join/slow");
        QVERIFY(stalled.waitForBytesWritten(kEventWaitMs));

        // Far more than a link: dropped without a message.
        QLocalSocket flood;
        flood.connectToServer(name);
        QVERIFY(flood.waitForConnected(kEventWaitMs));
        // 100 bytes past the limit, so the whole write must be discarded.
        flood.write(QByteArray(SingleInstance::kMaxMessageBytes + 100, 'a'));

        QVERIFY(SingleInstance::sendToRunningInstance(name, "show"));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, kEventWaitMs);
        // "show" arrives first although it was sent last, because the stalled connection only
        // counts once its read timeout has run out.
        QCOMPARE(spy[0][0].toString(), QString("show"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kEventWaitMs);
        QCOMPARE(spy[1][0].toString(), QString("corvana://join/slow"));
        // Longer than the 300 ms read timeout: no third message may arrive from the flood.
        QTest::qWait(400);
        QCOMPARE(spy.count(), 2);
        // The server is expected to close the oversized connection itself.
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, kEventWaitMs);
    }
};

// Runs the cases with a non-GUI application object.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
