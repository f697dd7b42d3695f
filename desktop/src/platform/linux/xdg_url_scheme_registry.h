#pragma once

#include "platform/url_scheme_registry.h"

#include <QStringList>

// A desktop entry for x-scheme-handler/<scheme> in the user's applications
// folder, made the scheme's default handler in the user's mimeapps.list.
class XdgUrlSchemeRegistry : public UrlSchemeRegistry
{
public:
    // Empty folders mean the user's own (XDG data and config homes, the program's
    // data folder for the link), and the handler look-up then searches the system's
    // folders after them; given folders (tests) are the only ones searched, and
    // without a link folder no link is made.
    explicit XdgUrlSchemeRegistry(QString applicationsDir = {}, QString configDir = {}, QString linkDir = {});

    bool registerScheme(const Registration &registration) override;
    // A default or added association in a mimeapps.list naming an installed
    // entry, or an installed entry declaring x-scheme-handler/<scheme>: what
    // xdg-open looks for.
    bool hasHandler(const QString &scheme) const override;

    static QString desktopFileName(const QString &scheme);
    // Whether a path stands in an Exec line as it is: no blank, no reserved character, no %.
    static bool isPlainPath(const QString &path);
    // The Exec value: the program path, quoted only where it must be, then the link as %u.
    static QString execLine(const QString &executablePath);
    // mimeapps.list with the scheme's default set; every other byte kept as it was.
    static QByteArray withDefaultHandler(const QByteArray &mimeapps, const QString &mimeType,
                                         const QString &desktopFile);

    QString applicationsDir() const { return m_applicationsDir; }
    QString configDir() const { return m_configDir; }

private:
    // The path the entry starts: the program's own, or the link to it when its own is not plain.
    QString launchPath(const Registration &registration) const;

    QString m_applicationsDir;
    QString m_configDir;
    // Where a plain-named link to a program whose own path is not plain is made: the
    // openers that take the Exec line's first word as it stands reach the program through it.
    QString m_linkDir;
    QStringList m_applicationDirs; // searched, first wins
    QStringList m_configDirs;
};
