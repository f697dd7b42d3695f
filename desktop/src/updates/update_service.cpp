#include "updates/update_service.h"

#include "platform/private_places.h"
#include "shell/transfer_guard.h"
#include "updates/install_access.h"
#include "updates/update_hash_cache.h"
#include "updates/update_report.h"
#include "updates/update_texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>

const char *const UpdateService::kAppVersion = "1.5.0";
const char *const UpdateService::kMainExecutable = "corvana";
const char *const UpdateService::kApplierProgram = "CorvanaUpdateStub";

using updateReport::log;

namespace {

bool isHexDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    }
    return true;
}

// The player's data folder: read by the check, named to the applier for its report.
QString reportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString pidText()
{
    return QString::number(QCoreApplication::applicationPid());
}

enum class RemovePlace { Absent, Installation, Inside, Outside };

// Where a remove entry stands as the applier judges it: by its own name, as lstat
// finds it, the folders on the way resolved and the last name never followed, so a
// link (dangling, to itself, to a folder, into a folder no one may search) goes as
// itself. One that resolves to the installation is passed over there and one that
// resolves outside is refused, failing the whole update. `relative` gets the
// entry's place within the installation.
RemovePlace removePlace(const QString &installRoot, QString target, QString *relative)
{
    while (target.endsWith(QLatin1Char('/')))
        target.chop(1); // "dir/" names dir, a link to a folder included
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return RemovePlace::Absent;
    const QString name = info.fileName();
    const QString resolved = name == QLatin1String(".") || name == QLatin1String("..")
                                 ? info.canonicalFilePath()
                                 : QFileInfo(info.path()).canonicalFilePath() + QLatin1Char('/') + name;
    if (resolved == installRoot)
        return RemovePlace::Installation;
    const QString inside = installRoot.endsWith(QLatin1Char('/')) ? installRoot : installRoot + QLatin1Char('/');
    if (!resolved.startsWith(inside))
        return RemovePlace::Outside;
    *relative = resolved.mid(inside.size());
    return RemovePlace::Inside;
}

