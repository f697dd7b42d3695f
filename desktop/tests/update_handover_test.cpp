#include "support/other_account.h"
#include "support/test_main.h"
#include "support/test_service.h"
#include "support/update_test_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <unistd.h>

namespace {

enum Installation { RootsInstallation, PlayersInstallation, StickyInstallation };

} // namespace

// The whole hand-over with real programs: a stand-in desktop program in a
// throw-away installation stages an update from the stand-in service and
// starts the real applier, which waits for it, applies the update and
// starts the program again; that start checks once more and must find
// nothing, or the player would meet the same offer at every start.
class UpdateHandoverTest : public QObject
{
    Q_OBJECT

private slots:
    void applierWaitsAppliesAndRestarts_data()
    {
        QTest::addColumn<QJsonObject>("controls");    // for POST /test/update, beside the folder
        QTest::addColumn<QJsonObject>("releaseFiles"); // path: text, over a release that matches the installation
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<int>("silenceMs"); // a file's silence limit; 0: the program's own
        QTest::addColumn<QJsonObject>("held"); // path: text, or true for a link to itself, beside the usual files
        QTest::newRow("changed, added and removed")
            << QJsonObject{{QStringLiteral("remove"), QJsonArray{QStringLiteral("obsolete")}}}
            << QJsonObject{{QStringLiteral("data/config.txt"), QStringLiteral("new config")},
                           {QStringLiteral("lib/extra/new.bin"), QString(50000, QLatin1Char('n'))}}
            << QStringList{QStringLiteral("data/config.txt"), QStringLiteral("lib/extra/new.bin")}
            << QStringList{QStringLiteral("obsolete")} << 0 << QJsonObject();
        // About 92 s on the line: an honest slow download, longer than a minute
        // plus its size at 64 KiB/s.
        QTest::newRow("a new file at 16 KiB/s")
            << QJsonObject{{QStringLiteral("paced"), QJsonObject{{QStringLiteral("big.bin"), 16384}}}}
            << QJsonObject{{QStringLiteral("big.bin"), QString(1500000, QLatin1Char('p'))}}
            << QStringList{QStringLiteral("big.bin")} << QStringList() << 0 << QJsonObject();
        // The line goes dark near the end for longer than the (shortened) silence
        // limit: the rest is asked for and comes, nothing is fetched twice.
        QTest::newRow("a line that goes dark near the end")
            << QJsonObject{{QStringLiteral("paced"), QJsonObject{{QStringLiteral("big.bin"), 16384}}},
                           {QStringLiteral("dark"), QJsonObject{{QStringLiteral("big.bin"),
                                                                 QJsonObject{{QStringLiteral("after_bytes"), 250000},
                                                                             {QStringLiteral("ms"), 8000}}}}}}
            << QJsonObject{{QStringLiteral("big.bin"), QString(300000, QLatin1Char('d'))}}
            << QStringList{QStringLiteral("big.bin"), QStringLiteral("big.bin")} << QStringList() << 3000
            << QJsonObject();
        // The release still names a path this installation never held.
        QTest::newRow("removal only")
            << QJsonObject{{QStringLiteral("remove"), QJsonArray{QStringLiteral("obsolete/plugin.so"),
                                                                 QStringLiteral("old-runtime.so")}}}
            << QJsonObject() << QStringList() << QStringList{QStringLiteral("obsolete/plugin.so")} << 0 << QJsonObject();
        QTest::newRow("digests in capitals")
            << QJsonObject{{QStringLiteral("upper_case_hashes"), true}}
            << QJsonObject{{QStringLiteral("data/config.txt"), QStringLiteral("new config")}}
            << QStringList{QStringLiteral("data/config.txt")} << QStringList() << 0 << QJsonObject();
        // A release keeps "remove" entries for older installations and later ships the
        // path again: it is fetched or kept, never removed, held or not.
        const QJsonObject removeBack{{QStringLiteral("remove"), QJsonArray{QStringLiteral("plugin.so")}}};
        QTest::newRow("shipped again and named in remove, held")
            << removeBack << QJsonObject{{QStringLiteral("plugin.so"), QStringLiteral("plugin v2")}}
            << QStringList{QStringLiteral("plugin.so")} << QStringList() << 0
            << QJsonObject{{QStringLiteral("plugin.so"), QStringLiteral("plugin v1")}};
        QTest::newRow("shipped again and named in remove, missing")
            << removeBack << QJsonObject{{QStringLiteral("plugin.so"), QStringLiteral("plugin v2")}}
            << QStringList{QStringLiteral("plugin.so")} << QStringList() << 0 << QJsonObject();
        QTest::newRow("a folder in remove holding a shipped file")
            << QJsonObject{{QStringLiteral("remove"), QJsonArray{QStringLiteral("plugins")}}}
            << QJsonObject{{QStringLiteral("plugins/a.so"), QStringLiteral("a v2")}}
            << QStringList{QStringLiteral("plugins/a.so")} << QStringList() << 0
            << QJsonObject{{QStringLiteral("plugins/a.so"), QStringLiteral("a v1")},
                           {QStringLiteral("plugins/b.so"), QStringLiteral("b v1")}};
        QTest::newRow("a link to itself in remove")
            << QJsonObject{{QStringLiteral("remove"), QJsonArray{QStringLiteral("loop")}}} << QJsonObject()
            << QStringList() << QStringList{QStringLiteral("loop")} << 0 << QJsonObject{{QStringLiteral("loop"), true}};
    }

