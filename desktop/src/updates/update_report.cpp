#include "updates/update_report.h"

#include <QNetworkReply>

#include <cerrno>
#include <cstring>

namespace updateReport {

void log(Logger::Level level, const QString &message)
{
    Logger::instance().log(level, QStringLiteral("updater"), message);
}

void dropReply(QPointer<QNetworkReply> &reply, QObject *receiver)
{
    if (!reply)
        return;
    QNetworkReply *gone = reply;
    reply = nullptr;
    QObject::disconnect(gone, nullptr, receiver, nullptr);
    gone->abort();
    gone->deleteLater();
}

WriteTrouble WriteTrouble::now()
{
    const int error = errno;
    // A call that failed without a reason of the system's (a short write) is still a failure.
    if (error == 0)
        return {QStringLiteral("short write"), false};
    return {QString::fromLocal8Bit(std::strerror(error)), error == ENOSPC || error == EDQUOT};
}

} // namespace updateReport
