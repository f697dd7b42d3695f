/*
 * Tests UpdateService from a manifest check through download, verification, staging and launch of
 * the applier, against a test service that serves a release folder and can be told per path to
 * pace, stall, cut, corrupt or misreport a file. Each test builds an installation and a release
 * with the fixture's helpers, puts the recorder program under the applier's name, then calls
 * checkAndExpectUpdate and runToRest in that order. It then reads the updater's state, status text
 * and signals, the service's request log, the staging root, the cache and the update log. The
 * recorder's argument file in the installation is what shows that a hand-over happened. Tests that
 * need root or a second account skip without them.
 */
#include "support/other_account.h"
#include "support/test_main.h"
#include "support/test_service.h"
#include "support/update_fixture.h"
#include "support/update_test_helpers.h"
#include "support/wait_bounds.h"
#include "updates/update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Download, verification, staging and the hand-over, with a recording
// stand-in in place of the applier.
class UpdateInstallTest : public UpdateFixture
{
    Q_OBJECT

private:
    // The release's content for data/config.txt; its 10 bytes count toward totalBytes.
    const QByteArray newConfig = "config v2\n";
    // 300004 bytes, so breaks at byte 100000 fall mid-file and it cannot fit the 64 KiB file
    // system of the full-disk test.
    const QByteArray extra = QByteArray(300000, 'e') + "tail";