    void applierWaitsAppliesAndRestarts()
    {
        QFETCH(QJsonObject, controls);
        QFETCH(QJsonObject, releaseFiles);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, gone);
        QFETCH(int, silenceMs);
        QFETCH(QJsonObject, held);
        TestService service;
        QVERIFY(service.start());
        QTemporaryDir install;
        QTemporaryDir release;
        QTemporaryDir temp;
        QVERIFY(install.isValid() && release.isValid() && temp.isValid());
        auto inInstall = [&](const QString &relative) { return install.path() + QLatin1Char('/') + relative; };
        auto inRelease = [&](const QString &relative) { return release.path() + QLatin1Char('/') + relative; };

        QVERIFY(placePrograms(install.path(), release.path()));
        QVERIFY(writeTestFile(inInstall(QStringLiteral("data/config.txt")), "old config"));
        QVERIFY(writeTestFile(inRelease(QStringLiteral("data/config.txt")), "old config"));
        QVERIFY(writeTestFile(inInstall(QStringLiteral("obsolete/plugin.so")), "old plugin"));
        QVERIFY(writeTestFile(inInstall(QStringLiteral("updater.log")), "Failed to copy 'x' to 'y': No space left on device\n"));
        for (auto it = releaseFiles.constBegin(); it != releaseFiles.constEnd(); ++it)
            QVERIFY(writeTestFile(inRelease(it.key()), it.value().toString().toUtf8()));
        for (auto it = held.constBegin(); it != held.constEnd(); ++it) {
            if (it.value().isBool())
                QVERIFY(QFile::link(it.key(), inInstall(it.key())));
            else
                QVERIFY(writeTestFile(inInstall(it.key()), it.value().toString().toUtf8()));
        }
        controls.insert(QStringLiteral("folder"), release.path());
        int status = 0;
        service.call("POST", QStringLiteral("/test/update"), controls, &status);
        QCOMPARE(status, 200);

