/*
 * Keeps the accounts, token digests, rooms and next room number of a ServiceState in an SQLite
 * database through Qt's SQL module. open first checks that the file and its folders belong to this
 * user alone. It then either loads an existing database over the state, or creates the tables and
 * writes the state's starting contents in that same transaction. keep later writes only what the
 * state's changed sets mark: an entry still present is inserted or replaced, and a missing one is
 * deleted. The marks clear only after everything is written, and each open gets its own named
 * connection, which close removes.
 */
#include "service_store.h"

#include "service_state.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tables open creates in a new database. keep binds its INSERT OR REPLACE values in these
// column orders, so a new column also needs a place in those value lists and in load's SELECTs.
const char *const kSchema[] = {
    "CREATE TABLE accounts (key TEXT PRIMARY KEY, username TEXT, email TEXT,"
    " salt TEXT, password_key TEXT, rounds INTEGER, vip INTEGER,"
    " avatar_image_id INTEGER, avatar_url TEXT, avatar_rotated_at TEXT,"
    " username_changed_at TEXT, last_avatar_change TEXT)",
    // Only a digest of each token: a copy of the file signs no one in.
    "CREATE TABLE tokens (digest TEXT PRIMARY KEY, kind TEXT, user_key TEXT)",
    "CREATE TABLE rooms (id TEXT PRIMARY KEY, position INTEGER, name TEXT,"
    " game_id INTEGER, capacity INTEGER, is_private INTEGER, owner TEXT,"
    " guests INTEGER)",
    "CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER)",
};

// Joins a path and a reason into the message that open hands back in `error`.
QString why(const QString &path, const char *what)
{
    return path + QStringLiteral(": ") + QString::fromUtf8(what);
}

// Only this user may reach the file: a link, another user's entry or one open to others is
// refused rather than used or changed.
bool privateEntry(const QString &path, const struct stat &info, bool folder, QString *error)
{
    // The checks run in order, so only the first rule broken is reported. For a folder, info comes
    // from lstat, so a link is reported as a link instead of being followed.
    if (S_ISLNK(info.st_mode))
        *error = why(path, "is a link; give a path of your own instead");
    else if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        *error = why(path, folder ? "is not a folder" : "is not a plain file");
    else if (info.st_uid != geteuid())
        *error = why(path, "belongs to another user (run as that user, or give a path of your own)");
    else if ((info.st_mode & 077) != 0)
        *error = why(path, folder ? "is open to other users; chmod 700 it" : "is open to other users; chmod 600 it");
    else
        return true;
    return false;
}

bool privateFolder(const QString &folder, QString *error)
{
    // Missing folders are made for this user alone.
    QString made;
    // For "/home/u/data", made becomes "/home", then "/home/u", then "/home/u/data". Folders that
    // already exist (EEXIST) are left as they are, and only the last one is checked below.
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST) {
            *error = why(made, std::strerror(errno));
            return false;
        }
    }
    struct stat info = {};
    // lstat, so a link standing in place of the folder is caught by privateEntry rather than
    // followed.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        *error = why(folder, std::strerror(errno));
        return false;
    }
    return privateEntry(folder, info, true, error);
}

bool privateFile(const QString &path, QString *error)
{
    // The folder is checked first, so the file is only ever created inside a folder of this user's
    // alone.
    if (!privateFolder(QFileInfo(path).absolutePath(), error))
        return false;
    // O_CREAT with 0600 makes a missing file private from the start. O_NOFOLLOW makes open fail
    // with ELOOP when the last component is a link, which is reported in the same words
    // privateEntry uses.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno == ELOOP ? why(path, "is a link; give a path of your own instead")
                                : why(path, std::strerror(errno));
        return false;
    }
    struct stat info = {};
    // fstat on the open descriptor examines the very file that was opened, whatever the path names
    // afterwards.
    const bool ok = ::fstat(fd, &info) == 0 && privateEntry(path, info, false, error);
    ::close(fd);
    return ok;
}

// Binds values by position to the query's ? placeholders in the order given. A failure is logged
// with the driver's text and returned as false.
bool run(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    qWarning("corvana-test-service: %s", qPrintable(query.lastError().text()));
    return false;
}

bool run(const QSqlDatabase &db, const QString &statement, const QVariantList &values = {})
{
    QSqlQuery query(db);
    // When prepare fails, the && skips binding and running.
    return query.prepare(statement) && run(query, values);
}

