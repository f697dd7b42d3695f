/*
 * Puts the program's icon in the notification area with a two-entry menu, turning menu picks and
 * clicks on the icon into showRequested or quitRequested for the caller to act on; show makes it
 * visible.
 */
#include "shell/tray_icon.h"

#include "shell/logger.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>

namespace {

// How long a balloon stays up, in milliseconds.
constexpr int kBalloonMs = 5000;

QIcon trayImage()
{
    const QString path = QStringLiteral(":/icons/logo.ico");
    // A build without the .ico resource still gets a visible icon: the window's.
    if (QFile::exists(path))
        return QIcon(path);
    return QGuiApplication::windowIcon();
}

} // namespace

// The action references bind to actions owned by m_menu, which is already constructed because it
// is declared before them.
TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent),
      m_icon(this),
      m_showAction(*m_menu.addAction(QStringLiteral("Show Corvana"))),
      m_quitAction(*m_menu.addAction(QStringLiteral("Quit")))
{
    m_icon.setIcon(trayImage());
    m_icon.setToolTip(QStringLiteral("Corvana"));
    m_icon.setContextMenu(&m_menu);
    connect(&m_showAction, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(&m_quitAction, &QAction::triggered, this, &TrayIcon::quitRequested);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    m_icon.show();
    if (!available())
        Logger::instance().log(Logger::Info, QStringLiteral("tray"),
                               QStringLiteral("no system tray: closing the window quits the program"));
}

bool TrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::showTrayMessage(const QString &title, const QString &message)
{
    m_icon.showMessage(title, message, QSystemTrayIcon::Information, kBalloonMs);
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a single or double click brings the window back; other activation reasons emit nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit showRequested();
}
