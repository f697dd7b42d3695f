#include "updates/update_downloader.h"

#include "platform/private_places.h"
#include "shell/logger.h"
#include "shell/transfer_guard.h"
#include "updates/update_hash_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

const QString kCategory = QStringLiteral("updater");
const QString kPartSuffix = QStringLiteral(".part");

void logLine(Logger::Level level, const QString &message)
{
    Logger::instance().log(level, kCategory, message);
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); false when it is not that form.
bool parseContentRange(const QByteArray &header, qint64 &first, qint64 &total)
{
    static const QRegularExpression form(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return false;
    first = match.captured(1).toLongLong();
    total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return match.captured(2).toLongLong() >= first;
}

// What a line that comes back cures: the transport failed, or the server did.
bool worthAnotherTry(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 500)
        return true;
    if (status >= 400)
        return false;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer guard: silence or a trickle
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

UpdateDownloader::UpdateDownloader(QNetworkAccessManager &network, const QByteArray &appVersion, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_appVersion(appVersion)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &UpdateDownloader::request);
}

UpdateDownloader::~UpdateDownloader()
{
    stop();
}

void UpdateDownloader::setTransferLimits(int silenceMs, int lowSpeedWindowMs)
{
    m_silenceMs = silenceMs;
    m_lowSpeedWindowMs = lowSpeedWindowMs;
}

void UpdateDownloader::setRetryTimingsForTesting(int firstPauseMs, int longestPauseMs, int noProgressMs)
{
    m_firstPauseMs = firstPauseMs;
    m_longestPauseMs = longestPauseMs;
    m_noProgressMs = noProgressMs;
}

QString UpdateDownloader::cacheFolder(bool create) const
{
    const QString folder = !m_cacheRootForTesting.isEmpty()
                               ? m_cacheRootForTesting
                               : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
    if (create && !platform::makePrivateFolder(folder))
        return {};
    return platform::isPrivateFolder(folder) ? folder : QString();
}

QString UpdateDownloader::cachedPath(const PendingDownload &download) const
{
    const QString folder = m_folder.isEmpty() ? cacheFolder(false) : m_folder;
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + download.expectedHash;
}

QString UpdateDownloader::partPath() const
{
    return m_folder + QLatin1Char('/') + current().expectedHash + kPartSuffix;
}

void UpdateDownloader::keepOnly(const QList<PendingDownload> &downloads) const
{
    const QString folder = cacheFolder(false);
    if (folder.isEmpty())
        return;
    QStringList wanted;
    for (const PendingDownload &download : downloads)
        wanted << download.expectedHash << download.expectedHash + kPartSuffix;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (wanted.contains(entry.fileName()))
            continue;
        // A link goes as a link; a folder's own links too (removeRecursively does not follow them).
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

UpdateDownloader::Staged UpdateDownloader::stage(const PendingDownload &download, const QString &target,
                                                 QString *digest) const
{
    const QString source = cachedPath(download);
    QFile in(source);
    if (source.isEmpty() || !QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
        return Staged::Missing;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Staged::Unwritable;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(UpdateHashCache::kChunkBytes);
        // A short write would hand the applier a truncated file.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return Staged::Unwritable;
        sha.addData(chunk);
    }
    if (!out.flush())
        return Staged::Unwritable;
    *digest = QString::fromLatin1(sha.result().toHex());
    if (*digest == download.expectedHash)
        return Staged::Done;
    out.remove();
    QFile::remove(source);
    return Staged::Mismatch;
}

void UpdateDownloader::start(const QList<PendingDownload> &downloads)
{
    stop();
    m_downloads = downloads;
    m_index = 0;
    m_finishedBytes = 0;
    m_folder = cacheFolder(true);
    if (m_folder.isEmpty()) {
        logLine(Logger::Error, QStringLiteral("no private cache folder for the update"));
        emit failed(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), Failure::Write);
        return;
    }
    markProgress();
    nextFile();
}

