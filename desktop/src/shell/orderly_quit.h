#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QNetworkReply;

// The one way the program ends on request: the tray's Quit, the window's
// close where there is no tray, a quit signal. From a room the leave goes
// to the service first and its answer is awaited a short while, so the room
// does not go on counting a player who has gone.
class OrderlyQuit : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLeaveWaitMs = 2000;

    // `leave` leaves the room at once and hands back the posted leave, or
    // null when there is nothing to wait for.
    explicit OrderlyQuit(std::function<QNetworkReply *()> leave, QObject *parent = nullptr);

    // Only the first request counts; later ones wait for the same end.
    void request();

signals:
    // Time to end the event loop; emitted once.
    void quitNow();

private:
    void finish();

    std::function<QNetworkReply *()> m_leave;
    QTimer m_bound;
    bool m_requested = false;
    bool m_finished = false;
};