// The paths the release ships, cleaned and sorted, so that whether one lies at or
// below a place is two binary searches, whatever a hostile manifest holds.
QStringList shippedPaths(const QJsonObject &files)
{
    QStringList paths;
    paths.reserve(files.size());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        paths.append(QDir::cleanPath(it.key()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A removal of a shipped path, or of a folder holding one, would take away what the
// same update brings, and the next start would fetch it again.
bool shipsAtOrBelow(const QStringList &shipped, const QString &place)
{
    if (std::binary_search(shipped.cbegin(), shipped.cend(), place))
        return true;
    const QString folder = place + QLatin1Char('/');
    const auto next = std::lower_bound(shipped.cbegin(), shipped.cend(), folder);
    return next != shipped.cend() && next->startsWith(folder);
}

} // namespace

UpdateService::UpdateService(QObject *parent)
    : QObject(parent)
{
    // The program's own folder unless start-up or a test says otherwise.
    if (QCoreApplication::instance())
        m_installDir = QCoreApplication::applicationDirPath();
    connect(&m_downloader, &UpdateDownloader::downloading, this,
            [this](const QString &path) { setStatusText(updateText(UpdateText::Downloading, m_lang, path)); });
    connect(&m_downloader, &UpdateDownloader::waiting, this,
            [this] { setStatusText(updateText(UpdateText::WaitingForLine, m_lang)); });
    connect(&m_downloader, &UpdateDownloader::progressed, this, &UpdateService::onDownloadProgress);
    connect(&m_downloader, &UpdateDownloader::failed, this, &UpdateService::onDownloadFailed);
    connect(&m_downloader, &UpdateDownloader::finished, this, &UpdateService::verifyAndStage);
}

UpdateService::~UpdateService()
{
    dropActiveReply();
}

double UpdateService::progress() const
{
    return m_totalBytes < 1 ? 0.0 : double(m_downloadedBytes) / double(m_totalBytes);
}

void UpdateService::setTimeoutsForTesting(int manifestMs, int downloadMs)
{
    m_manifestTimeoutMs = manifestMs;
    m_downloadTimeoutMs = downloadMs;
}

void UpdateService::setBaseUrl(const QString &url)
{
    m_baseUrl = url;
}

void UpdateService::setInstallDir(const QString &dir)
{
    m_installDir = dir;
}

void UpdateService::setLang(const QString &lang)
{
    m_lang = lang;
}

void UpdateService::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void UpdateService::setStatusText(const QString &text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void UpdateService::fail(const QString &message)
{
    // An attempt that fails before the hand-over leaves nothing in the temporary folder.
    if (!m_stagingDir.isEmpty() && !m_handedOver) {
        QDir(m_stagingDir).removeRecursively();
        m_stagingDir.clear();
    }
    setState(QStringLiteral("error"));
    emit updateFailed(message);
}

void UpdateService::failWith(UpdateText what, const QString &subject, const QString &message)
{
    setStatusText(failureText(what, m_lang, subject));
    fail(message);
}

void UpdateService::failOnDisk(const QString &folder, const QString &reason, bool full)
{
    if (full)
        failWith(UpdateText::NoSpace, folder, QStringLiteral("Not enough disk space in ") + folder);
    else
        failWith(UpdateText::CannotWrite, QStringLiteral("%1 (%2)").arg(folder, reason),
                 QStringLiteral("Failed to write: %1 (%2)").arg(folder, reason));
}

void UpdateService::failMismatch(const PendingDownload &download, const QString &got)
{
    log(Logger::Error, QStringLiteral("hash mismatch: %1 expected=%2 got=%3")
                           .arg(download.relativePath, download.expectedHash, got));
    failWith(UpdateText::VerificationFailed, download.relativePath,
             QStringLiteral("Hash mismatch: ") + download.relativePath);
}

// A reply that is no longer wanted must not drive the state any more.
void UpdateService::dropActiveReply()
{
    updateReport::dropReply(m_activeReply, this);
}

bool UpdateService::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.startsWith(QLatin1String("..")) || cleaned.startsWith(QLatin1Char('/'))
        || cleaned.contains(QLatin1String("/../")) || cleaned.contains(QLatin1String("\\..\\"))
        || cleaned.startsWith(QLatin1Char('\\')))
        return false;
    // Stricter than the folding above: a backslash is a separator on Windows
    // and a colon makes a drive or a stream, "." alone is the folder itself,
    // and control characters have no place in a file name.
    if (cleaned == QLatin1String(".") || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

void UpdateService::checkForUpdates()
{
    if (m_state != QLatin1String("idle") && m_state != QLatin1String("error"))
        return;
    checkPreviousFailure();
    setState(QStringLiteral("checking"));
    setStatusText(updateText(UpdateText::CheckStarts, m_lang));

    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/update")));
    request.setRawHeader("X-App-Version", kAppVersion);
    QNetworkReply *reply = m_networkManager.get(request);
    m_activeReply = reply;
    m_tooLarge = false;
    TransferGuard::watch(reply, m_manifestTimeoutMs, m_lowSpeedWindowMs);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > kMaxManifestBytes && !m_tooLarge) {
            m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestReply(reply); });
}

void UpdateService::checkPreviousFailure()
{
    // The applier writes into the installation, or into the player's own folder
    // where the installation would not take it.
    QStringList places{m_installDir};
    if (const QString reports = reportFolder(); platform::isPrivateFolder(reports))
        places.append(reports);
    QStringList texts;
    for (const QString &place : std::as_const(places)) {
        const QString path = place + QStringLiteral("/updater.log");
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll()).trimmed();
        file.close();
        if (!text.isEmpty())
            texts.append(text);
        QFile::remove(path);
    }
    if (texts.isEmpty())
        return;
    const QString text = texts.join(QLatin1Char('\n'));
    log(Logger::Warn, QStringLiteral("previous update failed: ") + text);
    m_previousError = text;
    emit previousErrorChanged();
}

void UpdateService::onManifestReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_activeReply)
        return;
    m_activeReply = nullptr;

    if (reply->error() != QNetworkReply::NoError) {
        const QString why = m_tooLarge ? QStringLiteral("manifest larger than %1 bytes").arg(kMaxManifestBytes)
                                       : TransferGuard::errorText(reply);
        log(Logger::Warn, QStringLiteral("manifest fetch failed: ") + why);
        setState(QStringLiteral("idle"));
        emit noUpdateAvailable();
        return;
    }
    // Fetched files stay for the next start only while the release still
    // needs them: once applied, or replaced by another release, they go. A
    // manifest refused says nothing of what the release needs.
    if (evaluateManifestBody(reply->readAll()))
        m_downloader.keepOnly(m_downloads);
}