void UpdateDownloader::stop()
{
    m_retry.stop();
    dropReply();
    m_part.close();
}

void UpdateDownloader::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void UpdateDownloader::markProgress()
{
    m_sinceProgress.start();
    m_gained = 0;
}

void UpdateDownloader::nextFile()
{
    for (; m_index < m_downloads.size(); ++m_index) {
        const PendingDownload &download = current();
        if (QFileInfo(cachedPath(download)).isFile()) {
            logLine(Logger::Info, QStringLiteral("already fetched: ") + download.relativePath);
            m_finishedBytes += download.size;
            emit progressed(m_finishedBytes);
            continue;
        }
        // A part from an earlier attempt goes on where it stopped; a whole
        // one stays only when it is the file.
        m_held = QFileInfo(partPath()).size();
        QString digest;
        if (m_held > 0 && m_held == download.size && promotePart(digest)) {
            m_finishedBytes += download.size;
            emit progressed(m_finishedBytes);
            continue;
        }
        if (m_held >= download.size) {
            QFile::remove(partPath());
            m_held = 0;
        }
        logLine(Logger::Info, QStringLiteral("downloading: %1 (%2 bytes, %3 held)")
                                  .arg(download.relativePath)
                                  .arg(download.size)
                                  .arg(m_held));
        emit downloading(download.relativePath);
        m_pauseMs = m_firstPauseMs;
        m_waited = false;
        request();
        return;
    }
    emit finished();
}

bool UpdateDownloader::openPart()
{
    m_part.close();
    m_part.setFileName(partPath());
    // Unbuffered: what the part holds on disk is what m_held counts.
    if (m_part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) && m_part.size() == m_held)
        return true;
    fail(Failure::Write, QStringLiteral("cannot write ") + partPath(), partPath());
    return false;
}

