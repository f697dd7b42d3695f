/*
 * Small file, hashing and request-log helpers for the updater tests. Release file routes
 * hex-encode the UTF-8 relative path, so updateFileRoute() and downloadedPaths() undo each other:
 * "a/b" becomes /api/update/file/612f62 and back.
 */
#include "support/update_test_helpers.h"

#include "support/log_file_text.h"
#include "support/test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a path like sub/dir/b.bin can be written into an empty
    // folder.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // Also false when fewer bytes were written than given.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readTestFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha256Of(const QByteArray &bytes)
{
    // Lower-case hex, 64 characters, the form the tests compare against manifest and cache hashes.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString updateLogText() { return logFileText(); }

QStringList downloadedPaths(const QJsonArray &requests)
{
    const QString prefix = QStringLiteral("/api/update/file/");
    QStringList paths;
    for (const QJsonValue &entry : requests) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        if (path.startsWith(prefix))
            paths.append(QString::fromUtf8(QByteArray::fromHex(path.mid(prefix.size()).toLatin1())));
    }
    return paths;
}

QString updateFileRoute(const QString &relativePath)
{
    return QStringLiteral("/api/update/file/") + QString::fromLatin1(relativePath.toUtf8().toHex());
}

qint64 updateFileBytesSent(TestService &service, const QString &relativePath)
{
    // /test/sent reports a byte count per route under "bytes". A route never served has no key and
    // reads as 0.
    return service.call("GET", QStringLiteral("/test/sent"))
        .value(QStringLiteral("bytes"))
        .toObject()
        .value(updateFileRoute(relativePath))
        .toInteger();
}
