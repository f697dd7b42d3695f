/*
 * Keeps one running instance per account. claim takes an exclusive lock named after a local-socket
 * channel; the holder listens on the channel, while a later start hands its message to the holder.
 * Each incoming connection is read without blocking, its bytes gathered in a property of the
 * socket until the sender disconnects or the read timeout fires, then emitted once as
 * messageReceived. drop and finish share a done marker, so each socket is closed and reported at
 * most once.
 */
#include "shell/single_instance.h"

#include "platform/private_places.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
// Per-socket property names: the first holds the bytes received so far, the second marks a socket
// that has already been closed.
constexpr char kBufferProperty[] = "corvanaMessage";
constexpr char kDoneProperty[] = "corvanaDone";
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::channelName(const QString &key)
{
#ifdef Q_OS_UNIX
    // A bare name would be a socket in the shared /tmp, where any account can
    // listen first and take the deep links meant for this player.
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only if it passes the private-folder check; otherwise the name
    // goes into the program's own temp folder. An empty result makes claim return Alone.
    if (!runtimeDir.isEmpty() && platform::isPrivateFolder(runtimeDir))
        return QDir(runtimeDir).filePath(key);
    const QString own = platform::privateTempDir();
    // Without a folder of our own there is no channel: every start runs alone.
    return own.isEmpty() ? QString() : QDir(own).filePath(key);
#else
    // On other systems the key is used unchanged as the channel name.
    return key;
#endif
}

// Returns true once it is connected to a peer of the same account. The outcome of the write is not
// checked, so true means the message was handed to a listener, not that it was read.
bool SingleInstance::sendToRunningInstance(const QString &name, const QString &message,
                                           int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // A listener of another account is no instance of ours: it hears nothing.
    if (!platform::peerIsThisAccount(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(message.toUtf8());
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

SingleInstance::Claim SingleInstance::claim(const QString &name, const QString &message, int waitMs)
{
    if (name.isEmpty())
        return Claim::Alone;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Each pass takes the lock first and, if another start holds it, tries to hand the message
        // over, retrying every 50 ms. An instance that holds the lock but is not listening yet
        // makes the send fail, and the loop waits for its listener until waitMs runs out.
        m_lock = platform::ExclusiveLock::tryTake(name + QStringLiteral(".lock"));
        if (m_lock.held())
            return listen(name) ? Claim::Listening : Claim::Alone;
        if (sendToRunningInstance(name, message))
            return Claim::HandedOver;
        // Without a lock to take, the channel alone decides, as it did before locks.
        if (m_lock.state() == platform::ExclusiveLock::State::Unavailable)
            return listen(name) ? Claim::Listening : Claim::Alone;
        // Once the wait runs out, this start runs alone with no channel.
        if (waited.hasExpired(waitMs))
            return Claim::Alone;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen(const QString &name)
{
    // Replaces any earlier server. The socket file left under this name is removed before
    // listening, and UserAccessOption restricts the socket's access to this user.
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

QString SingleInstance::serverName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void SingleInstance::onNewConnection()
{
    // Read without blocking: a sender that stalls must not freeze the window.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setProperty(kBufferProperty, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property(kBufferProperty).toByteArray();
            buffer += socket->readAll();
            socket->setProperty(kBufferProperty, buffer);
            // An over-long message is dropped at once, and nothing is emitted for it.
            if (buffer.size() > kMaxMessageBytes)
                drop(socket);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        QPointer<QLocalSocket> guard(socket);
        // A sender that stays connected longer than m_readTimeoutMs is finished with whatever it
        // has sent so far; the guard covers a socket that drop has already deleted.
        QTimer::singleShot(m_readTimeoutMs, this, [this, guard] {
            if (guard)
                finish(guard);
        });
        // Bytes that arrived before the connections were made raise no readyRead on their own;
        // emitting it by hand moves them into the buffer.
        if (socket->bytesAvailable() > 0)
            emit socket->readyRead();
        // A sender that has already left is finished here, because its disconnected signal may
        // have fired before it was connected.
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish(socket);
    }
}

bool SingleInstance::drop(QLocalSocket *socket)
{
    if (socket->property(kDoneProperty).toBool())
        return false;
    socket->setProperty(kDoneProperty, true);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    return true;
}

void SingleInstance::finish(QLocalSocket *socket)
{
    if (socket->property(kDoneProperty).toBool())
        return;
    QByteArray buffer = socket->property(kBufferProperty).toByteArray();
    if (socket->bytesAvailable() > 0)
        buffer += socket->read(kMaxMessageBytes + 1 - buffer.size());
    // drop marks the socket done before anything is emitted, so a socket whose disconnect and
    // timeout both arrive reports once.
    if (!drop(socket) || buffer.isEmpty() || buffer.size() > kMaxMessageBytes)
        return;
    emit messageReceived(QString::fromUtf8(buffer).trimmed());
}
