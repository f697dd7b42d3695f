#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

// The program's place in the notification area: it keeps running there when
// its window is closed, and brings the window back or quits from its menu.
// Exposed to QML as `tray`.
class TrayIcon : public QObject
{
    Q_OBJECT
    // Whether the desktop shows tray icons at all; where it does not, closing the
    // window quits. Asked afresh at each read (a tray host may come or go while the
    // program runs), so the window reads it when it closes rather than binding to it.
    Q_PROPERTY(bool available READ available)

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Makes the icon visible; main calls it once right after construction.
    void show();

    bool available() const;

    Q_INVOKABLE void showTrayMessage(const QString &title, const QString &message);

signals:
    void showRequested();
    void quitRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    // Declared in this order so the menu goes before the icon that shows it.
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction &m_showAction;
    QAction &m_quitAction;
};
