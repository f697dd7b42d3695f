/*
 * Ends the program exactly once. request runs the leave callback, then emits quitNow when the
 * posted leave finishes or when kLeaveWaitMs runs out, whichever comes first; when there is no
 * reply it emits at once.
 */
#include "shell/orderly_quit.h"

#include "shell/logger.h"

#include <QNetworkReply>

#include <utility>

OrderlyQuit::OrderlyQuit(std::function<QNetworkReply *()> leave, QObject *parent)
    : QObject(parent)
    , m_leave(std::move(leave))
{
    m_bound.setSingleShot(true);
    m_bound.setInterval(kLeaveWaitMs);
    // When the timer fires the program ends anyway, so an unanswered leave delays quitting by at
    // most kLeaveWaitMs.
    connect(&m_bound, &QTimer::timeout, this, [this] {
        Logger::instance().log(Logger::Warn, QStringLiteral("app"),
                               QStringLiteral("quit: the room's leave was not answered in time"));
        finish();
    });
}

void OrderlyQuit::request()
{
    if (std::exchange(m_requested, true))
        return;
    QNetworkReply *leave = m_leave ? m_leave() : nullptr;
    if (!leave) {
        finish();
        return;
    }
    Logger::instance().log(Logger::Info, QStringLiteral("app"), QStringLiteral("quit: leaving the room first"));
    connect(leave, &QNetworkReply::finished, this, &OrderlyQuit::finish);
    m_bound.start();
}

void OrderlyQuit::finish()
{
    // Both the reply and the timer lead here, and the flag limits quitNow to a single emission.
    if (std::exchange(m_finished, true))
        return;
    m_bound.stop();
    emit quitNow();
}
