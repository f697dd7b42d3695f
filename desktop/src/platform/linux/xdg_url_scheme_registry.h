#pragma once

#include "platform/url_scheme_registry.h"

#include <QStringList>

// A desktop entry for x-scheme-handler/<scheme> in the user's applications
// folder, made the scheme's default handler in the user's mimeapps.list.
class XdgUrlSchemeRegistry : public UrlSchemeRegistry
{
public:
    // Empty folders mean the user's own (XDG data and config homes), and the
    // handler look-up then searches the system's folders after them; given
    // folders (tests) are the only ones searched.
    explicit XdgUrlSchemeRegistry(QString applicationsDir = {}, QString configDir = {});

    bool registerScheme(const Registration &registration) override;
    // A default or added association in a mimeapps.list naming an installed
    // entry, or an installed entry declaring x-scheme-handler/<scheme>: what
    // xdg-open looks for.
    bool hasHandler(const QString &scheme) const override;

    static QString desktopFileName(const QString &scheme);
    // The Exec value: the quoted program path, then the link as %u.
    static QString execLine(const QString &executablePath);
    // mimeapps.list with the scheme's default set; every other byte kept as it was.
    static QByteArray withDefaultHandler(const QByteArray &mimeapps, const QString &mimeType,
                                         const QString &desktopFile);

    QString applicationsDir() const { return m_applicationsDir; }
    QString configDir() const { return m_configDir; }

private:
    QString m_applicationsDir;
    QString m_configDir;
    QStringList m_applicationDirs; // searched, first wins
    QStringList m_configDirs;
};
