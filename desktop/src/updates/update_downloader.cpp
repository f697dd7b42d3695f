#include "updates/update_downloader.h"

#include "platform/exclusive_lock.h"
#include "platform/private_places.h"
#include "shell/transfer_guard.h"
#include "updates/update_hash_cache.h"
#include "updates/update_report.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

#include <cerrno>

using updateReport::log;

namespace {

const QString kPartSuffix = QStringLiteral(".part");

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"), or "bytes */TOTAL" as a 416 has it;
// false when it is neither. `first` is -1 for the second form, `total` -1 for "*".
bool parseContentRange(const QByteArray &header, qint64 &first, qint64 &total)
{
    static const QRegularExpression form(QStringLiteral("^bytes (?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return false;
    first = match.hasCaptured(1) ? match.captured(1).toLongLong() : -1;
    total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return first < 0 || match.captured(2).toLongLong() >= first;
}

// The pause a 429 or 503 asks for in whole seconds, or 0.
int retryAfterMs(const QNetworkReply *reply)
{
    bool ok = false;
    const qint64 seconds = reply->rawHeader("Retry-After").trimmed().toLongLong(&ok);
    return ok && seconds > 0 ? int(std::min<qint64>(seconds, 24 * 3600) * 1000) : 0;
}

// What a line that comes back cures: the transport failed, or the server did,
// or it said to come back later.
bool worthAnotherTry(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 500 || status == 408 || status == 429)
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
    case QNetworkReply::ProtocolFailure: // a reset HTTP/2 stream, among others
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

QString UpdateDownloader::cacheRoot() const
{
    return !m_cacheRootForTesting.isEmpty()
               ? m_cacheRootForTesting
               : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

QString UpdateDownloader::cacheFolder(bool create) const
{
    const QString folder = cacheRoot();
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
    if (folder.isEmpty() || !platform::ExclusiveLock::tryTake(folder).held())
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
    const auto unwritable = [digest] {
        *digest = updateReport::WriteTrouble::now().reason;
        return Staged::Unwritable;
    };
    errno = 0;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return unwritable();
    QCryptographicHash sha(QCryptographicHash::Sha256);
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(UpdateHashCache::kChunkBytes);
        // A short write would hand the applier a truncated file.
        errno = 0;
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return unwritable();
        sha.addData(chunk);
    }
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
    errno = 0;
    m_folder = cacheFolder(true);
    if (m_folder.isEmpty()) {
        const auto trouble = updateReport::WriteTrouble::now();
        log(Logger::Error, QStringLiteral("no private cache folder for the update: %1 (%2)").arg(cacheRoot(), trouble.reason));
        emit failed(cacheRoot(), trouble.full ? Failure::NoSpace : Failure::Write, trouble.reason);
        return;
    }
    // Two programs over one cache would write one part at once.
    m_lock = platform::ExclusiveLock::tryTake(m_folder);
    if (!m_lock.held()) {
        log(Logger::Error, QStringLiteral("another download is using the cache: ") + m_folder);
        emit failed(m_folder, Failure::Busy, QString());
        return;
    }
    markProgress();
    nextFile();
}

void UpdateDownloader::stop()
{
    m_retry.stop();
    updateReport::dropReply(m_reply, this);
    m_part.close();
    m_lock = {};
}

void UpdateDownloader::markProgress()
{
    m_sinceProgress.start();
    m_heldAtMark = m_mostHeld;
    m_pauseMs = m_firstPauseMs;
}

// Only bytes past the most the file has held are progress: the same bytes
// fetched again after a restart are not.
void UpdateDownloader::noteHeld()
{
    if (m_held <= m_mostHeld)
        return;
    m_mostHeld = m_held;
    if (m_mostHeld - m_heldAtMark >= kProgressBytes)
        markProgress();
}

void UpdateDownloader::nextFile()
{
    for (; m_index < m_downloads.size(); ++m_index) {
        const PendingDownload &download = current();
        if (QFileInfo(cachedPath(download)).isFile()) {
            log(Logger::Info, QStringLiteral("already fetched: ") + download.relativePath);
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
        log(Logger::Info, QStringLiteral("downloading: %1 (%2 bytes, %3 held)")
                              .arg(download.relativePath)
                              .arg(download.size)
                              .arg(m_held));
        emit downloading(download.relativePath);
        m_mostHeld = m_held;
        markProgress();
        m_waited = false;
        request();
        return;
    }
    // Staging reads the cache while it is still this run's alone.
    emit finished();
    stop();
}

bool UpdateDownloader::openPart()
{
    m_part.close();
    m_part.setFileName(partPath());
    // Unbuffered: what the part holds on disk is what m_held counts.
    errno = 0;
    if (m_part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) && m_part.size() == m_held)
        return true;
    failWrite(partPath());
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
    m_servedTotal = -1;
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
    const qint64 announced = current().size;
    if (status == 206 || status == 416) {
        qint64 first = 0;
        qint64 total = 0;
        const bool parsed = parseContentRange(reply->rawHeader("Content-Range"), first, total);
        if (parsed && total >= 0 && total != announced)
            m_servedTotal = total;
        if (status == 416)
            return; // the finished reply says what to do
        if (!parsed || first != m_held || m_servedTotal >= 0) {
            m_unusable = true;
            reply->abort();
            return;
        }
    } else if (status < 200 || status > 299) {
        return; // an error's body is not the file; the finished reply reports it
    } else if (m_held > 0) {
        // The whole file again, from its first byte: not progress until it is past the most held.
        log(Logger::Info, QStringLiteral("no range served, starting again: ") + current().relativePath);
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
    errno = 0;
    if (m_part.write(chunk) != chunk.size()) {
        failWrite(partPath());
        return;
    }
    m_held += chunk.size();
    noteHeld();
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
        QFile::remove(partPath());
        fail(Failure::TooLong, QStringLiteral("longer than the %1 bytes announced").arg(download.size));
        return;
    }
    if (m_servedTotal >= 0) {
        fail(Failure::Download, QStringLiteral("the service has %1 bytes of it, not the %2 announced")
                                    .arg(m_servedTotal)
                                    .arg(download.size));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && m_accepted) {
        // An answer that ends before the file does is a break like any other.
        if (m_held < download.size)
            retryLater(QStringLiteral("the answer ended at byte %1 of %2").arg(m_held).arg(download.size));
        else
            finishFile();
        return;
    }
    // A range that does not continue the part, or none to be had past it:
    // the part is not of this file, which is asked for whole, after a pause.
    if ((m_unusable || status == 416) && m_held > 0) {
        if (restartFile())
            retryLater(QStringLiteral("the held part does not fit the file, starting again"));
        return;
    }
    const QString why = m_unusable ? QStringLiteral("a range that is not the one asked for")
                                   : TransferGuard::errorText(reply);
    if (!m_unusable && worthAnotherTry(reply)) {
        retryLater(why, retryAfterMs(reply));
        return;
    }
    fail(Failure::Download, why);
}

bool UpdateDownloader::restartFile()
{
    errno = 0;
    if (!m_part.resize(0)) {
        failWrite(partPath());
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
    errno = 0;
    return QFile::rename(partPath(), cachedPath(download));
}

void UpdateDownloader::finishFile()
{
    const PendingDownload &download = current();
    QString got;
    if (!promotePart(got)) {
        if (got == download.expectedHash)
            failWrite(cachedPath(download));
        else
            fail(Failure::HashMismatch, QStringLiteral("not the file announced"), QString(), got);
        return;
    }
    markProgress();
    ++m_index;
    m_finishedBytes += download.size;
    emit progressed(m_finishedBytes);
    nextFile();
}

void UpdateDownloader::retryLater(const QString &why, int leastMs)
{
    m_part.close();
    if (m_sinceProgress.elapsed() >= m_noProgressMs) {
        fail(Failure::Download, why + QStringLiteral("; no progress for %1 ms").arg(m_sinceProgress.elapsed()));
        return;
    }
    // A pause the service asks for is kept, within the longest of ours.
    const int pauseMs = std::max(m_pauseMs, std::min(leastMs, m_longestPauseMs));
    log(Logger::Warn, QStringLiteral("download interrupted: %1 \u2014 %2; asking again from byte %3 in %4 ms")
                          .arg(current().relativePath, why)
                          .arg(m_held)
                          .arg(pauseMs));
    m_waited = true;
    emit waiting();
    m_retry.start(pauseMs);
    m_pauseMs = std::min(pauseMs * 2, m_longestPauseMs);
}

void UpdateDownloader::fail(Failure failure, const QString &why, const QString &subject, const QString &detail)
{
    stop();
    const QString path = current().relativePath;
    log(Logger::Error, QStringLiteral("download failed: ") + path + QStringLiteral(" \u2014 ") + why);
    emit failed(subject.isEmpty() ? path : subject, failure, detail);
}

void UpdateDownloader::failWrite(const QString &what)
{
    const auto trouble = updateReport::WriteTrouble::now();
    fail(trouble.full ? Failure::NoSpace : Failure::Write,
         QStringLiteral("cannot write %1: %2").arg(what, trouble.reason), m_folder, trouble.reason);
}