bool UpdateService::evaluateManifestBody(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        log(Logger::Error, QStringLiteral("invalid manifest JSON"));
        setState(QStringLiteral("idle"));
        emit noUpdateAvailable();
        return false;
    }
    return evaluateManifest(doc.object());
}

bool UpdateService::evaluateManifest(const QJsonObject &manifest)
{
    m_manifest = manifest;
    m_remoteVersion = manifest.value(QStringLiteral("version")).toString();
    m_remoteFiles = manifest.value(QStringLiteral("files")).toObject();
    m_removeList.clear();
    m_downloads.clear();
    m_totalBytes = 0;

    QString problem = manifestShapeProblem();
    if (problem.isEmpty()) {
        // A release keeps entries for older installations: only what the
        // applier would change here makes an update, or it would come back
        // at every start.
        const QString installRoot = QFileInfo(m_installDir).canonicalFilePath();
        const QStringList shipped = shippedPaths(m_remoteFiles);
        for (const QJsonValue &entry : manifest.value(QStringLiteral("remove")).toArray()) {
            const QString path = entry.toString();
            // The applier drops empty entries anyway; unsafe ones never reach it.
            if (path.isEmpty())
                continue;
            if (!isSafeRelativePath(path)) {
                log(Logger::Warn, QStringLiteral("skipping invalid path: ") + path);
                continue;
            }
            QString place;
            switch (removePlace(installRoot, m_installDir + QLatin1Char('/') + path, &place)) {
            case RemovePlace::Absent:
            case RemovePlace::Installation:
                continue;
            case RemovePlace::Outside:
                log(Logger::Warn, QStringLiteral("skipping remove entry that leads outside the installation: ") + path);
                continue;
            case RemovePlace::Inside:
                // The applier removes before it copies: such a path would go and come back at every start.
                if (shipsAtOrBelow(shipped, place) || shipsAtOrBelow(shipped, QDir::cleanPath(path))) {
                    log(Logger::Warn, QStringLiteral("skipping remove entry the release ships: ") + path);
                    continue;
                }
                m_removeList.append(path);
                break;
            }
        }
        log(Logger::Info, QStringLiteral("remote version: %1 files: %2 remove: %3")
                                  .arg(m_remoteVersion)
                                  .arg(m_remoteFiles.size())
                                  .arg(m_removeList.size()));
        scanLocalFiles();
        problem = computeDownloads();
    }
    if (!problem.isEmpty()) {
        // A bad manifest is the service's fault, not the user's: the program
        // starts as it is, and nothing of the manifest can be started later.
        log(Logger::Error, QStringLiteral("invalid manifest: ") + problem);
        m_downloads.clear();
        m_removeList.clear();
        m_totalBytes = 0;
        setState(QStringLiteral("idle"));
        emit noUpdateAvailable();
        return false;
    }

    if (m_downloads.isEmpty() && m_removeList.isEmpty()) {
        log(Logger::Info, QStringLiteral("no update needed"));
        setState(QStringLiteral("idle"));
        emit noUpdateAvailable();
        return true;
    }
    log(Logger::Info, QStringLiteral("update available: %1 files, %2 bytes").arg(m_downloads.size()).arg(m_totalBytes));
    // The scan's line would stay under the offer's title; the card says the rest.
    setStatusText(QString());
    setState(QStringLiteral("update_available"));
    emit manifestReady();
    return true;
}

QString UpdateService::manifestShapeProblem() const
{
    if (!m_manifest.value(QStringLiteral("files")).isObject())
        return QStringLiteral("\"files\" is not an object");
    const QJsonValue remove = m_manifest.value(QStringLiteral("remove"));
    if (!remove.isUndefined() && !remove.isArray())
        return QStringLiteral("\"remove\" is not an array");
    if (remove.toArray().size() > kMaxRemoveEntries)
        return QStringLiteral("\"remove\" has more than %1 entries").arg(kMaxRemoveEntries);
    return QString();
}

