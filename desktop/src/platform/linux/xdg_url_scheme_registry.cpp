/*
 * Registers a URL scheme with freedesktop-style desktops and answers whether any program handles a
 * scheme. registerScheme checks its input and picks the path to start through launchPath, which
 * makes a plain-named link when the program's own path needs quoting. It then writes a desktop
 * entry only when its bytes differ, and makes that entry the default in mimeapps.list through
 * withDefaultHandler, writing the list only when its bytes change. hasHandler gathers installed
 * entries from the application folders, then checks mimeapps.list associations before the entries'
 * own MimeType lists. Every write goes through QSaveFile, so a reader sees either the old file or
 * the new one whole.
 */
#include "platform/linux/xdg_url_scheme_registry.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QList>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

namespace {

// Any C0 control character or DEL counts; such a character inside a key-file value could end its
// line early.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes beside the target and renames it into place on commit; a failed write or
    // commit leaves the existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

} // namespace

XdgUrlSchemeRegistry::XdgUrlSchemeRegistry(QString applicationsDir, QString configDir, QString linkDir)
    : m_applicationsDir(std::move(applicationsDir)), m_configDir(std::move(configDir)),
      m_linkDir(std::move(linkDir))
{
    // The link folder defaults only when the applications folder also does; a caller that passes
    // an applications folder but no link folder gets no link.
    if (m_linkDir.isEmpty() && m_applicationsDir.isEmpty())
        m_linkDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (m_applicationsDir.isEmpty()) {
        m_applicationsDir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        // The standard list is what hasHandler searches, in order, so the user's folder comes
        // ahead of the system's.
        m_applicationDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    } else {
        m_applicationDirs = {m_applicationsDir};
    }
    if (m_configDir.isEmpty()) {
        m_configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        m_configDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    } else {
        m_configDirs = {m_configDir};
    }
}

QString XdgUrlSchemeRegistry::desktopFileName(const QString &scheme)
{
    // E.g. the scheme "x" gives "x-url-handler.desktop"; the same name is used for the entry file
    // and in mimeapps.list.
    return scheme + QStringLiteral("-url-handler.desktop");
}

