/*
 * Launches the tunnel client as a child process and reads its merged output as newline-delimited
 * JSON events, turning each into a status string ("connecting", "handshake:<step>", "ready",
 * "reconnecting:<secs>", "error", "disconnected") and into the signals the session listens to.
 * start resets the per-run state and blocks until the launch is confirmed or refused. stop sends a
 * break to the child's process group and kills the child if it is still alive after a grace
 * period. onReadyRead feeds a line buffer that drainLines splits, and onProcessFinished flushes
 * the rest before deciding between a requested stop, a crash, an early exit and a plain end. A
 * transient error is kept as code and message so that lastError can be rendered again when the
 * language changes; it is cleared on ready, on stop and on exit.
 */
#include "session/vpn_process.h"

#include "session/session_texts.h"
#include "shell/logger.h"
#include "platform/child_process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {

// kStartWaitMs bounds the blocking waitForStarted in start, and kStopGraceMs is how long stop
// waits after the break before it kills the client.
constexpr int kStartWaitMs = 5000;
constexpr int kStopGraceMs = 5000;
// Event lines are short; a longer run without a line feed is not one, and
// keeping it would let a flooding client grow memory without bound.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
// At destruction the client gets this long to undo its host configuration before it is killed.
constexpr int kDestroyGraceMs = 3000;

// Wraps the logger singleton so callers can pass the category as a plain C string.
void logLine(Logger::Level level, const char *category, const QString &message)
{
    Logger::instance().log(level, QString::fromLatin1(category), message);
}

// Gives the member only when it is a JSON string; a number, a null or a missing key all give an
// empty string, so {"ip": 5} reads as "".
QString textField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

// Only standard output is connected, because start merges stderr into it.
VpnProcess::VpnProcess(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &VpnProcess::onReadyRead);
    connect(&m_process, &QProcess::finished, this, &VpnProcess::onProcessFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &VpnProcess::onProcessError);
}

// A running client gets the same break that stop sends. The process object is then cut off from
// this object's slots, and the destructor blocks up to kDestroyGraceMs waiting for the client to
// exit.
VpnProcess::~VpnProcess()
{
    m_destroying = true;
    if (m_running) {
        m_stopping = true;
        setStatus(QStringLiteral("disconnecting"));
        sendBreak();
    }
    // Nothing the process object does from here on may reach our handlers.
    m_process.disconnect(this);
    // The wait comes after the disconnect, so a finished signal raised during it reaches no
    // handler of an object that is being destroyed.
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(kDestroyGraceMs);
}

// These codes end the attempt: handleEventLine sets the status to "error" and emits vpnError. Any
// other error code only becomes the retry reason while the client keeps reconnecting.
const QStringList &VpnProcess::fatalErrorCodes()
{
    static const QStringList codes = {"bad_credentials", "account_disabled", "config_error",
                                      "mode_mismatch", "unsupported_mode"};
    return codes;
}

QStringList VpnProcess::buildArguments(const QString &server, const QString &user,
                                       const QString &password, const QString &node)
{
    // Joined with "=", so a password that begins with "-" is not taken for an option.
    return {"--server", server, "--user", user, "--pass=" + password, "--node", node,
            "--mode", "l2", "--reconnect", "--insecure-skip-server-auth"};
}

// Uses the folder set by setProgramDirectory, or the application's own folder when none is set;
// the result is empty when neither candidate file exists there.
QString VpnProcess::executablePath() const
{
    return clientProgramIn(m_programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_programDir);
}