// Only what would be fetched is checked: an entry that matches the installed
// file is never downloaded, so its shape cannot harm anything.
QString UpdateService::downloadEntryProblem(const QString &path, const QJsonValue &value)
{
    if (!value.isObject())
        return path + QStringLiteral(": entry is not an object");
    const QJsonObject entry = value.toObject();
    const QJsonValue hash = entry.value(QStringLiteral("hash"));
    if (!hash.isString() || !isHexDigest(hash.toString()))
        return path + QStringLiteral(": \"hash\" is not a SHA-256 digest");
    const QJsonValue size = entry.value(QStringLiteral("size"));
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes < 0 || std::floor(bytes) != bytes)
        return path + QStringLiteral(": \"size\" is not a byte count");
    if (bytes > double(kMaxFileBytes))
        return path + QStringLiteral(": \"size\" is larger than %1 bytes").arg(kMaxFileBytes);
    const QUrl link(entry.value(QStringLiteral("download_link")).toString(), QUrl::TolerantMode);
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return path + QStringLiteral(": \"download_link\" is not an http(s) address");
    return QString();
}

QStringList UpdateService::scanSkips()
{
    return {QStringLiteral("hash.json"), QStringLiteral("updater.log"), QString::fromLatin1(kApplierProgram)};
}

void UpdateService::scanLocalFiles()
{
    setStatusText(updateText(UpdateText::ScanStarts, m_lang));
    m_localFiles = UpdateHashCache::scan(m_installDir, scanSkips());
}

QString UpdateService::computeDownloads()
{
    m_downloads.clear();
    m_totalBytes = 0;
    const QStringList skipped = scanSkips();
    UpdateHashCache::FolderMemo folders;
    for (auto it = m_remoteFiles.constBegin(); it != m_remoteFiles.constEnd(); ++it) {
        if (!isSafeRelativePath(it.key())) {
            log(Logger::Warn, QStringLiteral("skipping invalid path: ") + it.key());
            continue;
        }
        // Such a file never has a local hash to match: it would be fetched at every start.
        if (!UpdateHashCache::canList(it.key(), skipped)) {
            log(Logger::Warn, QStringLiteral("skipping path the local scan passes over: ") + it.key());
            continue;
        }
        const QJsonObject entry = it.value().toObject();
        const QString hash = entry.value(QStringLiteral("hash")).toString();
        const QString local = m_localFiles.value(it.key()).toObject().value(QStringLiteral("hash")).toString();
        // The local digest is lower case; the manifest's may come in capitals.
        if (hash.compare(local, Qt::CaseInsensitive) == 0)
            continue;
        // Behind a linked folder: neither listed by the scan nor written by the
        // applier where the link leads outside, so fetched at every start.
        if (UpdateHashCache::passesThroughLink(m_installDir, it.key(), folders)) {
            log(Logger::Warn, QStringLiteral("skipping path the local scan passes over: ") + it.key());
            continue;
        }
        const QString problem = downloadEntryProblem(it.key(), it.value());
        if (!problem.isEmpty())
            return problem;
        PendingDownload download;
        download.relativePath = it.key();
        download.downloadLink = entry.value(QStringLiteral("download_link")).toString();
        // The shape check allows capitals; the verification computes lower case.
        download.expectedHash = hash.toLower();
        download.size = entry.value(QStringLiteral("size")).toInteger();
        m_downloads.append(download);
        m_totalBytes += download.size; // each size is bounded, so this cannot overflow
    }
    if (m_totalBytes > kMaxUpdateBytes)
        return QStringLiteral("the update is larger than %1 bytes").arg(kMaxUpdateBytes);
    return QString();
}

void UpdateService::startDownload()
{
    // One run at a time: a second chain would interleave with the first.
    static const QStringList kBusy = {QStringLiteral("checking"), QStringLiteral("downloading"),
                                      QStringLiteral("verifying"), QStringLiteral("staging"),
                                      QStringLiteral("launching"), QStringLiteral("done")};
    if (kBusy.contains(m_state) || m_handedOver)
        return;
    if (!installationCanChange())
        return;
    if (m_downloads.isEmpty()) {
        // An update that only removes paths still has to reach the applier.
        if (!m_removeList.isEmpty())
            verifyAndStage();
        return;
    }
    setState(QStringLiteral("downloading"));
    m_downloadedBytes = 0;
    emit progressChanged();
    m_downloader.setTransferLimits(m_downloadTimeoutMs, m_lowSpeedWindowMs);
    m_downloader.start(m_downloads);
}