    // The attempt's staging folder, once it made one.
    QString stagingDir() const { return updater->stagingDir(); }
    // Hidden and System are included so that a link or stray entry under the prefix also counts;
    // an empty list proves an attempt left nothing behind.
    QStringList stagingFolders() const
    {
        return QDir(staging->path()).entryList({QStringLiteral("corvana-update-*")},
                                               QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    // Where the recorder is expected to write its arguments, one per line.
    QString stubArgsPath() const { return inInstall(QStringLiteral("stub-args.txt")); }

    // Copies the recorder to the exact name UpdateService launches, so the hand-over runs it in
    // place of the applier. QFile::copy fails if the target exists, so anything already at that
    // name is removed first.
    bool installRecorder()
    {
        // kApplierProgram is taken as Latin-1, so the name must be plain ASCII.
        const QString target = inInstall(QString::fromLatin1(UpdateService::kApplierProgram));
        return QFile::copy(QStringLiteral(CORVANA_BIN_DIR "/update_stub_recorder"), target);
    }

    // An installation of three files, a release that changes one, adds one
    // in a new subdirectory and removes one.
    void prepareTwoFileUpdate(const QJsonObject &controls = {})
    {
        // These two are identical in both trees, so their digests match and they are never
        // fetched; later checks rely on exactly two downloads.
        for (const char *path : {"corvana", "lib/keep.bin"}) {
            QVERIFY(writeTestFile(inInstall(QString::fromLatin1(path)), QByteArray("same ") + path));
            QVERIFY(writeTestFile(inRelease(QString::fromLatin1(path)), QByteArray("same ") + path));
        }
        // Differs from newConfig, so it is fetched.
        QVERIFY(writeTestFile(inInstall(QStringLiteral("data/config.txt")), "config v1\n"));
        // Present only in the installation, and named in "remove" below.
        QVERIFY(writeTestFile(inInstall(QStringLiteral("obsolete.txt")), "old"));
        QVERIFY(writeTestFile(inRelease(QStringLiteral("data/config.txt")), newConfig));
        QVERIFY(writeTestFile(inRelease(QStringLiteral("lib/plugins/extra.bin")), extra));
        // A "remove" key passed in controls is overwritten by the insert below.
        QJsonObject body = controls;
        body.insert(QStringLiteral("remove"), QJsonArray{QStringLiteral("obsolete.txt")});
        QCOMPARE(publishRelease(body), 200);
    }

    // The spy exists before checkForUpdates so that an emission made during the call is still
    // counted. The state must then be "update_available".
    void checkAndExpectUpdate()
    {
        QSignalSpy ready(updater.get(), &UpdateService::manifestReady);
        updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, kEventWaitMs);
        QCOMPARE(updater->state(), QStringLiteral("update_available"));
    }

    // "done" and "error" are the two resting states; 20 s covers the paced rows. A timeout here
    // fails the test but returns only from this helper, so the caller's checks still run.
    void runToRest()
    {
        updater->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() == QLatin1String("done") || updater->state() == QLatin1String("error"),
                                 20000);
    }

private slots:
    void twoChangedFilesAreFetchedStagedAndHandedOver()
    {
        prepareTwoFileUpdate();
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        // Only config and extra differ; removals are not counted as files.
        QCOMPARE(updater->fileCount(), 2);
        // 10 + 300004 = 300014 bytes.
        QCOMPARE(updater->totalBytes(), qint64(newConfig.size() + extra.size()));

        QStringList states;
        QList<qint64> progress;
        // Connected after the check, so the recorded sequence starts at "downloading" and never
        // holds "update_available".
        connect(updater.get(), &UpdateService::stateChanged, this, [&] { states.append(updater->state()); });
        connect(updater.get(), &UpdateService::progressChanged, this,
                [&] { progress.append(updater->downloadedBytes()); });
        QSignalSpy handedOver(updater.get(), &UpdateService::updateReadyToInstall);
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(handedOver.count(), 1);
        QCOMPARE(states, (QStringList{QStringLiteral("downloading"), QStringLiteral("verifying"),
                                      QStringLiteral("staging"), QStringLiteral("launching"), QStringLiteral("done")}));
        // The status when finished, after the hand-over to the applier.
        QCOMPARE(updater->statusText(), QStringLiteral("Restarting to install update..."));

        // Progress never goes back and ends at the manifest's total.
        QVERIFY(!progress.isEmpty());
        // Every step must be equal or larger than the previous one.
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i) >= progress.at(i - 1));
        // The last progress value must equal the manifest total, 300014.
        QCOMPARE(progress.last(), updater->totalBytes());
        QCOMPARE(updater->progress(), 1.0);

        // Only the changed files were fetched, each with the version header.
        const QJsonArray calls = service->requestsTo(QStringLiteral("/api/update/file/"));
        // Listed in request order: config before extra, and nothing that matched.
        QCOMPARE(downloadedPaths(calls), (QStringList{QStringLiteral("data/config.txt"), QStringLiteral("lib/plugins/extra.bin")}));
        // The service records a version header on every file request; each must carry 1.5.0.
        for (const QJsonValue &call : calls)
            QCOMPARE(call.toObject().value(QStringLiteral("x_app_version")).toString(), QStringLiteral("1.5.0"));

        // A name of this attempt's own under the staging root.
        QVERIFY2(stagingDir().startsWith(staging->path() + QStringLiteral("/corvana-update-")), qPrintable(stagingDir()));
        // Under files/, each fetched file sits at its relative path.
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/data/config.txt")), newConfig);
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/lib/plugins/extra.bin")), extra);
        // The applier's report goes to the player's own folder where the installation will not take it.
        const QString reports = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Compared byte for byte: keys in sorted order with four-space indentation, as
        // QJsonDocument writes by default, and report_dir is the application data location.
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/apply.json")),
                 QByteArray("{\n    \"main_executable\": \"corvana\",\n    \"remove\": [\n        \"obsolete.txt\"\n    ],\n"
                            "    \"report_dir\": \"") + reports.toUtf8() + "\"\n}\n");
        // 0x0077 masks every group and other bit, so the report folder must be open to its owner
        // alone.
        QCOMPARE(QFileInfo(reports).permissions() & 0x0077, QFile::Permissions());
        // The installation itself is the applier's to change.
        QCOMPARE(readTestFile(inInstall(QStringLiteral("data/config.txt"))), QByteArray("config v1\n"));

        // The recorder runs on its own, so its file is waited for rather than expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stubArgsPath()), kEventWaitMs);
        // The expected arguments are the staging folder, the installation and this process's id
        // twice.
        const QString pid = QString::number(QCoreApplication::applicationPid());
        QCOMPARE(QString::fromUtf8(readTestFile(stubArgsPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{stagingDir(), install->path(), pid, pid}));

        // "done" is final for the run; even after a skip no second applier is started.
        updater->startDownload();
        // Neither call leaves "done".
        updater->checkForUpdates();
        QCOMPARE(updater->state(), QStringLiteral("done"));
        // Skipping brings the state back to "idle", and only from there is startDownload tried
        // once more.
        updater->skipUpdate();
        QVERIFY(QFile::remove(stubArgsPath()));
        updater->startDownload();
        // Nothing is offered any longer, so startDownload starts nothing and the state stays
        // "idle".
        QCOMPARE(updater->state(), QStringLiteral("idle"));
        // Gives a wrongly started recorder time to write its file.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(stubArgsPath()));
        // Still the two requests of the first run, so no file was fetched again.
        QCOMPARE(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))).size(), 2);
    }

    void bodyNotMatchingItsHashIsNeverStaged()
    {
        // The service corrupts the body of extra only; config stays valid.
        prepareTwoFileUpdate({{QStringLiteral("corrupt"), QJsonArray{QStringLiteral("lib/plugins/extra.bin")}}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.count(), 1);
        // The signal carries a short technical message; the status text below is what the player
        // reads, with advice.
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Hash mismatch: lib/plugins/extra.bin"));
        QCOMPARE(updater->statusText(), QStringLiteral("Verification failed: lib/plugins/extra.bin\n"
                                                       "Wait a while, then start the program again."));
        // The log holds both digests; the one received is expected to be that of extra with its
        // last byte turned into '!'.
        QVERIFY(updateLogText().contains(QStringLiteral("hash mismatch: lib/plugins/extra.bin expected=") + sha256Of(extra)
                                         + QStringLiteral(" got=") + sha256Of(extra.chopped(1) + '!')));
        // The file that failed its check is not staged, and neither is anything else.
        QCOMPARE(stagingFolders(), QStringList());
        QTest::qWait(200);
        // The recorder must not have run.
        QVERIFY(!QFile::exists(stubArgsPath()));
    }

    void bodyLongerThanAnnouncedStopsAtOnce()
    {
        // One byte announced; the link serves far more than any file of the update.
        prepareTwoFileUpdate({{QStringLiteral("sizes"), QJsonObject{{QStringLiteral("data/config.txt"), 1}}}});
        // The route the service answers for this path, used both to steer its next answer and to
        // look it up among abandoned ones.
        const QString route = updateFileRoute(QStringLiteral("data/config.txt"));
        // The next answer on that route streams 256 MiB (268435456 bytes) against the one byte the
        // manifest announces.
        service->nextCall(route, {{QStringLiteral("stream_bytes"), qint64(256) << 20}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        QList<double> progress;
        connect(updater.get(), &UpdateService::progressChanged, this, [&] { progress.append(updater->progress()); });
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Size mismatch: data/config.txt"));
        QCOMPARE(updater->statusText(), QStringLiteral("File larger than announced: data/config.txt\n"
                                                       "Wait a while, then start the program again."));
        // No share may pass 1.0, so bytes beyond the announced size are never counted as progress.
        for (const double share : std::as_const(progress))
            QVERIFY2(share <= 1.0, qPrintable(QString::number(share)));
        // Left unread, and reported before the next file is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(service->call("GET", QStringLiteral("/test/abandoned"))
                                     .value(QStringLiteral("items")).toArray().contains(route),
                                 kEventWaitMs);
        // The run ended on config, so extra was never asked for.
        QCOMPARE(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))),
                 QStringList{QStringLiteral("data/config.txt")});
        // Nothing from the oversized body reaches staging.
        QCOMPARE(stagingFolders(), QStringList());
    }

    void digestsInCapitalsVerify()
    {
        // A manifest may spell its digests in capitals: the same bytes, so the
        // file is fetched (it is compared with the cache as spelt) and staged.
        prepareTwoFileUpdate();
        QVERIFY(installRecorder());
        // Only this file is in the hand-made manifest.
        const QString path = QStringLiteral("data/config.txt");
        // The digest in capitals, the real size and a link of the route's form: the base URL, the
        // file route and the path's UTF-8 bytes in hex.
        const QJsonObject entry{{QStringLiteral("hash"), sha256Of(newConfig).toUpper()},
                                {QStringLiteral("size"), newConfig.size()},
                                {QStringLiteral("download_link"), service->baseUrl() + QStringLiteral("/api/update/file/")
                                                                      + QString::fromLatin1(path.toUtf8().toHex())}};
        // Version 2.0.0 with a single file and no removals.
        const QJsonObject manifest{{QStringLiteral("version"), QStringLiteral("2.0.0")},
                                   {QStringLiteral("files"), QJsonObject{{path, entry}}}};
        // Replaces only the body of the next manifest answer; the file route stays the service's
        // own.
        service->nextCall(QStringLiteral("/api/update"),
                          {{QStringLiteral("body"), QString::fromUtf8(QJsonDocument(manifest).toJson())}});
        checkAndExpectUpdate();
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(updater->state(), QStringLiteral("done"));
        // Staged with the same bytes as newConfig.
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/data/config.txt")), newConfig);
    }

    void failedDownloadsEndTheRun_data()
    {
        // Merged into the release's controls.
        QTest::addColumn<QJsonObject>("controls");
        QTest::addColumn<QString>("path"); // the file that fails
        // The silence limit given to the updater in milliseconds.
        QTest::addColumn<int>("silenceMs");
        // Whether a waiting status must appear and the failing path be asked for more than once.
        QTest::addColumn<bool>("waits");
        const QString config = QStringLiteral("data/config.txt");
        const QString extra = QStringLiteral("lib/plugins/extra.bin");
        // A missing file fails at once: one request and no waiting status.
        QTest::newRow("404") << QJsonObject{{QStringLiteral("missing"), QJsonArray{config}}} << config << 300 << false;
        // A line that never comes back: asked again and again until a while
        // without progress has passed.
        QTest::newRow("stall") << QJsonObject{{QStringLiteral("stall"), QJsonArray{config}}} << config << 300 << true;
        // Never silent for the limit, never done by the deadline: a trickle is no progress.
        QTest::newRow("trickle") << QJsonObject{{QStringLiteral("trickle"), QJsonArray{config}}} << config << 3000 << false;
        // A line that breaks at the same byte each time, and a service that will not
        // go on from there: the same bytes again are no progress, however many.
        const QJsonObject breaks{{QStringLiteral("cut"), QJsonObject{{extra, 100000}}}};
        // The same break at byte 100000 is met by each of three range behaviours; the row name
        // takes each one through %s.
        for (const char *answer : {"ignore", "refuse", "misplace"}) {
            QJsonObject controls = breaks;
            controls.insert(QStringLiteral("ranges"), QJsonObject{{extra, QString::fromLatin1(answer)}});
            QTest::addRow("a line that breaks at one byte, ranges: %s", answer) << controls << extra << 300 << true;
        }
    }

    void failedDownloadsEndTheRun()
    {
        QFETCH(QJsonObject, controls);
        QFETCH(QString, path);
        QFETCH(int, silenceMs);
        QFETCH(bool, waits);
        prepareTwoFileUpdate(controls);
        QVERIFY(installRecorder());
        // 5000 ms and the row's silence limit in milliseconds.
        updater->setTimeoutsForTesting(5000, silenceMs);
        // A 2 s low-speed window, so a trickle fails within the test's time.
        updater->setLowSpeedWindowForTesting(2000);
        // Short retry pauses and a short overall bound, so retries end quickly.
        updater->setRetryTimingsForTesting(100, 400, 1500);
        // Farsi, so the status texts below are checked in that language.
        updater->setLang(QStringLiteral("fa"));
        checkAndExpectUpdate();
        QStringList statuses;
        connect(updater.get(), &UpdateService::statusTextChanged, this, [&] { statuses.append(updater->statusText()); });
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        const QString interrupted = QStringLiteral("download interrupted: ") + path;
        // The log may already hold lines from earlier tests, so only the lines added by this run
        // are counted.
        const qsizetype interruptedBefore = updateLogText().count(interrupted);
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.count(), 1);
        // The signal stays in English whatever language is set.
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Download failed: ") + path);
        QCOMPARE(updater->statusText(), QString::fromUtf8("خطا در دانلود: ") + path
                                            + QString::fromUtf8("\nاتصال اینترنت را بررسی کنید، سپس برنامه را دوباره اجرا کنید."));
        // The waiting status appears exactly in the rows that retry.
        QCOMPARE(statuses.contains(QString::fromUtf8("در انتظار اتصال...")), waits);
        // The log line names the path, then an em dash and the reason.
        QVERIFY(updateLogText().contains(QStringLiteral("download failed: ") + path + QStringLiteral(" \u2014 ")));
        // Asked again a few times, not at every break; no file after it is asked
        // for and nothing is staged.
        QStringList fetched = downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/")));
        // More than one request for the path only in rows that retry.
        QCOMPARE(fetched.count(path) > 1, waits);
        // Our own tries are paced (100, 200, 400 ms ... within 1.5 s: seven at most);
        // the network stack may send one again by itself on a kept-alive connection
        // the service had just closed, which a loaded machine makes likelier.
        const int tries = int(updateLogText().count(interrupted) - interruptedBefore) + 1;
        // The retries counted from the log, plus the first try, stay within eight.
        QVERIFY2(tries <= 8, qPrintable(QString::number(tries)));
        // Each try may reach the service twice, hence the bound of twice the tries.
        QVERIFY2(fetched.count(path) <= 2 * tries, qPrintable(QString::number(fetched.count(path))));
        fetched.removeDuplicates();
        // Once duplicates are removed, the failing path is the last one asked for, so no later
        // file was requested.
        QCOMPARE(fetched.last(), path);
        // A failed download leaves no staging folder.
        QCOMPARE(stagingFolders(), QStringList());
        // The recorder was never started.
        QVERIFY(!QFile::exists(stubArgsPath()));
    }

    // A line that goes dark mid-file, an answer that ends cleanly before the
    // file does, or a service that says to come back: the file is asked for
    // again from the bytes held on disk meanwhile, and the run ends right
    // whether the service sends the rest or the whole file again.
    void aBrokenLineGoesOnWhereItStopped_data()
    {
        // Merged into the release's controls.
        QTest::addColumn<QJsonObject>("controls");
        // Given to nextCall, so it shapes the first answer alone.
        QTest::addColumn<QJsonObject>("firstAnswer"); // of the file's route, when not empty
        // The size of the .part file in the cache when the first waiting status appears.
        QTest::addColumn<qint64>("heldAtBreak");
        // Extra body bytes sent: 100000 when the whole file comes again, and 2 for the "{}" of a
        // 408 or 429.
        QTest::addColumn<qint64>("resent"); // body bytes sent beyond the file once
        QTest::addColumn<int>("pauseMs");   // the first pause, when not the usual
        const QString path = QStringLiteral("lib/plugins/extra.bin");
        // Sent at 200000 B/s, the file goes dark after 100000 bytes for 5 s, far past the 500 ms
        // silence limit set in the test.
        const QJsonObject dark{
            {QStringLiteral("paced"), QJsonObject{{path, 200000}}},
            {QStringLiteral("dark"), QJsonObject{{path, QJsonObject{{QStringLiteral("after_bytes"), 100000},
                                                                    {QStringLiteral("ms"), 5000}}}}}};
        // The same outage, but the service ignores the range and sends the whole file again.
        QJsonObject wholeAgain = dark;
        wholeAgain.insert(QStringLiteral("no_ranges"), QJsonArray{path});
        // The service resumes from the held byte, so nothing is sent twice.
        QTest::newRow("206 continues") << dark << QJsonObject() << qint64(100000) << qint64(0) << 0;
        QTest::newRow("200 starts again") << wholeAgain << QJsonObject() << qint64(100000) << qint64(100000) << 0;
        // The first answer ends cleanly after 100000 bytes.
        QTest::newRow("an answer that ends short") << QJsonObject{{QStringLiteral("short"), QJsonObject{{path, 100000}}}}
                                                   << QJsonObject() << qint64(100000) << qint64(0) << 0;
        // Their bodies ("{}") go to the route too.
        QTest::newRow("408") << QJsonObject() << QJsonObject{{QStringLiteral("status"), 408}} << qint64(0) << qint64(2) << 0;
        // The pause follows Retry-After, 1 s, instead of the usual 100 ms.
        QTest::newRow("429 with Retry-After")
            << QJsonObject() << QJsonObject{{QStringLiteral("status"), 429}, {QStringLiteral("retry_after"), 1}}
            << qint64(0) << qint64(2) << 1000;
    }

    void aBrokenLineGoesOnWhereItStopped()
    {
        QFETCH(QJsonObject, controls);
        QFETCH(QJsonObject, firstAnswer);
        QFETCH(qint64, heldAtBreak);
        QFETCH(qint64, resent);
        QFETCH(int, pauseMs);
        const QString path = QStringLiteral("lib/plugins/extra.bin");
        prepareTwoFileUpdate(controls);
        // Only the first answer on the route is overridden; the retry is served normally.
        if (!firstAnswer.isEmpty())
            service->nextCall(updateFileRoute(path), firstAnswer);
        QVERIFY(installRecorder());
        // A 500 ms silence limit, so the 5 s dark spell counts as a break.
        updater->setTimeoutsForTesting(5000, 500);
        // A 100 ms first pause; the larger values keep retries from running out during the test.
        updater->setRetryTimingsForTesting(100, 2000, 60000);
        checkAndExpectUpdate();
        const QString waiting = QStringLiteral("Waiting for the connection...");
        QStringList statuses;
        // Stays -1 until the first waiting status, then holds the size of the partial file, named
        // after extra's digest, at that moment.
        qint64 heldWhileDark = -1;
        connect(updater.get(), &UpdateService::statusTextChanged, this, [&] {
            statuses.append(updater->statusText());
            // Only the first waiting status is sampled.
            if (updater->statusText() == waiting && heldWhileDark < 0)
                heldWhileDark = QFileInfo(cache->path() + QLatin1Char('/') + sha256Of(extra) + QStringLiteral(".part")).size();
        });
        QList<qint64> progress;
        connect(updater.get(), &UpdateService::progressChanged, this,
                [&] { progress.append(updater->downloadedBytes()); });
        // Every row must end in "done".
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("done"));
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/") + path), extra);
        // What came before the outage was on disk, not in memory.
        QCOMPARE(heldWhileDark, heldAtBreak);
        // For example "asking again from byte 100000 in 100 ms", or "from byte 0 in 1000 ms" for
        // the 429 row.
        QVERIFY(updateLogText().contains(QStringLiteral("asking again from byte %1 in %2 ms")
                                             .arg(heldAtBreak)
                                             .arg(pauseMs > 0 ? pauseMs : 100)));
        // Downloading of the path resumes after the waiting status.
        QVERIFY(statuses.indexOf(QStringLiteral("Downloading: ") + path, statuses.indexOf(waiting)) > 0);
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i) >= progress.at(i - 1));
        const QJsonArray calls = service->requestsTo(updateFileRoute(path));
        // Exactly the first try and one retry.
        QCOMPARE(calls.size(), 2);
        // The retry asks for the bytes after those held, for example bytes=100000-; with nothing
        // held, no range is sent.
        QCOMPARE(calls.at(1).toObject().value(QStringLiteral("range")).toString(),
                 heldAtBreak > 0 ? QStringLiteral("bytes=%1-").arg(heldAtBreak) : QString());
        // For the 200 row: 300004 + 100000 = 400004 bytes in all.
        QCOMPARE(updateFileBytesSent(*service, path), resent + extra.size());
    }

    // A file fetched and verified in an attempt that failed later stays in
    // the player's cache: the next start fetches only what it still lacks.
    void aFileFetchedBeforeAFailureIsNotFetchedAgain()
    {
        // Config is fetched and verified, then extra is missing and the run fails.
        prepareTwoFileUpdate({{QStringLiteral("missing"), QJsonArray{QStringLiteral("lib/plugins/extra.bin")}}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));

        // A fresh updater, as at the next start of the program.
        startUpdater();
        // The same release without the missing control.
        QCOMPARE(publishRelease({{QStringLiteral("remove"), QJsonArray{QStringLiteral("obsolete.txt")}}}), 200);
        checkAndExpectUpdate();
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("done"));
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/data/config.txt")), newConfig);
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/lib/plugins/extra.bin")), extra);
        // Config once in both runs together; extra twice, once failing and once succeeding.
        QCOMPARE(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))),
                 (QStringList{QStringLiteral("data/config.txt"), QStringLiteral("lib/plugins/extra.bin"),
                              QStringLiteral("lib/plugins/extra.bin")}));
    }

    void aSlowSteadyLineCompletesItsDownload()
    {
        // 16 KiB/s, a 128 kbit/s line: six seconds for the file, twice the
        // (shortened) low-speed window, which never sees less than the least pace.
        const QString path = QStringLiteral("data/pack.bin");
        // 98304 bytes at 16384 B/s takes six seconds.
        const QByteArray pack(96 * 1024, 'p');
        // The program matches in both trees, so only the pack is fetched.
        QVERIFY(writeTestFile(inInstall(QStringLiteral("corvana")), "same"));
        QVERIFY(writeTestFile(inRelease(QStringLiteral("corvana")), "same"));
        QVERIFY(writeTestFile(inRelease(path), pack));
        QCOMPARE(publishRelease({{QStringLiteral("paced"), QJsonObject{{path, 16 * 1024}}}}), 200);
        QVERIFY(installRecorder());
        // 3 s, half of the file's transfer time, so the window sees the slow pace at least twice.
        updater->setLowSpeedWindowForTesting(3000);
        checkAndExpectUpdate();
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(updater->state(), QStringLiteral("done"));
        // Staged whole despite the slow line.
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/") + path), pack);
    }

    void removeOnlyUpdateReachesTheApplier()
    {
        // The program matches, so nothing is left to fetch.
        QVERIFY(writeTestFile(inInstall(QStringLiteral("corvana")), "same"));
        QVERIFY(writeTestFile(inRelease(QStringLiteral("corvana")), "same"));
        QVERIFY(writeTestFile(inInstall(QStringLiteral("old/a.dll")), "old"));
        QVERIFY(writeTestFile(inInstall(QStringLiteral("b.dll")), "old"));
        // The release names two removals, one in a subfolder.
        service->call("POST", QStringLiteral("/test/update"),
                      {{QStringLiteral("folder"), release->path()},
                       {QStringLiteral("remove"), QJsonArray{QStringLiteral("old/a.dll"), QStringLiteral("b.dll")}}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        // No file to download, yet the run below still hands over so the removals are applied.
        QVERIFY(!updater->hasUpdate());
        QSignalSpy handedOver(updater.get(), &UpdateService::updateReadyToInstall);
        runToRest();
        QCOMPARE(handedOver.count(), 1);
        // Nothing fetched, so the staged files folder is empty.
        QVERIFY(QDir(stagingDir() + QStringLiteral("/files")).isEmpty());
        const QJsonObject plan = QJsonDocument::fromJson(readTestFile(stagingDir() + QStringLiteral("/apply.json"))).object();
        // The plan keeps the release's order of removals.
        QCOMPARE(plan.value(QStringLiteral("remove")).toArray(), (QJsonArray{QStringLiteral("old/a.dll"), QStringLiteral("b.dll")}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stubArgsPath()), kEventWaitMs);
    }

    void applierProblemsStopInError()
    {
        // No recorder is installed yet, so the first run finds no applier.
        prepareTwoFileUpdate();
        checkAndExpectUpdate();
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        QSignalSpy handedOver(updater.get(), &UpdateService::updateReadyToInstall);

        // No applier in the installation.
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        // The name of the program that was looked for.
        QCOMPARE(failed.takeFirst().at(0).toString(), QStringLiteral("CorvanaUpdateStub not found"));
        QCOMPARE(updater->statusText(), QStringLiteral("Update stub not found\nReinstall the program, then start the program again."));
        // Each failed attempt takes its staging folder with it.
        QCOMPARE(stagingFolders(), QStringList());
        // The log gives the full path that was looked for.
        QVERIFY(updateLogText().contains(QStringLiteral("stub not found: ") + inInstall(QStringLiteral("CorvanaUpdateStub"))));

        // A file of that name that cannot be run; the run restarts from "error".
        QVERIFY(writeTestFile(inInstall(QStringLiteral("CorvanaUpdateStub")), "not a program"));
        // Started again from "error" without another check.
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.takeFirst().at(0).toString(), QStringLiteral("Failed to launch CorvanaUpdateStub"));
        QCOMPARE(updater->statusText(), QStringLiteral("Failed to launch updater\nReinstall the program, then start the program again."));
        // Again no staging folder is left.
        QCOMPARE(stagingFolders(), QStringList());

        // A plan that cannot be written: the applier is not started.
        QVERIFY(QFile::remove(inInstall(QStringLiteral("CorvanaUpdateStub"))));
        // A runnable recorder again, so only the plan write can fail.
        QVERIFY(installRecorder());
        // The plan is named "files", the same name as the folder for fetched files in staging, and
        // the test expects this write to fail.
        updater->setPlanFileNameForTesting(QStringLiteral("files"));
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.takeFirst().at(0).toString(), QStringLiteral("Failed to write apply.json"));
        QCOMPARE(updater->statusText(), QStringLiteral("Failed to prepare installation\n"
                                                       "Make sure that folder can be written, then start the program again."));
        QCOMPARE(stagingFolders(), QStringList());
        // No hand-over in any of the three failures.
        QCOMPARE(handedOver.count(), 0);
        QTest::qWait(200);
        // The recorder never ran for the failed plan.
        QVERIFY(!QFile::exists(stubArgsPath()));
    }

    // Earlier attempts' staging folders go before a new one is made, under a
    // name of its own; a link among them goes as a link, and a folder an
    // applier may be working from now stays.
    void stagingDirectoryThatIsALinkIsNotFollowed()
    {
        // The update itself is the usual two-file one.
        prepareTwoFileUpdate();
        QVERIFY(installRecorder());
        // A folder outside staging whose content must survive.
        QTemporaryDir victim;
        QVERIFY(writeTestFile(victim.path() + QStringLiteral("/precious.txt"), "keep me"));
        // The name derived from this process's id, made a link to the outside folder.
        const QString pidName = QStringLiteral("corvana-update-") + QString::number(QCoreApplication::applicationPid());
        QVERIFY(QFile::link(victim.path(), staging->path() + QLatin1Char('/') + pidName));
        // An earlier attempt's folder, backdated below.
        const QString old = staging->path() + QStringLiteral("/corvana-update-a1b2c3");
        QVERIFY(writeTestFile(old + QStringLiteral("/files/stale.txt"), "stale"));
        // Access and modification times both an hour back; flag 0 follows links, but this path is
        // a real folder.
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), anHourAgo, 0), 0);
        // A fresh folder holding a plan, as an applier running now would use.
        QVERIFY(writeTestFile(staging->path() + QStringLiteral("/corvana-update-inuse1/apply.json"), "{}"));
        checkAndExpectUpdate();
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("done"));
        QCOMPARE(readTestFile(victim.path() + QStringLiteral("/precious.txt")), QByteArray("keep me"));
        // Only this attempt's folder and the fresh one remain; the link and the backdated folder
        // are gone.
        const QString own = QFileInfo(stagingDir()).fileName();
        QStringList folders = stagingFolders();
        folders.sort();
        QStringList kept{own, QStringLiteral("corvana-update-inuse1")};
        kept.sort();
        QCOMPARE(folders, kept);
        // The pid name was taken by the link, so the new folder got another name.
        QVERIFY(own != pidName);
        // This attempt staged normally despite the clutter.
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/data/config.txt")), newConfig);
    }

    // The shared temporary folder is no place to stage: another account may
    // have put anything under the staging folder's name there. Staging goes to
    // a folder of the player's own, and what they put there stays untouched.
    void stagingIsInAFolderOfThePlayersOwn()
    {
        if (!otherAccount::available())
            QSKIP("needs root to act as another account");
        prepareTwoFileUpdate();
        QVERIFY(installRecorder());
        QTemporaryDir top;
        // Lets the other account reach the shared folder inside.
        QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
        const QString shared = top.path() + QStringLiteral("/tmp");
        // The shared folder stands in for a system temporary folder.
        QVERIFY(otherAccount::makeShared(shared));
        // TMPDIR is restored at the end of scope, or unset if it had no value before.
        const QByteArray savedTemp = qgetenv("TMPDIR");
        auto restore = qScopeGuard([&] { savedTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemp); });
        qputenv("TMPDIR", shared.toUtf8());
        // A folder owned by the other account under the name a pid-based staging folder would
        // take.
        const QString name = QStringLiteral("/corvana-update-") + QString::number(QCoreApplication::applicationPid());
        QVERIFY(writeTestFile(shared + name + QStringLiteral("/theirs.txt"), "theirs"));
        QVERIFY(otherAccount::hand(shared + name));

        // With no staging root set, the updater picks its own place under TMPDIR.
        updater->setStagingRootForTesting(QString());
        checkAndExpectUpdate();
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("done"));
        // The player's own folder: corvana- followed by the effective user id.
        const QString own = shared + QStringLiteral("/corvana-") + QString::number(::geteuid());
        QVERIFY2(stagingDir().startsWith(own + QStringLiteral("/corvana-update-")), qPrintable(stagingDir()));
        struct stat folder {};
        // lstat, so a link in its place would not pass as a folder.
        QCOMPARE(::lstat(QFile::encodeName(own).constData(), &folder), 0);
        QCOMPARE(folder.st_uid, ::geteuid());
        // A real folder with exactly mode 0700.
        QCOMPARE(folder.st_mode, mode_t(S_IFDIR | 0700));
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/data/config.txt")), newConfig);
        // The other account's file is untouched.
        QCOMPARE(readTestFile(shared + name + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
    }

    // A full disk, where the cache or the staging is: the player reads where and
    // what to do, the log has the system's reason, and no staging folder stays.
    void aFullDiskSaysWhereAndWhatToDo_data()
    {
        // True fills the cache root; false fills the staging root.
        QTest::addColumn<bool>("cacheFull"); // else the temporary folder, while staging
        QTest::addColumn<QString>("lang");
        // Takes the full folder through arg().
        QTest::addColumn<QString>("status"); // "%1": the full folder
        // English text.
        QTest::newRow("cache") << true << QStringLiteral("en")
                               << QStringLiteral("Not enough disk space for the update in %1\n"
                                                 "Free some space on that disk, then start the program again.");
        // Farsi text.
        QTest::newRow("staging") << false << QStringLiteral("fa")
                                 << QString::fromUtf8("فضای کافی برای بروزرسانی نیست در %1\n"
                                                      "روی آن دیسک فضا آزاد کنید، سپس برنامه را دوباره اجرا کنید.");
    }

    void aFullDiskSaysWhereAndWhatToDo()
    {
        QFETCH(bool, cacheFull);
        QFETCH(QString, lang);
        QFETCH(QString, status);
        // Mounting needs root.
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small file system that fills up");
        QTemporaryDir top;
        const QString full = top.path() + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(full));
        // Room for the small file, not for the 300 kB one.
        QVERIFY2(::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=64k,mode=0700") == 0,
                 std::strerror(errno));
        // MNT_DETACH unmounts even if something still holds the mount.
        auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(full).constData(), MNT_DETACH); });
        prepareTwoFileUpdate();
        QVERIFY(installRecorder());
        // Only the chosen root sits on the small file system.
        if (cacheFull)
            updater->setCacheRootForTesting(full);
        else
            updater->setStagingRootForTesting(full);
        updater->setLang(lang);
        checkAndExpectUpdate();
        QSignalSpy failed(updater.get(), &UpdateService::updateFailed);
        runToRest();
        QCOMPARE(updater->state(), QStringLiteral("error"));
        QCOMPARE(failed.count(), 1);
        // The signal names the folder that filled, in English.
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Not enough disk space in ") + full);
        QCOMPARE(updater->statusText(), status.arg(full));
        // The system's own reason is logged.
        QVERIFY2(updateLogText().contains(QStringLiteral("No space left on device")), qPrintable(updateLogText()));
        // No staging folder remains on the small file system.
        QCOMPARE(QDir(full).entryList({QStringLiteral("corvana-update-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        // None remains in the usual staging root either.
        QCOMPARE(stagingFolders(), QStringList());
    }

    // Two programs started at once on one cache: the second leaves the cache
    // alone and says why, the first downloads undisturbed.
    void oneDownloadAtATimePerCache()
    {
        // Extra at 200000 B/s keeps the first updater downloading for about 1.5 s.
        prepareTwoFileUpdate({{QStringLiteral("paced"), QJsonObject{{QStringLiteral("lib/plugins/extra.bin"), 200000}}}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        // A second updater on the same installation, staging root and cache.
        UpdateService second;
        second.setBaseUrl(service->baseUrl());
        second.setInstallDir(install->path());
        second.setStagingRootForTesting(staging->path());
        second.setCacheRootForTesting(cache->path());
        QSignalSpy ready(&second, &UpdateService::manifestReady);
        second.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, kEventWaitMs);
        updater->startDownload();
        // The first is already downloading when the second starts.
        QTest::qWait(100);
        second.startDownload();
        // The second ends in "error" within the event wait.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QStringLiteral("error"), kEventWaitMs);
        QCOMPARE(second.statusText(), QStringLiteral("Another copy of the program is downloading this update\n"
                                                     "Wait until it has finished, then start the program again."));
        // Waits for the first to leave "downloading".
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() != QLatin1String("downloading"), 20000);
        // The first finishes undisturbed.
        QCOMPARE(updater->state(), QStringLiteral("done"));
        QCOMPARE(readTestFile(stagingDir() + QStringLiteral("/files/lib/plugins/extra.bin")), extra);
        // One set of requests, so the second fetched nothing.
        QCOMPARE(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))),
                 (QStringList{QStringLiteral("data/config.txt"), QStringLiteral("lib/plugins/extra.bin")}));
    }

    void oneRunAtATimeAndSkipStopsIt()
    {
        // Config stalls, holding the run in "downloading".
        prepareTwoFileUpdate({{QStringLiteral("stall"), QJsonArray{QStringLiteral("data/config.txt")}}});
        QVERIFY(installRecorder());
        checkAndExpectUpdate();
        updater->startDownload();
        QCOMPARE(updater->state(), QStringLiteral("downloading"));
        QCOMPARE(updater->statusText(), QStringLiteral("Downloading: data/config.txt"));
        updater->startDownload(); // ignored: one download in flight
        updater->checkForUpdates(); // ignored as well
        // Waits until the single file request has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))).size(), 1, kEventWaitMs);
        QSignalSpy skipped(updater.get(), &UpdateService::updateSkipped);
        // Counts only state changes made by the skip and after it.
        QSignalSpy states(updater.get(), &UpdateService::stateChanged);
        updater->skipUpdate();
        // One skip, signalled once.
        QCOMPARE(skipped.count(), 1);
        QCOMPARE(updater->state(), QStringLiteral("idle"));
        QTest::qWait(300);
        // The change to "idle" is the only one within 300 ms; the stopped download brings no later
        // state.
        QCOMPARE(states.count(), 1);
        // No retry request followed the skip.
        QCOMPARE(downloadedPaths(service->requestsTo(QStringLiteral("/api/update/file/"))).size(), 1);
        // The recorder was never started.
        QVERIFY(!QFile::exists(stubArgsPath()));
    }
};

CORVANA_TEST_MAIN(UpdateInstallTest)
#include "update_install_test.moc"