void UpdateDownloader::request()
{
    if (!openPart())
        return;
    const PendingDownload &download = current();
    QNetworkRequest request(QUrl(download.downloadLink, QUrl::TolerantMode));
    request.setRawHeader("X-App-Version", m_appVersion);
    // Byte offsets must be those of the file, not of a compressed form of it.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_held > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_held) + '-');
    QNetworkReply *reply = m_network.get(request);
    m_reply = reply;
    m_accepted = false;
    m_unusable = false;
    m_pastAnnounced = false;
    TransferGuard::watch(reply, m_silenceMs, m_lowSpeedWindowMs);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onHead(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onBody(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

void UpdateDownloader::onHead(QNetworkReply *reply)
{
    if (reply != m_reply || m_accepted || m_unusable)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return; // an error's body is not the file; the finished reply reports it
    const qint64 announced = current().size;
    if (status == 206) {
        qint64 first = 0;
        qint64 total = 0;
        const bool parsed = parseContentRange(reply->rawHeader("Content-Range"), first, total);
        if (!parsed || first != m_held || (total >= 0 && total != announced)) {
            m_unusable = true;
            reply->abort();
            return;
        }
    } else if (m_held > 0) {
        // The whole file again, from its first byte.
        logLine(Logger::Info, QStringLiteral("no range served, starting again: ") + current().relativePath);
        if (!restartFile())
            return;
    }
    m_accepted = true;
    // A body longer than its manifest says cannot be the file: it stops as
    // soon as it is known to be longer, not when it has all come.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && m_held + length.toLongLong() > announced) {
        m_pastAnnounced = true;
        reply->abort();
    }
}

void UpdateDownloader::onBody(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    onHead(reply);
    if (!reply->isOpen())
        return; // aborted: nothing more to read
    if (!m_accepted || m_pastAnnounced) {
        reply->readAll();
        return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    if (m_held + chunk.size() > current().size) {
        m_pastAnnounced = true;
        reply->abort();
        return;
    }
    if (m_part.write(chunk) != chunk.size()) {
        fail(Failure::Write, QStringLiteral("cannot write ") + partPath(), partPath());
        return;
    }
    m_held += chunk.size();
    m_gained += chunk.size();
    m_pauseMs = m_firstPauseMs;
    if (m_gained >= kProgressBytes)
        markProgress();
    if (std::exchange(m_waited, false))
        emit downloading(current().relativePath);
    emit progressed(m_finishedBytes + m_held);
}

void UpdateDownloader::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    // Bytes that came before a break count as much as any.
    onBody(reply);
    if (reply != m_reply)
        return; // the body failed the run
    m_reply = nullptr;
    const PendingDownload &download = current();

    if (m_pastAnnounced) {
        // Reported as a file that is not the one announced, like a wrong hash.
        logLine(Logger::Error, QStringLiteral("size mismatch: %1 is longer than the %2 bytes announced")
                                   .arg(download.relativePath)
                                   .arg(download.size));
        m_part.close();
        QFile::remove(partPath());
        emit failed(download.relativePath, Failure::HashMismatch);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && m_accepted) {
        finishFile();
        return;
    }
    // A range that does not continue the part, or none to be had past it:
    // the part is not of this file, which is asked for whole.
    if ((m_unusable || status == 416) && m_held > 0) {
        logLine(Logger::Warn, QStringLiteral("held part does not fit, starting again: ") + download.relativePath);
        if (restartFile())
            request();
        return;
    }
    const QString why = m_unusable ? QStringLiteral("a range that is not the one asked for")
                                   : TransferGuard::errorText(reply);
    if (!m_unusable && worthAnotherTry(reply)) {
        retryLater(why);
        return;
    }
    fail(Failure::Download, why);
}

bool UpdateDownloader::restartFile()
{
    if (!m_part.resize(0)) {
        fail(Failure::Write, QStringLiteral("cannot write ") + partPath(), partPath());
        return false;
    }
    m_held = 0;
    return true;
}

bool UpdateDownloader::promotePart(QString &digest)
{
    m_part.close();
    const PendingDownload &download = current();
    digest = UpdateHashCache::hashFile(partPath());
    if (digest != download.expectedHash) {
        QFile::remove(partPath());
        m_held = 0;
        return false;
    }
    QFile::remove(cachedPath(download));
    return QFile::rename(partPath(), cachedPath(download));
}

void UpdateDownloader::finishFile()
{
    const PendingDownload &download = current();
    QString got;
    if (!promotePart(got)) {
        if (got == download.expectedHash) {
            fail(Failure::Write, QStringLiteral("cannot write ") + cachedPath(download), cachedPath(download));
            return;
        }
        logLine(Logger::Error, QStringLiteral("hash mismatch: %1 expected=%2 got=%3")
                                   .arg(download.relativePath, download.expectedHash, got));
        emit failed(download.relativePath, Failure::HashMismatch);
        return;
    }
    markProgress();
    ++m_index;
    m_finishedBytes += download.size;
    emit progressed(m_finishedBytes);
    nextFile();
}

void UpdateDownloader::retryLater(const QString &why)
{
    m_part.close();
    if (m_sinceProgress.elapsed() >= m_noProgressMs) {
        fail(Failure::Download, why + QStringLiteral("; no progress for %1 ms").arg(m_sinceProgress.elapsed()));
        return;
    }
    logLine(Logger::Warn, QStringLiteral("download interrupted: %1 \u2014 %2; asking again from byte %3 in %4 ms")
                              .arg(current().relativePath, why)
                              .arg(m_held)
                              .arg(m_pauseMs));
    m_waited = true;
    emit waiting();
    m_retry.start(m_pauseMs);
    m_pauseMs = std::min(m_pauseMs * 2, m_longestPauseMs);
}

void UpdateDownloader::fail(Failure failure, const QString &why, const QString &subject)
{
    stop();
    const QString path = current().relativePath;
    logLine(Logger::Error, QStringLiteral("download failed: ") + path + QStringLiteral(" \u2014 ") + why);
    emit failed(subject.isEmpty() ? path : subject, failure);
}