void UpdateService::onDownloadProgress(qint64 bytes)
{
    // Never back while a file is asked for again, never past the total.
    m_downloadedBytes = std::clamp(bytes, m_downloadedBytes, m_totalBytes);
    emit progressChanged();
}

void UpdateService::onDownloadFailed(const QString &subject, UpdateDownloader::Failure failure, const QString &detail)
{
    switch (failure) {
    case UpdateDownloader::Failure::Download:
        failWith(UpdateText::DownloadFailed, subject, QStringLiteral("Download failed: ") + subject);
        return;
    case UpdateDownloader::Failure::HashMismatch:
        for (const PendingDownload &download : std::as_const(m_downloads)) {
            if (download.relativePath == subject) {
                failMismatch(download, detail);
                return;
            }
        }
        break;
    case UpdateDownloader::Failure::TooLong:
        failWith(UpdateText::TooLong, subject, QStringLiteral("Size mismatch: ") + subject);
        return;
    case UpdateDownloader::Failure::Write:
    case UpdateDownloader::Failure::NoSpace:
        failOnDisk(subject, detail, failure == UpdateDownloader::Failure::NoSpace);
        return;
    case UpdateDownloader::Failure::Busy:
        failWith(UpdateText::CacheBusy, QString(), QStringLiteral("Another download is using ") + subject);
        return;
    }
    failWith(UpdateText::DownloadFailed, subject, QStringLiteral("Download failed: ") + subject);
}

// Staging folders of earlier attempts go, but never one an applier may be
// working from now: it starts within seconds of its folder being made and
// waits at most half a minute for the program to quit. Links go as links.
void UpdateService::removeLeftoverStaging(const QString &root) const
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-kLeftoverStagingAgeMs);
    const QFileInfoList entries = QDir(root).entryInfoList({QStringLiteral("corvana-update-*")},
                                                           QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            QFile::remove(entry.filePath());
        else if (entry.isDir() && entry.lastModified().toUTC() < before)
            QDir(entry.filePath()).removeRecursively();
    }
}

// Each attempt stages in a folder of a name of its own: programs of separate
// process namespaces over one temporary folder may share a process id. The
// folder it is in is the player's alone (the shared /tmp is not), so no other
// account can have put anything there.
bool UpdateService::prepareStagingDir()
{
    errno = 0;
    m_stagingRootInUse = m_stagingRoot.isEmpty() ? platform::privateTempDir() : m_stagingRoot;
    if (m_stagingRootInUse.isEmpty()) {
        const auto trouble = updateReport::WriteTrouble::now();
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        log(Logger::Error, QStringLiteral("failed to create staging directory: no private temporary folder in %1 (%2)")
                               .arg(temp, trouble.reason));
        failOnDisk(temp, trouble.reason, trouble.full);
        return false;
    }
    removeLeftoverStaging(m_stagingRootInUse);
    errno = 0;
    QTemporaryDir staging(m_stagingRootInUse + QStringLiteral("/corvana-update-XXXXXX"));
    staging.setAutoRemove(false);
    m_stagingDir = staging.isValid() ? staging.path() : QString();
    if (m_stagingDir.isEmpty() || !QDir().mkpath(m_stagingDir + QStringLiteral("/files"))) {
        failStaging(m_stagingRootInUse);
        return false;
    }
    return true;
}

void UpdateService::failStaging(const QString &target)
{
    const auto trouble = updateReport::WriteTrouble::now();
    log(Logger::Error, QStringLiteral("failed to write staged file: %1 (%2)").arg(target, trouble.reason));
    failOnDisk(m_stagingRootInUse, trouble.reason, trouble.full);
}

