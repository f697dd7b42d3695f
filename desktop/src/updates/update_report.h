#pragma once

#include "shell/logger.h"

#include <QPointer>
#include <QString>

class QNetworkReply;
class QObject;

// How the updater reports: its lines in the log, replies it no longer wants,
// and the system's word on a write that failed.
namespace updateReport {

void log(Logger::Level level, const QString &message);

// Ends a reply that must no longer drive anything of `receiver`, and forgets it.
void dropReply(QPointer<QNetworkReply> &reply, QObject *receiver);

// A write the system refused, read from errno right after the failing call.
struct WriteTrouble
{
    QString reason; // strerror's words
    bool full = false; // no space (or no quota) left where it wrote
    static WriteTrouble now();
};

} // namespace updateReport
