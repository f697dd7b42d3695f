#pragma once

#include "platform/exclusive_lock.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The channel through which a second start hands its deep link (or "show")
// to the running instance and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 1000;
    // The first start listens moments after it takes the lock; far above that.
    static constexpr int kClaimWaitMs = 15000;
    // A deep link is short; anything longer is not ours.
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The local-socket name for a channel key, in a folder only this account
    // can use (the runtime folder when it is one, else a private folder in the
    // temporary one), so other accounts neither see nor take it. Empty when
    // there is no such folder.
    static QString channelName(const QString &key);

    // Client side: true when an instance of this account accepted the
    // connection (the write itself is best effort, as the caller exits either
    // way); a listener of another account is sent nothing.
    static bool sendToRunningInstance(const QString &name, const QString &message,
                                      int timeoutMs = kTimeoutMs);

    enum class Claim { HandedOver, Listening, Alone };

    // The start-up step: either this start becomes the instance and listens, or
    // it hands message to the instance that is. A lock beside the channel decides
    // between starts that come together, so one that finds the first start not yet
    // listening waits for it (up to waitMs) instead of listening beside it. Alone:
    // no channel to be had, or the holder never answered.
    Claim claim(const QString &name, const QString &message, int waitMs = kClaimWaitMs);

    // Server side: drops a stale server of that name and listens on it.
    bool listen(const QString &name);
    bool isListening() const;
    QString serverName() const;

    // How long a connection may take to deliver its message (tests shorten it).
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }

signals:
    // One per connection: the message as UTF-8 text, trimmed.
    void messageReceived(const QString &message);

private:
    void onNewConnection();
    void finish(QLocalSocket *socket);
    // Closes a connection once; false when it was already closed.
    bool drop(QLocalSocket *socket);

    platform::ExclusiveLock m_lock;
    QLocalServer *m_server = nullptr;
    int m_readTimeoutMs = kTimeoutMs;
};