// The row's columns from `first` on, in the order the SELECT names them, into the fields given.
template <typename... Fields>
void readColumns(const QSqlQuery &query, int first, Fields &...fields)
{
    // The fold assigns from left to right, so the k-th field gets column first+k. For example,
    // first 1 with (username, email) reads columns 1 and 2, each converted to its field's type.
    int column = first;
    ((fields = query.value(column++).template value<Fields>()), ...);
}

} // namespace

ServiceStore::ServiceStore() = default;

ServiceStore::~ServiceStore()
{
    close();
}

void ServiceStore::close()
{
    // Nothing is open, so there is no connection to remove.
    if (m_connection.isEmpty())
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool ServiceStore::open(const QString &path, ServiceState &state, QString *error)
{
    close();
    // An empty path skips the checks and uses SQLite's in-memory database. Otherwise the path is
    // made absolute and cleaned, so its folder part starts at the root.
    if (!path.isEmpty() && !privateFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), error))
        return false;
    // One counter serves every store in the process, so each open gets a connection name of its
    // own, such as "corvana-test-service-1" and then "-2".
    static int opened = 0;
    m_connection = QStringLiteral("corvana-test-service-%1").arg(++opened);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    // Named so in messages; a missing driver shows here (Debian: libqt6sql6-sqlite).
    const QString name = path.isEmpty() ? QStringLiteral("the database in memory") : path;
    if (!db.open()) {
        *error = why(name, qPrintable(db.lastError().text()));
        close();
        return false;
    }
    QSqlQuery known(db);
    // A table named accounts in sqlite_master marks a database of this service (count 1); an empty
    // new database gives 0. A file SQLite cannot read fails this query.
    if (!known.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'accounts'")) || !known.next()) {
        *error = why(name, "is not a database of this service");
        close();
        return false;
    }
    if (known.value(0).toInt() == 1) {
        if (load(state))
            return true;
        *error = why(name, "cannot be read as this service's database");
        close();
        return false;
    }
    // New: the demo's accounts and rooms are made once, in the same transaction as the tables.
    bool made = db.transaction();
    // Once made is false, the && skips the remaining CREATE statements.
    for (const char *statement : kSchema)
        made = made && run(db, QString::fromLatin1(statement));
    // Marking every starting account and room makes keep write them all. SQLite refuses to BEGIN
    // inside an open transaction, so keep's own transaction() fails and it leaves the commit to
    // this one.
    state.changedAccounts = QSet<QString>(state.accounts.keyBegin(), state.accounts.keyEnd());
    for (const Vlan &vlan : std::as_const(state.vlans))
        state.changedRooms.insert(vlan.id);
    if (made && keep(state) && db.commit())
        return true;
    // CREATE TABLE is undone too, so the file holds no tables and the next open treats it as new
    // again.
    db.rollback();
    *error = why(name, "cannot be made");
    close();
    return false;
}

bool ServiceStore::load(ServiceState &state)
{
    // One query object runs the four SELECTs in turn; each part of the state is cleared just
    // before its rows are read.
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT key, username, email, salt, password_key, rounds, vip, avatar_image_id, avatar_url,"
            " avatar_rotated_at, username_changed_at, last_avatar_change FROM accounts")))
        return false;
    state.accounts.clear();
    while (query.next()) {
        Account account;
        // Columns 1 to 10 fill these fields in order. Column 0 (the key) and column 11 (the last
        // avatar change) are read separately.
        readColumns(query, 1, account.username, account.email, account.passwordSalt, account.passwordKey,
                    account.passwordRounds, account.vip, account.avatarImageId, account.avatarUrl,
                    account.avatarRotatedAt, account.usernameChangedAt);
        // keep writes this as ISO text with milliseconds; an empty or unreadable value gives an
        // invalid QDateTime.
        account.lastAvatarChange = QDateTime::fromString(query.value(11).toString(), Qt::ISODateWithMs);
        state.accounts.insert(query.value(0).toString(), account);
    }
    if (!query.exec(QStringLiteral("SELECT digest, kind, user_key FROM tokens")))
        return false;
    state.accessTokens.clear();
    state.refreshTokens.clear();
    // Any kind other than "access" goes to the refresh tokens.
    while (query.next())
        (query.value(1).toString() == QLatin1String("access") ? state.accessTokens : state.refreshTokens)
            .insert(query.value(0).toString(), query.value(2).toString());
    // ORDER BY position restores the list order, which keep stores as each room's index in
    // state.vlans.
    if (!query.exec(QStringLiteral("SELECT id, name, game_id, capacity, is_private, owner, guests FROM rooms"
                                   " ORDER BY position")))
        return false;
    // Who is in a room is live: only the demo's guests are there at a start.
    state.vlans.clear();
    while (query.next()) {
        Vlan vlan;
        readColumns(query, 0, vlan.id, vlan.name, vlan.gameId, vlan.capacity, vlan.isPrivate, vlan.owner, vlan.guests);
        // Members are not stored, so each room starts with only its guests.
        vlan.addGuests();
        state.vlans.append(vlan);
    }
    if (!query.exec(QStringLiteral("SELECT value FROM counters WHERE name = 'next_room_number'")))
        return false;
    // Without a counter row, the state keeps the nextVlanNumber it already had.
    if (query.next())
        state.nextVlanNumber = query.value(0).toInt();
    // The loaded state now matches the file, so nothing is left to write.
    state.changedAccounts.clear();
    state.changedRooms.clear();
    state.changedTokens.clear();
    return true;
}