        QProcess program;
        program.setProcessEnvironment(playerEnvironment(temp.path()));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{QStringLiteral("--update-from"), service.baseUrl()};
        if (silenceMs > 0)
            arguments.append(QString::number(silenceMs));
        program.start(inInstall(QStringLiteral("corvana")), arguments);
        QVERIFY(program.waitForStarted(10000));
        // Staged in the player's own folder within the temporary one.
        const QString privateTemp = temp.path() + QStringLiteral("/corvana-") + QString::number(::geteuid());
        // Far beyond the slow row's 92 s.
        QVERIFY(program.waitForFinished(240000));
        QCOMPARE(QString::fromUtf8(readTestFile(inInstall(QStringLiteral("result.txt")))), QStringLiteral("ready"));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(readTestFile(inInstall(QStringLiteral("previous-error.txt")))),
                 QStringLiteral("Failed to copy 'x' to 'y': No space left on device"));

        // The program is started again once the applier is through.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(inInstall(QStringLiteral("restarted.txt"))), 40000);
        // It lingered past the applier's blind pause: still the old file means the applier waited.
        QCOMPARE(readTestFile(inInstall(QStringLiteral("before-exit.txt"))), QByteArray("old config"));
        for (const QString &path : QStringList{QStringLiteral("corvana"), QStringLiteral("data/config.txt")} + releaseFiles.keys())
            QVERIFY2(readTestFile(inInstall(path)) == readTestFile(inRelease(path)), qPrintable(path));
        for (const QString &path : gone)
            QVERIFY2(!QFileInfo::exists(inInstall(path)) && !QFileInfo(inInstall(path)).isSymLink(), qPrintable(path));
        QVERIFY(QFileInfo(privateTemp).isDir());
        QCOMPARE(QDir(privateTemp).entryList({QStringLiteral("corvana-update-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QVERIFY(!QFile::exists(inInstall(QStringLiteral("data/config.txt.bak_corvana_updater"))));
        const QString restarted = QString::fromUtf8(readTestFile(inInstall(QStringLiteral("restarted.txt"))));
        QVERIFY2(restarted.contains(QStringLiteral("cwd=") + QDir(install.path()).canonicalPath() + QLatin1Char('\n')),
                 qPrintable(restarted));
        QVERIFY(restarted.contains(QStringLiteral("argc=1\n")));

        // That start checks again: nothing is left to offer, and the applier left no complaint.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(inInstall(QStringLiteral("second-check.txt"))), 40000);
        QCOMPARE(QString::fromUtf8(readTestFile(inInstall(QStringLiteral("second-check.txt")))),
                 QStringLiteral("no update from 1.5.1"));
        QCOMPARE(service.requestsTo(QStringLiteral("/api/update")).size() - fetched.size(), 2); // the two checks
        // Only the changed files travelled, each about once; the program itself matched.
        QCOMPARE(downloadedPaths(service.requestsTo(QStringLiteral("/api/update/file/"))), fetched);
        for (auto it = releaseFiles.constBegin(); it != releaseFiles.constEnd(); ++it) {
            const qint64 sent = updateFileBytesSent(service, it.key());
            QVERIFY2(sent < it.value().toString().size() * 1.2, qPrintable(it.key() + QStringLiteral(": %1").arg(sent)));
        }
        // Applied, the fetched files are gone from the player's cache.
        const QDir cache(temp.path() + QStringLiteral("/cache/corvana/updates"));
        QCOMPARE(cache.exists(), !fetched.isEmpty());
        QCOMPARE(cache.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The window run by an account that cannot write the installation (a system-wide
    // one, root's): said before anything is fetched or staged. A file of root's in a
    // folder the account can write (the tunnel client under `make run` by a sudo
    // user) stands in no one's way: the applier renames within the folder. Unless
    // the folder is sticky, as /tmp: there only root may move root's file.
    void anInstallationItCannotChangeIsSaidSoBeforeFetching_data()
    {
        QTest::addColumn<int>("installation");
        QTest::addColumn<QString>("obstacle"); // the folder, below the installation
        QTest::addColumn<QString>("reason");   // empty: the update goes through
        QTest::newRow("root's installation") << int(RootsInstallation) << QString()
                                             << QStringLiteral("Permission denied");
        QTest::newRow("root's file in the player's installation") << int(PlayersInstallation) << QString() << QString();
        QTest::newRow("root's file in a sticky installation") << int(StickyInstallation) << QStringLiteral("/data")
                                                              << QStringLiteral("Operation not permitted");
    }

    void anInstallationItCannotChangeIsSaidSoBeforeFetching()
    {
        QFETCH(int, installation);
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        if (!otherAccount::available())
            QSKIP("needs root to run the window as another account; as root, rights would hide the folder's mode");
        AsOtherAccount run;
        QVERIFY(run.prepare(QStringLiteral("data/config.txt")));
        QVERIFY(QFile::setPermissions(run.install.path(), QFile::permissions(run.install.path()) | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(run.inInstall(QStringLiteral("data")), QFile::permissions(run.inInstall(QStringLiteral("data"))) | QFile::ReadOther | QFile::ExeOther));
        if (installation == PlayersInstallation)
            QVERIFY(otherAccount::hand(run.install.path()));
        if (installation == StickyInstallation)
            QVERIFY(otherAccount::makeShared(run.install.path()) && otherAccount::makeShared(run.inInstall(QStringLiteral("data"))));
        QVERIFY(::lchown(QFile::encodeName(run.inInstall(QStringLiteral("data/config.txt"))).constData(), 0, 0) == 0);
        QCOMPARE(run.offerRelease(), 200);
        const QByteArray before = treeText(run.install.path());

        QProcess program;
        run.start(program, {QStringLiteral("--update-from"), run.service.baseUrl()});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(program.waitForFinished(60000));
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        if (reason.isEmpty()) {
            // Through the applier and back, as the player's account.
            QVERIFY2(output.contains(QStringLiteral("result.txt: ready\n")), qPrintable(output));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.inInstall(QStringLiteral("second-check.txt"))), 40000);
            QCOMPARE(readTestFile(run.inInstall(QStringLiteral("data/config.txt"))), QByteArray("new config"));
            return;
        }
        const QString message = QStringLiteral("Cannot update: %1 is not writable (%2)").arg(run.install.path() + obstacle, reason);
        QCOMPARE(program.exitCode(), 4);
        QVERIFY2(output.contains(QStringLiteral("result.txt: failed: ") + message + QLatin1Char('\n')), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("status.txt: ") + message + QLatin1Char('\n')), qPrintable(output));
        const QString log = QString::fromUtf8(readTestFile(run.shared.path() + QStringLiteral("/data/corvana/logs/corvana.log")));
        QVERIFY2(log.contains(QStringLiteral("[ERR] updater: cannot update: ") + run.install.path() + obstacle + QStringLiteral(" is not writable")),
                 qPrintable(log));
        QVERIFY(downloadedPaths(run.service.requestsTo(QStringLiteral("/api/update/file/"))).isEmpty());
        QDirIterator staged(run.shared.path(), {QStringLiteral("corvana-update-*")}, QDir::AllEntries | QDir::Hidden,
                            QDirIterator::Subdirectories);
        QVERIFY2(!staged.hasNext(), qPrintable(staged.hasNext() ? staged.next() : QString()));
        // Where anyone may write, the check keeps its digests and the probe its records.
        for (const QString &own : {QStringLiteral("hash.json"), QStringLiteral("update-from.txt"),
                                   QStringLiteral("result.txt"), QStringLiteral("status.txt")})
            QFile::remove(run.inInstall(own));
        QCOMPARE(treeText(run.install.path()), before);
    }

    // An applier that fails where it cannot write the installation's updater.log leaves
    // its report in the player's own folder, and the next start shows it. The installation
    // is one where the player may add names but not move root's files (sticky, as /tmp);
    // the file the update replaces becomes root's only after the check let it through,
    // while the applier waits for the program, so the applier fails moving it aside.
    // Root's own updater.log takes no line from the player.
    void aFailureTheInstallationCannotRecordIsShownAtTheNextStart()
    {
        if (!otherAccount::available())
            QSKIP("needs root to run the window as another account; as root, rights would hide the folder's mode");
        AsOtherAccount run;
        QVERIFY(run.prepare(QStringLiteral("config.txt")));
        QVERIFY(otherAccount::makeShared(run.install.path()));
        QVERIFY(otherAccount::hand(run.inInstall(QStringLiteral("config.txt"))));
        QVERIFY(writeTestFile(run.inInstall(QStringLiteral("updater.log")), ""));
        QVERIFY(QFile::setPermissions(run.inInstall(QStringLiteral("updater.log")), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QCOMPARE(run.offerRelease(), 200);

        QProcess program;
        // It lingers until ended: the applier waits for it all that time.
        run.start(program, {QStringLiteral("--update-from"), run.service.baseUrl(), QStringLiteral("0"),
                            QStringLiteral("600000")});
        QVERIFY(program.waitForStarted(10000));
        QString output;
        QVERIFY(QTest::qWaitFor([&] {
            const bool ended = program.state() == QProcess::NotRunning;
            output += QString::fromUtf8(program.readAllStandardOutput());
            return ended || output.contains(QStringLiteral("result.txt: ready\n"));
        }, 60000));
        QVERIFY2(output.contains(QStringLiteral("result.txt: ready\n")), qPrintable(output));
        QVERIFY(::lchown(QFile::encodeName(run.inInstall(QStringLiteral("config.txt"))).constData(), 0, 0) == 0);
        program.terminate();
        QVERIFY(program.waitForFinished(60000));

        // Nothing starts the program again after a failure: the player does.
        const QString report = run.shared.path() + QStringLiteral("/data/corvana/updater.log");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 40000);
        QProcess again;
        run.start(again, {});
        QVERIFY(again.waitForStarted(10000));
        QVERIFY(again.waitForFinished(60000));
        const QString secondCheck = QString::fromUtf8(again.readAllStandardOutput());
        QVERIFY2(secondCheck.contains(QStringLiteral("second-check.txt: previous update failed: Failed to create backup for '")
                                      + run.inInstall(QStringLiteral("config.txt"))
                                      + QStringLiteral("': Operation not permitted\noffered files [config.txt] remove []\n")),
                 qPrintable(secondCheck));
        QVERIFY(!QFile::exists(report)); // shown once
        QCOMPARE(readTestFile(run.inInstall(QStringLiteral("config.txt"))), QByteArray("old config"));
    }

private:
    // The rows run as the other account: the stand-in service, an installation holding
    // `config` (relative) old under a release that has it new, and the account's home.
    struct AsOtherAccount
    {
        TestService service;
        QTemporaryDir install;
        QTemporaryDir release;
        QTemporaryDir shared;

        QString inInstall(const QString &relative) const { return install.path() + QLatin1Char('/') + relative; }
        bool prepare(const QString &config)
        {
            return service.start() && install.isValid() && release.isValid() && shared.isValid()
                   && otherAccount::makeShared(shared.path()) && placePrograms(install.path(), release.path())
                   && writeTestFile(inInstall(config), "old config")
                   && writeTestFile(release.path() + QLatin1Char('/') + config, "new config");
        }
        // The release offered by the service: the status of that call.
        int offerRelease()
        {
            int status = 0;
            service.call("POST", QStringLiteral("/test/update"), QJsonObject{{QStringLiteral("folder"), release.path()}},
                         &status);
            return status;
        }
        // The installation's program, started as the other account.
        void start(QProcess &program, const QStringList &arguments) const
        {
            runAsOtherAccount(program, shared.path());
            program.start(inInstall(QStringLiteral("corvana")), arguments);
        }
    };

    // The probe as the program of the installation and of the release, and the real
    // applier beside the installed one.
    static bool placePrograms(const QString &install, const QString &release)
    {
        const QString probe = QStringLiteral(CORVANA_BIN_DIR "/update_probe_app");
        return QFile::copy(probe, install + QStringLiteral("/corvana"))
               && QFile::copy(probe, release + QStringLiteral("/corvana"))
               && QFile::copy(QStringLiteral(CORVANA_BIN_DIR "/CorvanaUpdateStub"), install + QStringLiteral("/CorvanaUpdateStub"));
    }

    // A fresh machine's player: temporary files, logs, settings and caches all in home,
    // so a row leaves nothing in the real home nor anything for the next row.
    static QProcessEnvironment playerEnvironment(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), home);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        return env;
    }

    static void runAsOtherAccount(QProcess &program, const QString &home)
    {
        program.setProcessEnvironment(playerEnvironment(home));
        program.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(otherAccount::kGid) != 0 || ::setuid(otherAccount::kUid) != 0)
                ::_exit(126);
        });
    }

    // Every entry below root with its owner and content, to see that nothing changed.
    static QByteArray treeText(const QString &root)
    {
        QByteArray text;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            text += path.toUtf8() + ' ' + QByteArray::number(it.fileInfo().ownerId()) + ' '
                    + QCryptographicHash::hash(readTestFile(path), QCryptographicHash::Sha256).toHex() + '\n';
        }
        return text;
    }
};

CORVANA_TEST_MAIN(UpdateHandoverTest)
#include "update_handover_test.moc"