bool XdgUrlSchemeRegistry::isPlainPath(const QString &path)
{
    // The characters an Exec argument must be quoted for, and the field-code sign.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#`()%");
    for (const QChar c : path) {
        if (reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // An empty path is never plain, so it always takes the quoted form.
    return !path.isEmpty();
}

QString XdgUrlSchemeRegistry::execLine(const QString &executablePath)
{
    // Quoted only where it must be: some openers take the line's first word as it
    // stands, quotes and all.
    if (isPlainPath(executablePath))
        return executablePath + QStringLiteral(" %u");
    // Inside the quotes these four are escaped by a backslash; the file's own
    // string escaping then doubles every backslash, and % is a field code.
    QString quoted;
    // E.g. "/opt/a b/run" has no character to escape and becomes "/opt/a b/run" inside quotes,
    // followed by %u.
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A literal % is doubled, e.g. "50%" becomes "50%%", so it is not read as a field code.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    // E.g. /opt/a$b becomes /opt/a\$b in the loop and /opt/a\\$b here, so the value is
    // "/opt/a\\$b" %u.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QStringLiteral("\" %u");
}

namespace {

// One line of the list as it stands in the file: its text, then its own ending
// ("\n", "\r\n" or none on a last line), kept as read.
struct ListLine
{
    QByteArray text;
    QByteArray ending;
};

// A trailing newline ends the last line without adding an empty one: "a\nb\n" gives two lines,
// both ending in "\n". A "\r" on a final line that has no newline stays in its text.
QList<ListLine> splitLines(const QByteArray &bytes)
{
    QList<ListLine> lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', at);
        const qsizetype end = newline < 0 ? bytes.size() : newline;
        ListLine line {bytes.mid(at, end - at), newline < 0 ? QByteArray() : QByteArrayLiteral("\n")};
        if (newline >= 0 && line.text.endsWith('\r')) {
            line.text.chop(1);
            line.ending = QByteArrayLiteral("\r\n");
        }
        lines.append(line);
        at = end + 1;
    }
    return lines;
}

} // namespace

// Works on the list of lines and joins them back, so every line it does not touch keeps its exact
// bytes and ending.
QByteArray XdgUrlSchemeRegistry::withDefaultHandler(const QByteArray &mimeapps, const QString &mimeType,
                                                    const QString &desktopFile)
{
    const QByteArray group = QByteArrayLiteral("[Default Applications]");
    const QByteArray key = mimeType.toUtf8();
    const QByteArray entry = key + '=' + desktopFile.toUtf8();
    QList<ListLine> lines = splitLines(mimeapps);
    // New lines end as the file's first line does.
    const QByteArray ending = !lines.isEmpty() && lines.first().ending == "\r\n" ? QByteArrayLiteral("\r\n")
                                                                               : QByteArrayLiteral("\n");
    auto join = [&] {
        QByteArray out;
        for (const ListLine &line : std::as_const(lines))
            out += line.text + line.ending;
        return out;
    };

    int groupStart = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].text.trimmed() == group) {
            groupStart = i;
            break;
        }
    }
    // Without the group, the last line gets an ending if it lacks one, a blank line separates the
    // new group from any non-blank text, and the group and entry are appended. E.g. "a=b" with no
    // newline becomes "a=b\n\n[Default Applications]\n" followed by the entry and "\n".
    if (groupStart < 0) {
        if (!lines.isEmpty() && lines.last().ending.isEmpty())
            lines.last().ending = ending;
        if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
            lines.append({QByteArray(), ending});
        lines.append({group, ending});
        lines.append({entry, ending});
        return join();
    }

    // The group runs to the next line that starts with '[' once trimmed, or to the end of the
    // file.
    int groupEnd = lines.size();
    for (int i = groupStart + 1; i < lines.size(); ++i) {
        if (lines[i].text.trimmed().startsWith('[')) {
            groupEnd = i;
            break;
        }
    }
    // Only this scheme's line is ours; a second one for it would override ours, so it goes.
    bool replaced = false;
    // The walk goes backwards, so removing a line never shifts one still to be visited. The last
    // matching line in the group is the one rewritten, and earlier duplicates are removed.
    for (int i = groupEnd - 1; i > groupStart; --i) {
        const QByteArray &text = lines[i].text;
        const qsizetype equals = text.indexOf('=');
        // Keys are compared trimmed and byte for byte, so a line that differs only in case is left
        // as it is; comment lines and lines without '=' are skipped.
        if (text.trimmed().startsWith('#') || equals < 0 || text.left(equals).trimmed() != key)
            continue;
        if (replaced) {
            lines.removeAt(i);
            --groupEnd;
        } else {
            lines[i].text = entry;
            replaced = true;
        }
    }
    if (!replaced) {
        // After the group's last non-blank line, so a blank separator stays last.
        int at = groupEnd;
        // E.g. a group of the header, "a=x" and a blank line: at starts past the blank and steps
        // back to it, so the entry goes right after "a=x". With only the header, at stops just
        // after it, so at - 1 always indexes a line of the group.
        while (at > groupStart + 1 && lines[at - 1].text.trimmed().isEmpty())
            --at;
        // The line before may be a final line with no ending; it gets one so the entry starts on a
        // line of its own.
        if (lines[at - 1].ending.isEmpty())
            lines[at - 1].ending = ending;
        lines.insert(at, {entry, ending});
    }
    return join();
}

namespace {

// The keys of one group of an XDG key file ("[Desktop Entry]", "[Default Applications]").
QHash<QByteArray, QByteArray> groupOf(const QString &path, const QByteArray &group)
{
    // A missing or unreadable file gives an empty map.
    QHash<QByteArray, QByteArray> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const ListLine &line : splitLines(file.readAll())) {
        const QByteArray text = line.text.trimmed();
        // Any header switches the state, so lines before the first header, and lines in other
        // groups, are ignored.
        if (text.startsWith('[')) {
            inGroup = text == group;
            continue;
        }
        const qsizetype equals = text.indexOf('=');
        // equals > 0 leaves out lines that begin with '='. A key that appears twice keeps its
        // later value, since insert replaces it.
        if (inGroup && equals > 0 && !text.startsWith('#'))
            keys.insert(text.left(equals).trimmed(), text.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

bool XdgUrlSchemeRegistry::hasHandler(const QString &scheme) const
{
    if (scheme.isEmpty() || hasControlCharacter(scheme))
        return false;
    // The scheme is lower-cased for the look-up, e.g. "Steam" asks about x-scheme-handler/steam.
    const QByteArray mimeType = QByteArrayLiteral("x-scheme-handler/") + scheme.toLower().toUtf8();

    // Installed entries by desktop-file id (a sub-folder's name joined with "-");
    // the first folder's entry hides the same id further down.
    QHash<QByteArray, QHash<QByteArray, QByteArray>> entries;
    for (const QString &folder : m_applicationDirs) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // E.g. a file kde/foo.desktop under one of the folders has the id kde-foo.desktop.
            const QByteArray id = root.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-')).toUtf8();
            if (!entries.contains(id))
                entries.insert(id, groupOf(path, QByteArrayLiteral("[Desktop Entry]")));
        }
    }
    const auto installed = [&](const QByteArray &id) {
        const auto entry = entries.constFind(id);
        // An entry marked Hidden=true counts as not installed.
        return entry != entries.constEnd() && entry->value("Hidden") != "true";
    };

    // The user's or the system's choice, as long as the program it names is there.
    for (const QString &folder : m_configDirs + m_applicationDirs) {
        const QString list = folder + QStringLiteral("/mimeapps.list");
        for (const QByteArray &group : {QByteArrayLiteral("[Default Applications]"),
                                        QByteArrayLiteral("[Added Associations]")}) {
            // A value may name several ids separated by ';'; the empty id after a trailing ';' is
            // skipped.
            for (const QByteArray &id : groupOf(list, group).value(mimeType).split(';')) {
                if (!id.isEmpty() && installed(id))
                    return true;
            }
        }
    }
    // Last resort: any installed entry whose MimeType list names the scheme. Hash order does not
    // matter here, since any match answers yes.
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        if (installed(entry.key()) && entry->value("MimeType").split(';').contains(mimeType))
            return true;
    }
    return false;
}