bool ServiceStore::keep(ServiceState &state)
{
    // With nothing marked, nothing is written, not even the counter.
    if (state.changedAccounts.isEmpty() && state.changedRooms.isEmpty() && state.changedTokens.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Inside the transaction of a new database's tables, or a transaction of its own.
    const bool own = db.transaction();
    bool ok = true;
    // A key no longer in accounts deletes its row; any other key rewrites the whole row. After the
    // first failure, the && skips every later statement while the loops run on.
    for (const QString &key : std::as_const(state.changedAccounts)) {
        const auto it = state.accounts.constFind(key);
        if (it == state.accounts.constEnd()) {
            ok = ok && run(db, QStringLiteral("DELETE FROM accounts WHERE key = ?"), {key});
            continue;
        }
        ok = ok && run(db, QStringLiteral("INSERT OR REPLACE INTO accounts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {key, it->username, it->email, it->passwordSalt, it->passwordKey, it->passwordRounds,
                        it->vip, it->avatarImageId, it->avatarUrl, it->avatarRotatedAt, it->usernameChangedAt,
                        it->lastAvatarChange.toString(Qt::ISODateWithMs)});
    }
    for (const QString &digest : std::as_const(state.changedTokens)) {
        // A digest in neither table was spent or revoked, so its row is deleted. Access is checked
        // first, so a digest in both tables is stored as an access token.
        const bool access = state.accessTokens.contains(digest);
        if (!access && !state.refreshTokens.contains(digest)) {
            ok = ok && run(db, QStringLiteral("DELETE FROM tokens WHERE digest = ?"), {digest});
            continue;
        }
        ok = ok && run(db, QStringLiteral("INSERT OR REPLACE INTO tokens VALUES (?, ?, ?)"),
                       {digest, access ? QStringLiteral("access") : QStringLiteral("refresh"),
                        access ? state.accessTokens.value(digest) : state.refreshTokens.value(digest)});
    }
    for (const QString &id : std::as_const(state.changedRooms)) {
        const Vlan *vlan = state.findVlan(id);
        if (!vlan) {
            ok = ok && run(db, QStringLiteral("DELETE FROM rooms WHERE id = ?"), {id});
            continue;
        }
        // position is the room's index in state.vlans; for example, the third room gets 2.
        ok = ok && run(db, QStringLiteral("INSERT OR REPLACE INTO rooms VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                       {id, qint64(vlan - state.vlans.constData()), vlan->name, vlan->gameId, vlan->capacity,
                        vlan->isPrivate, vlan->owner, vlan->guests});
    }
    // No room id comes twice, across starts too.
    ok = ok && run(db, QStringLiteral("INSERT OR REPLACE INTO counters VALUES ('next_room_number', ?)"),
                   {state.nextVlanNumber});
    // Only a transaction begun here is committed or rolled back here. Inside open's transaction, a
    // failure is returned and open rolls back.
    if (own)
        ok = ok && db.commit();
    if (!ok) {
        if (own)
            db.rollback();
        return false;
    }
    // The marks clear only after success, so after a failed keep the same changes are written
    // again by the next call.
    state.changedAccounts.clear();
    state.changedRooms.clear();
    state.changedTokens.clear();
    return true;
}