void UpdateService::verifyAndStage()
{
    setState(QStringLiteral("verifying"));
    setStatusText(updateText(UpdateText::Verifying, m_lang));
    if (!prepareStagingDir())
        return;
    const QString filesRoot = m_stagingDir + QStringLiteral("/files");

    for (const PendingDownload &download : std::as_const(m_downloads)) {
        const QString &path = download.relativePath;
        const QString target = filesRoot + QLatin1Char('/') + path;
        // The path rule already keeps targets inside; this guards the rule.
        const bool inside = QDir::cleanPath(target).startsWith(filesRoot + QLatin1Char('/'));
        QString got;
        const UpdateDownloader::Staged staged = inside && QDir().mkpath(QFileInfo(target).absolutePath())
                                                    ? m_downloader.stage(download, target, &got)
                                                    : UpdateDownloader::Staged::Unwritable;
        switch (staged) {
        case UpdateDownloader::Staged::Done:
            continue;
        case UpdateDownloader::Staged::Missing:
            failWith(UpdateText::MissingDownload, path, QStringLiteral("Missing downloaded file: ") + path);
            return;
        case UpdateDownloader::Staged::Mismatch:
            failMismatch(download, got);
            return;
        case UpdateDownloader::Staged::Unwritable:
            failStaging(target);
            return;
        }
    }
    log(Logger::Info, QStringLiteral("all files verified and staged"));

    if (writeApplyPlan())
        launchStub();
}

// Said before anything is fetched: the applier would fail after the program has quit.
bool UpdateService::installationCanChange()
{
    QStringList written;
    for (const PendingDownload &download : std::as_const(m_downloads))
        written.append(download.relativePath);
    const auto obstacle = InstallAccess::firstObstacle(m_installDir, written, m_removeList);
    if (!obstacle)
        return true;
    log(Logger::Error, QStringLiteral("cannot update: %1 is not writable (%2)").arg(obstacle->folder, obstacle->reason));
    setStatusText(cannotChangeText(m_lang, obstacle->folder, obstacle->reason));
    fail(cannotChangeText(QStringLiteral("en"), obstacle->folder, obstacle->reason));
    return false;
}

bool UpdateService::writeApplyPlan()
{
    setState(QStringLiteral("staging"));
    setStatusText(updateText(UpdateText::Preparing, m_lang));
    QJsonObject plan{{QStringLiteral("main_executable"), QString::fromLatin1(kMainExecutable)},
                     {QStringLiteral("remove"), QJsonArray::fromStringList(m_removeList)}};
    // Where the applier's report goes when the installation will not take it.
    if (const QString reports = reportFolder();
        !reports.isEmpty() && platform::makePrivateFolder(reports) && platform::isPrivateFolder(reports))
        plan.insert(QStringLiteral("report_dir"), QDir(reports).absolutePath());
    const QString path = m_stagingDir + QLatin1Char('/') + m_planFileName;
    QSaveFile file(path);
    // Without a plan the applier can only fail after the program has quit.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(plan).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        log(Logger::Error, QStringLiteral("failed to write apply.json: %1 (%2)").arg(path, file.errorString()));
        failWith(UpdateText::PrepareFailed, QString(), QStringLiteral("Failed to write apply.json"));
        return false;
    }
    log(Logger::Info, QStringLiteral("apply.json written to ") + path);
    return true;
}

void UpdateService::launchStub()
{
    setState(QStringLiteral("launching"));
    setStatusText(updateText(UpdateText::Restarting, m_lang));
    const QString applier = QString::fromLatin1(kApplierProgram);
    const QString program = m_installDir + QLatin1Char('/') + applier;
    if (!QFileInfo(program).isFile()) {
        log(Logger::Error, QStringLiteral("stub not found: ") + program);
        failWith(UpdateText::StubNotFound, QString(), applier + QStringLiteral(" not found"));
        return;
    }
    const QString pid = pidText();
    // The id goes third as before and fourth as well: the applier waits for
    // a parent only when the id is in the fourth place.
    const QStringList arguments{m_stagingDir, m_installDir, pid, pid};
    log(Logger::Info, QStringLiteral("launching stub: %1 staging=%2 install=%3 pid=%4")
                              .arg(program, m_stagingDir, m_installDir, pid));
    if (!QProcess::startDetached(program, arguments, QString())) {
        log(Logger::Error, QStringLiteral("failed to launch stub"));
        failWith(UpdateText::LaunchFailed, QString(), QStringLiteral("Failed to launch ") + applier);
        return;
    }
    m_handedOver = true;
    setState(QStringLiteral("done"));
    emit updateReadyToInstall();
}

void UpdateService::skipUpdate()
{
    // A late reply must not pull the state back out of "idle".
    dropActiveReply();
    m_downloader.stop();
    log(Logger::Info, QStringLiteral("user skipped update"));
    setState(QStringLiteral("idle"));
    emit updateSkipped();
}
