#pragma once

#include "platform/exclusive_lock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// One file the running update still has to fetch.
struct PendingDownload
{
    QString relativePath;
    QString downloadLink;
    QString expectedHash;
    qint64 size = 0;
};

// Fetches the files of an update, one after the other, into the player's own
// cache folder: a file in progress is "<digest>.part", a verified one
// "<digest>". Bodies go to disk as they come. A line that breaks (silence, a
// reset, a refused connection, a 408, 429 or 5xx, an answer that ends short of
// the file) is asked again from the bytes held, and a file the service will not
// continue is asked for whole, always after a pause that grows while nothing
// new comes; the run fails once no progress came for a while. A verified file
// stays for the next start until a check no longer needs it. One run at a time
// uses a cache folder: it holds a lock on it throughout.
class UpdateDownloader : public QObject
{
    Q_OBJECT

public:
    // Pauses between attempts double from the first to the longest.
    static constexpr int kFirstPauseMs = 1000;
    static constexpr int kLongestPauseMs = 30000;
    // The run fails once this long brought neither a finished file nor
    // kProgressBytes past the most the file has held: a dark line as a trickle,
    // and as a line that breaks at the same byte while the file starts again.
    static constexpr int kNoProgressMs = 5 * 60 * 1000;
    static constexpr qint64 kProgressBytes = 60 * 1024;

    enum class Failure {
        Download,     // the file could not be had
        HashMismatch, // what came is not the file announced (detail: its digest)
        TooLong,      // what came is longer than the file announced
        Write,        // the cache could not be written (subject: the folder; detail: why)
        NoSpace,      // the cache's disk is full (subject: the folder; detail: why)
        Busy,         // another run holds the cache (subject: the folder)
    };
    Q_ENUM(Failure)

    UpdateDownloader(QNetworkAccessManager &network, const QByteArray &appVersion, QObject *parent = nullptr);
    ~UpdateDownloader() override;

    void setTransferLimits(int silenceMs, int lowSpeedWindowMs);
    void setRetryTimingsForTesting(int firstPauseMs, int longestPauseMs, int noProgressMs);
    // Tests: a cache folder of their own (default: the player's cache location).
    void setCacheRootForTesting(const QString &folder) { m_cacheRootForTesting = folder; }

    // The cache folder when it is this account's alone (made 0700 when `create`);
    // empty otherwise: a folder another account could have made is never used.
    QString cacheFolder(bool create) const;
    // Where the verified file of a download stands in the cache.
    QString cachedPath(const PendingDownload &download) const;
    // Removes every cache entry that none of these downloads needs; nothing while
    // another run holds the cache.
    void keepOnly(const QList<PendingDownload> &downloads) const;

    enum class Staged { Done, Missing, Unwritable, Mismatch };
    // Copies a verified file from the cache to target, hashing what it copies
    // into `digest`: a copy that does not match goes, and its cache entry too.
    // `digest` gets the system's reason instead when the copy cannot be written.
    Staged stage(const PendingDownload &download, const QString &target, QString *digest) const;

    void start(const QList<PendingDownload> &downloads);
    // Ends the run at once, and lets go of the cache; what is held stays for the next.
    void stop();

signals:
    // A file starts, or comes again after a wait.
    void downloading(const QString &relativePath);
    // The line broke: a pause before the file is asked for again.
    void waiting();
    // Bytes of the run held so far (finished files at their announced size).
    void progressed(qint64 bytes);
    void finished();
    // The run ended short; `detail` as its Failure says.
    void failed(const QString &subject, UpdateDownloader::Failure failure, const QString &detail);

private:
    const PendingDownload &current() const { return m_downloads.at(m_index); }
    QString cacheRoot() const;
    QString partPath() const;
    void nextFile();
    bool openPart();
    void request();
    void onHead(QNetworkReply *reply);
    void onBody(QNetworkReply *reply);
    void onReplyFinished(QNetworkReply *reply);
    bool restartFile();
    // True when the whole part is the file and now its verified entry; a
    // part that is not goes. `digest` is what it hashed to.
    bool promotePart(QString &digest);
    // The answer ended well: the file is verified and the next one begins.
    void finishFile();
    // A break, or a file to be asked for whole: a pause of at least `leastMs`
    // (within the longest) unless the time without progress is over.
    void retryLater(const QString &why, int leastMs = 0);
    void fail(Failure failure, const QString &why, const QString &subject = QString(),
              const QString &detail = QString());
    // The system refused to write `what` into the cache.
    void failWrite(const QString &what);
    void markProgress();
    void noteHeld();

    QNetworkAccessManager &m_network;
    const QByteArray m_appVersion;
    int m_silenceMs = 30000;
    int m_lowSpeedWindowMs = 60000;
    int m_firstPauseMs = kFirstPauseMs;
    int m_longestPauseMs = kLongestPauseMs;
    int m_noProgressMs = kNoProgressMs;
    QString m_cacheRootForTesting;

    QList<PendingDownload> m_downloads;
    qsizetype m_index = 0;
    QString m_folder;
    QFile m_part;
    qint64 m_held = 0;          // bytes of the current file in its part
    qint64 m_finishedBytes = 0; // announced sizes of the files done
    QPointer<QNetworkReply> m_reply;
    bool m_accepted = false;    // this answer's body continues the part
    bool m_unusable = false;    // a range that does not continue the part
    qint64 m_servedTotal = -1;  // the file's length as the service's range answer gives it
    bool m_pastAnnounced = false;
    bool m_waited = false;      // after a pause, until bytes flow again
    int m_pauseMs = kFirstPauseMs;
    QTimer m_retry;
    QElapsedTimer m_sinceProgress;
    qint64 m_mostHeld = 0;      // the most the current file's part has held in this run
    qint64 m_heldAtMark = 0;    // m_mostHeld at the last progress mark
    platform::ExclusiveLock m_lock; // the cache folder, for the run
};
