// Stands in for the desktop program in an installation directory.
//   update_probe_app --update-from BASE_URL [SILENCE_MS [LINGER_MS]] : runs one update
//     check, installs whatever it offers (a file's silence limit shortened when given
//     and not 0), hands over to the applier and lingers a while before it quits
//     (LINGER_MS when given, for a test to act while the applier waits), so an
//     applier that does not wait is caught replacing files early.
//   update_probe_app : started again after the update; records how, then checks
//     again against the same service and records what that check found
//     (second-check.txt), as the program's next start would.
#include "shell/logger.h"
#include "updates/update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kLingerMs = 2500;
const QString kServiceRecord = QStringLiteral("update-from.txt");

void writeRecord(const QString &name, const QByteArray &text)
{
    QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    file.close();
    // Also where a test reads it when the installation is not this account's to write.
    std::printf("%s: %s\n", qPrintable(name), text.constData());
    std::fflush(stdout);
}

QByteArray readInstalled(const QString &relative)
{
    QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The second check installs nothing: it only says what a start would be offered.
int checkAgain(const QString &baseUrl)
{
    UpdateService updater;
    updater.setBaseUrl(baseUrl);
    QByteArray record;
    // The applier's complaint, if it left one, is read and deleted by this check.
    QObject::connect(&updater, &UpdateService::previousErrorChanged, &updater,
                     [&] { record += "previous update failed: " + updater.previousError().toUtf8() + "\n"; });
    const auto finish = [&record](const QByteArray &outcome) {
        writeRecord(QStringLiteral("second-check.txt"), record + outcome);
        QCoreApplication::exit(0);
    };
    // A manifest that never came leaves the version empty.
    QObject::connect(&updater, &UpdateService::noUpdateAvailable, &updater,
                     [&] { finish("no update from " + updater.remoteVersion().toUtf8()); });
    QObject::connect(&updater, &UpdateService::manifestReady, &updater, [&] {
        QStringList files;
        for (const PendingDownload &download : updater.downloads())
            files.append(download.relativePath);
        finish("offered files [" + files.join(QLatin1Char(' ')).toUtf8() + "] remove ["
               + updater.removeList().join(QLatin1Char(' ')).toUtf8() + "]");
    });
    QTimer::singleShot(0, &updater, &UpdateService::checkForUpdates);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Started again by the applier, it may inherit a pipe whose reader has gone.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 5 || args.at(1) != QLatin1String("--update-from")) {
        writeRecord(QStringLiteral("restarted.txt"),
                    "cwd=" + QDir::currentPath().toUtf8() + "\nargc=" + QByteArray::number(argc) + "\n");
        const QByteArray baseUrl = readInstalled(kServiceRecord);
        return baseUrl.startsWith("http") ? checkAgain(QString::fromUtf8(baseUrl)) : 0;
    }

    writeRecord(kServiceRecord, args.at(2).toUtf8());
    Logger::instance().init();
    UpdateService updater;
    updater.setBaseUrl(args.at(2));
    if (args.size() >= 4 && args.at(3).toInt() > 0)
        updater.setTimeoutsForTesting(UpdateService::kManifestTimeoutMs, args.at(3).toInt());
    const int lingerMs = args.size() == 5 ? args.at(4).toInt() : kLingerMs;
    QObject::connect(&updater, &UpdateService::previousErrorChanged, &app,
                     [&updater] { writeRecord(QStringLiteral("previous-error.txt"), updater.previousError().toUtf8()); });
    QObject::connect(&updater, &UpdateService::manifestReady, &updater, &UpdateService::startDownload);
    QObject::connect(&updater, &UpdateService::noUpdateAvailable, &app, [] {
        writeRecord(QStringLiteral("result.txt"), "no update");
        QCoreApplication::exit(3);
    });
    QObject::connect(&updater, &UpdateService::updateFailed, &app, [&updater](const QString &message) {
        writeRecord(QStringLiteral("status.txt"), updater.statusText().toUtf8());
        writeRecord(QStringLiteral("result.txt"), "failed: " + message.toUtf8());
        QCoreApplication::exit(4);
    });
    QObject::connect(&updater, &UpdateService::updateReadyToInstall, &app, [lingerMs] {
        writeRecord(QStringLiteral("result.txt"), "ready");
        QTimer::singleShot(lingerMs, [] {
            writeRecord(QStringLiteral("before-exit.txt"), readInstalled(QStringLiteral("data/config.txt")));
            QCoreApplication::exit(0);
        });
    });
    QTimer::singleShot(0, &updater, &UpdateService::checkForUpdates);
    return QCoreApplication::exec();
}