// The ".exe" name is tried before the bare name, and the first path that exists is returned.
QString VpnProcess::clientProgramIn(const QString &dir)
{
    for (const char *name : {"/ostrel-client.exe", "/ostrel-client"}) {
        const QString path = dir + QLatin1String(name);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// A start while a client runs is ignored; the running client has to exit through onProcessFinished
// before another one can launch.
void VpnProcess::start(const QString &server, const QString &user, const QString &password,
                       const QString &node)
{
    if (m_running)
        return;
    const QString program = executablePath();
    // A missing program is reported as "not_found" and leaves both the status and m_running
    // untouched.
    if (program.isEmpty()) {
        reportFailure(QStringLiteral("not_found"), QStringLiteral("VPN client not found"));
        return;
    }
    // Every per-run flag and buffer is reset before the launch, so a half line, a stale reason or
    // an earlier "ready" from a previous client cannot leak into this run.
    m_stopping = false;
    m_gotReady = false;
    m_launchFailed = false;
    m_vpnIp.clear();
    clearRetryReason();
    m_lineBuffer.clear();
    m_skippingLongLine = false;
    setStatus(QStringLiteral("connecting"));
    // The logged command line leaves out the user and the password.
    logLine(Logger::Info, "vpn-proc",
            QStringLiteral("launching: %1 --server %2 --node %3").arg(program, server, node));

    // Merging puts the client's stderr into the stream that onReadyRead reads, so those lines also
    // pass through handleEventLine; lines that are not JSON objects are only logged.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    platform::prepareTunnelChild(m_process);
    m_process.start(program, buildArguments(server, user, password, node), QIODevice::ReadWrite);

    // This blocks the event loop for up to kStartWaitMs. m_running is set only after a confirmed
    // start, and onProcessFinished relies on that flag to tell a real run from a launch that
    // failed.
    if (m_process.waitForStarted(kStartWaitMs)) {
        m_running = true;
        emit runningChanged();
        emit vpnConnecting();
        return;
    }
    // A refused launch usually reports itself through errorOccurred first; report it once.
    if (!m_launchFailed) {
        // onProcessError sets the same flag, so whichever of the two paths runs first reports
        // "start_failed" and the other one stays silent.
        m_launchFailed = true;
        setStatus(QStringLiteral("error"));
        reportFailure(QStringLiteral("start_failed"), QStringLiteral("Failed to start VPN client"));
    }
}

// Does nothing when no client runs. m_stopping tells onProcessFinished that the exit was asked
// for, so it reports vpnDisconnected("user") and not a crash.
void VpnProcess::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    setStatus(QStringLiteral("disconnecting"));
    clearRetryReason();
    sendBreak();
    QPointer<VpnProcess> self(this);
    // Precise: a coarse timer may fire up to 5% early and kill a client still cleaning up.
    QTimer::singleShot(kStopGraceMs, Qt::PreciseTimer, this, [self] {
        // The kill happens only while this stop is still pending and the process is alive. A
        // client that exits in time, or a later start that clears m_stopping, cancels it.
        if (!self || !self->m_stopping || self->m_process.state() == QProcess::NotRunning)
            return;
        logLine(Logger::Warn, "vpn-proc", QStringLiteral("graceful shutdown timed out — killing"));
        self->m_process.kill();
    });
}

void VpnProcess::sendBreak()
{
    // The break goes to the child's process group, not only to the child, so the client gets the
    // chance to undo its configuration before it exits.
    platform::sendBreakToGroup(m_process.processId());
}

QString VpnProcess::localizedError(const QString &code, const QString &message) const
{
    return tunnelErrorText(code, message, m_lang);
}

void VpnProcess::setStatus(const QString &status)
{
    // Emits only on a real change, so a run of identical "connecting" events raises statusChanged
    // once.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void VpnProcess::setLastError(const QString &text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

// The language is stored first so that retryReasonText renders the kept code and message in the
// new one. With no reason kept, lastError is already empty and stays that way.
void VpnProcess::setLang(const QString &lang)
{
    m_lang = lang;
    if (m_hasReason)
        setLastError(retryReasonText());
}

// Keeps the client's code and raw message rather than the rendered text, so that a later setLang
// can render it again.
void VpnProcess::setRetryReason(const QString &code, const QString &message)
{
    m_reasonCode = code;
    m_reasonMessage = message;
    m_hasReason = true;
    setLastError(retryReasonText());
}

void VpnProcess::clearRetryReason()
{
    m_reasonCode.clear();
    m_reasonMessage.clear();
    m_hasReason = false;
    setLastError(QString());
}

QString VpnProcess::retryReasonText() const
{
    return localizedError(m_reasonCode, m_reasonMessage);
}

// Listeners receive the code unchanged; only the message is localized, with the English text given
// here as its fallback.
void VpnProcess::reportFailure(const QString &code, const QString &english)
{
    emit vpnError(code, localizedError(code, english));
}

void VpnProcess::onReadyRead()
{
    // A read may hold part of a line or several lines; any unfinished tail stays in the buffer
    // until a later read completes it.
    m_lineBuffer.append(m_process.readAllStandardOutput());
    drainLines();
}

void VpnProcess::drainLines()
{
    qsizetype newline;
    while ((newline = m_lineBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_lineBuffer.left(newline).trimmed();
        m_lineBuffer.remove(0, newline + 1);
        // The exchange clears the flag while testing it, so only the first line feed after an
        // overflow ends the skip. Example: 70 KiB with no line feed clears the buffer and sets the
        // flag; a next chunk "...tail\n{"event":"ready"}\n" then drops the tail and still handles
        // the ready line.
        if (std::exchange(m_skippingLongLine, false))
            continue; // the tail of an over-long line
        if (!line.isEmpty())
            handleEventLine(line);
    }
    // The check runs after the loop, so it measures only the unfinished tail; a large chunk made
    // of many short lines never trips it.
    if (m_lineBuffer.size() > kMaxLineBytes) {
        // The warning is logged once for each over-long line, however many reads that line spans.
        if (!m_skippingLongLine)
            logLine(Logger::Warn, "vpn-proc",
                    QStringLiteral("output line longer than %1 bytes skipped").arg(kMaxLineBytes));
        m_lineBuffer.clear();
        m_skippingLongLine = true;
    }
}

void VpnProcess::handleEventLine(const QByteArray &line)
{
    // Every line is logged before parsing. A line that is not a JSON object, or an event not named
    // below, changes nothing.
    logLine(Logger::Debug, "vpn-stdout", QString::fromUtf8(line));
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return;
    const QJsonObject object = doc.object();
    const QString event = textField(object, "event");

    if (event == QLatin1String("connecting")) {
        setStatus(QStringLiteral("connecting"));
    } else if (event == QLatin1String("handshake")) {
        // The step is appended to the status: {"event":"handshake","step":"auth"} becomes
        // "handshake:auth".
        setStatus(QStringLiteral("handshake:") + textField(object, "step"));
    } else if (event == QLatin1String("connected")) {
        // The address is stored and announced before the status turns "connected", so a listener
        // reacting to the status change already sees the new address.
        m_vpnIp = textField(object, "ip");
        emit vpnInfoChanged();
        setStatus(QStringLiteral("connected"));
    } else if (event == QLatin1String("adapter") || event == QLatin1String("configured")) {
        setStatus(QStringLiteral("configuring"));
    } else if (event == QLatin1String("ready")) {
        // Only this event sets m_gotReady; onProcessFinished uses it to tell an exit after a
        // working tunnel from an exit before one existed.
        m_gotReady = true;
        clearRetryReason();
        setStatus(QStringLiteral("ready"));
        emit vpnReady(m_vpnIp);
    } else if (event == QLatin1String("bridge_info")) {
        logLine(Logger::Info, "vpn-bridge",
                QStringLiteral("ip=%1 cgnat_ip=%2 instance=%3 node=%4 status=%5")
                    .arg(textField(object, "ip"), textField(object, "cgnat_ip"),
                         textField(object, "instance_id"), textField(object, "node_id"),
                         textField(object, "status")));
    } else if (event == QLatin1String("reconnecting")) {
        bool ok = false;
        // The backoff is read from a string field: "5" gives "reconnecting:5", while a missing or
        // non-numeric value gives 0.
        int backoff = textField(object, "backoff").toInt(&ok, 10);
        if (!ok)
            backoff = 0;
        setStatus(QStringLiteral("reconnecting:") + QString::number(backoff));
        emit vpnReconnecting(backoff);
    } else if (event == QLatin1String("error")) {
        const QString code = textField(object, "code");
        const QString message = textField(object, "message");
        const QString text = localizedError(code, message);
        // The player reads the message alone; the client's detail (the server's code, the
        // adapter, the system's error) is for whoever reads the log.
        const QString detail = textField(object, "detail");
        const QString detailNote = detail.isEmpty() ? QString() : QStringLiteral(" detail=") + detail;
        // On the fatal path the log line is written only when there is a detail. On the transient
        // path the code and raw message become the retry reason, shown in lastError until ready,
        // stop or exit.
        if (fatalErrorCodes().contains(code)) {
            if (!detail.isEmpty())
                logLine(Logger::Warn, "vpn-proc", QStringLiteral("fatal error: code=%1").arg(code) + detailNote);
            setStatus(QStringLiteral("error"));
            emit vpnError(code, text);
        } else {
            logLine(Logger::Warn, "vpn-proc",
                    QStringLiteral("transient error: code=%1 msg=%2").arg(code, text) + detailNote);
            setRetryReason(code, message);
        }
    } else if (event == QLatin1String("kicked")) {
        // A kick is shown as an immediate reconnect and emits no signal of its own.
        setStatus(QStringLiteral("reconnecting:0"));
    } else if (event == QLatin1String("disconnected")) {
        const QString reason = textField(object, "reason");
        // Only "user" and "server" end the session for listeners; any other reason, or none, is
        // shown as the client retrying at once.
        if (reason == QLatin1String("user") || reason == QLatin1String("server")) {
            setStatus(QStringLiteral("disconnected"));
            emit vpnDisconnected(reason);
        } else {
            setStatus(QStringLiteral("reconnecting:0"));
        }
    }
}

void VpnProcess::onProcessFinished(int exitCode, QProcess::ExitStatus)
{
    // Output not yet read, and a last line without a line feed, are handled first, so an event
    // printed just before the exit has set the status before the exit is judged.
    const QByteArray rest = m_process.readAllStandardOutput();
    if (!rest.isEmpty()) {
        m_lineBuffer.append(rest);
        drainLines();
    }
    const QByteArray last = m_lineBuffer.trimmed();
    m_lineBuffer.clear();
    // The final fragment is handled only when it is not the tail of an over-long line; the
    // exchange also resets the skip flag for the next run.
    if (!last.isEmpty() && !std::exchange(m_skippingLongLine, false))
        handleEventLine(last);

    logLine(Logger::Info, "vpn-proc",
            QStringLiteral("process exited: code=%1 stopping=%2 gotReady=%3")
                .arg(exitCode)
                .arg(m_stopping ? "yes" : "no", m_gotReady ? "yes" : "no"));

    const bool wasRunning = m_running;
    m_running = false;
    clearRetryReason();
    emit runningChanged();
    // A launch that was never confirmed has already been reported by start or onProcessError, so
    // only runningChanged fires.
    if (!wasRunning)
        return;

    // The cases are checked in this order: a requested stop, a non-zero exit, then a zero exit
    // with no ready. The check for "error" keeps a fatal error event from being reported twice;
    // for example, "bad_credentials" followed by exit code 1 gives no "process_crashed".
    if (m_stopping) {
        m_stopping = false;
        setStatus(QStringLiteral("disconnected"));
        emit vpnDisconnected(QStringLiteral("user"));
        return;
    }
    if (exitCode != 0) {
        if (m_status != QLatin1String("error")) {
            setStatus(QStringLiteral("error"));
            reportFailure(QStringLiteral("process_crashed"),
                          QStringLiteral("VPN process exited unexpectedly"));
        }
        return;
    }
    if (!m_gotReady && m_status != QLatin1String("error")) {
        setStatus(QStringLiteral("error"));
        reportFailure(QStringLiteral("incomplete"),
                      QStringLiteral("VPN process exited before connection was established"));
    }
}

void VpnProcess::onProcessError(QProcess::ProcessError error)
{
    // Only FailedToStart is acted on here, and only once per launch; other process errors are
    // ignored by this handler.
    if (error != QProcess::FailedToStart || m_launchFailed)
        return;
    m_launchFailed = true;
    m_running = false;
    emit runningChanged();
    setStatus(QStringLiteral("error"));
    reportFailure(QStringLiteral("start_failed"), QStringLiteral("Failed to start VPN client"));
}