QString XdgUrlSchemeRegistry::launchPath(const Registration &registration) const
{
    // A plain path, or no link folder, means the program is started directly.
    if (isPlainPath(registration.executablePath) || m_linkDir.isEmpty())
        return registration.executablePath;
    const QString link = m_linkDir + QLatin1Char('/') + registration.scheme + QStringLiteral("-url-handler");
    // The link's own path must be plain as well, otherwise it would need quoting too and gain
    // nothing.
    if (!isPlainPath(link))
        return registration.executablePath;
    const QFileInfo standing(link);
    // A link that already points at the program is used as it stands, with nothing written.
    if (standing.isSymLink() && standing.symLinkTarget() == registration.executablePath)
        return link;
    // Made beside it and renamed over it, so a start never finds the link missing.
    const QString fresh = link + QStringLiteral(".new");
    // A .new left by an earlier failed attempt would make the link call fail, so it is removed
    // first.
    QFile::remove(fresh);
    if (!QDir().mkpath(m_linkDir) || !QFile::link(registration.executablePath, fresh)
        || std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(fresh);
        return registration.executablePath;
    }
    return link;
}

bool XdgUrlSchemeRegistry::registerScheme(const Registration &registration)
{
    // A control character in any field could break a value out of its line in the entry, so such a
    // registration is refused, as is an empty scheme or program path.
    if (registration.scheme.isEmpty() || hasControlCharacter(registration.scheme)
        || hasControlCharacter(registration.description)
        || hasControlCharacter(registration.executablePath)
        || registration.executablePath.isEmpty())
        return false;
    const QString mimeType = QStringLiteral("x-scheme-handler/") + registration.scheme;
    const QString fileName = desktopFileName(registration.scheme);
    // This may create or replace the link before the entry is written.
    const QString program = launchPath(registration);

    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Name=Corvana\n");
    entry += QStringLiteral("Comment=") + registration.description + QLatin1Char('\n');
    entry += QStringLiteral("Exec=") + execLine(program) + QLatin1Char('\n');
    entry += QStringLiteral("Terminal=false\n");
    entry += QStringLiteral("NoDisplay=true\n");
    entry += QStringLiteral("MimeType=") + mimeType + QStringLiteral(";\n");

    const QString entryPath = m_applicationsDir + QLatin1Char('/') + fileName;
    QFile standing(entryPath);
    // Comparing the whole file skips the write, and the change to the file's time, when nothing
    // differs.
    const bool same = standing.open(QIODevice::ReadOnly) && standing.readAll() == entry.toUtf8();
    standing.close();
    if (!same && (!QDir().mkpath(m_applicationsDir) || !writeWhole(entryPath, entry.toUtf8())))
        return false;

    const QString listPath = m_configDir + QStringLiteral("/mimeapps.list");
    QByteArray current;
    QFile existing(listPath);
    // A missing list counts as empty; a list that exists but cannot be read stops the registration
    // here.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false; // never replace a list we could not read
        current = existing.readAll();
        existing.close();
    }
    // The list is other programs' too: read and written as bytes, rewritten only
    // when our line changes.
    const QByteArray updated = withDefaultHandler(current, mimeType, fileName);
    if (updated == current)
        return true;
    return QDir().mkpath(m_configDir) && writeWhole(listPath, updated);
}
