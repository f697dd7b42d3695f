/*
 * Holds the service's data in memory: seeded games, announcements and pictures, accounts with
 * PBKDF2 password keys, access and refresh tokens stored only as SHA-256 digests mapped to an
 * account key, and rooms (Vlan) whose members get stable host numbers. Token and room changes are
 * recorded in changedTokens and changedRooms. tunnelAccounts turns accounts and rooms into the
 * JSON table the server writes for the tunnel.
 */
#include "service_state.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace {

// Enough to make a guess cost something, few enough that the tests' many sign-ins stay quick.
constexpr int kPasswordRounds = 10000;

// Fills whole 32-bit words only; the callers here pass 24 and 16, both multiples of four, so every
// byte gets filled.
QByteArray randomBytes(int size)
{
    QByteArray raw(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    return raw;
}

// Setting and checking both use this function, so they agree only when given the same salt and
// rounds.
QByteArray passwordKey(const QString &password, const QByteArray &salt, int rounds)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, rounds, 32);
}

// name and game_name carry the same text; the icon path follows the id, e.g. id 3 gives
// /static/games/3.png.
QJsonObject game(int id, const QString &name, const QString &steamId)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("game_name"), name},
            {QStringLiteral("steam_app_id"), steamId},
            {QStringLiteral("icon_url"), QStringLiteral("/static/games/%1.png").arg(id)}};
}

} // namespace

ServiceState::ServiceState()
{
    games = {game(1, QStringLiteral("Counter Strike 1.6"), QStringLiteral("10")),
             game(2, QStringLiteral("Age of Empires II"), QStringLiteral("813780")),
             game(3, QStringLiteral("Warcraft III"), QString()),
             game(4, QStringLiteral("Left 4 Dead 2"), QStringLiteral("550")),
             game(5, QStringLiteral("Heroes of Might & Magic III"), QString()),
             game(6, QStringLiteral("Minecraft"), QString()),
             game(7, QStringLiteral("Red Alert 2"), QString()),
             game(8, QStringLiteral("Diablo II"), QString()),
             game(9, QStringLiteral("Terraria"), QStringLiteral("105600")),
             game(10, QStringLiteral("Call of Duty 2"), QStringLiteral("2630"))};
    seedDedicatedCatalogue(*this);
    announcements = {QJsonObject{{QStringLiteral("id"), 1},
                                 {QStringLiteral("title"), QStringLiteral("Welcome")},
                                 {QStringLiteral("body"), QStringLiteral("Servers are up.")},
                                 {QStringLiteral("created_at"), QStringLiteral("2026-12-01T10:00:00Z")}}};
    // Twelve public pictures with ids 1 to 12 and matching file names.
    for (int i = 1; i <= 12; ++i)
        pictures.append(QJsonObject{{QStringLiteral("id"), i},
                                    {QStringLiteral("url"), QStringLiteral("/static/pfp/%1.png").arg(i)},
                                    {QStringLiteral("visibility"), QStringLiteral("public")}});
    motd = QStringLiteral("Welcome back, %1"); // %1: the player asking
    // Accounts are keyed by username; the password is stored only as a salted key.
    Account demo;
    demo.email = QStringLiteral("demo@example.com");
    demo.username = QStringLiteral("demo");
    setPassword(demo, QStringLiteral("demo1234"));
    accounts.insert(demo.username, demo);
}

// 24 random bytes give a 48-character hex token.
QString ServiceState::newToken()
{
    return QString::fromLatin1(randomBytes(24).toHex());
}

// Only digests are used as keys, so the tables never hold a usable token; each lookup hashes the
// presented token the same way.
QString ServiceState::tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A fresh salt each call, so the same password gives a different key every time it is set.
void ServiceState::setPassword(Account &account, const QString &password)
{
    const QByteArray salt = randomBytes(16);
    account.passwordSalt = QString::fromLatin1(salt.toHex());
    account.passwordRounds = kPasswordRounds;
    account.passwordKey = QString::fromLatin1(passwordKey(password, salt, kPasswordRounds).toHex());
}

// Rounds of zero or below mean no password, which never matches. Otherwise the stored salt and
// rounds are reused, so a later change to kPasswordRounds still checks older keys.
bool ServiceState::passwordMatches(const Account &account, const QString &password)
{
    if (account.passwordRounds <= 0)
        return false;
    const QByteArray key =
        passwordKey(password, QByteArray::fromHex(account.passwordSalt.toLatin1()), account.passwordRounds);
    return QString::fromLatin1(key.toHex()) == account.passwordKey;
}

// Single use: the digest is taken out of the table. Returns the account key, or an empty string
// for an empty or unknown token.
QString ServiceState::spendRefreshToken(const QString &token)
{
    const QString digest = tokenDigest(token);
    if (token.isEmpty() || !refreshTokens.contains(digest))
        return {};
    changedTokens.insert(digest);
    return refreshTokens.take(digest);
}

// Each digest is removed from both tables; only a removal that happened marks it changed.
void ServiceState::revokeTokens(const QString &accessToken, const QString &refreshToken)
{
    for (const QString &digest : {tokenDigest(accessToken), tokenDigest(refreshToken)}) {
        if (accessTokens.remove(digest) + refreshTokens.remove(digest) > 0)
            changedTokens.insert(digest);
    }
}

// Every key is recorded as changed before clearing, so removals are not lost.
void ServiceState::dropTokens(QHash<QString, QString> &tokens)
{
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it)
        changedTokens.insert(it.key());
    tokens.clear();
}

// Re-points every access and refresh token of one account key to another, marking each one
// changed.
void ServiceState::moveTokens(const QString &fromKey, const QString &toKey)
{
    for (QHash<QString, QString> *tokens : {&accessTokens, &refreshTokens})
        for (auto it = tokens->begin(); it != tokens->end(); ++it)
            if (it.value() == fromKey) {
                it.value() = toKey;
                changedTokens.insert(it.key());
            }
}

// An empty token is refused; a token whose account no longer exists gives null.
Account *ServiceState::accountForAccess(const QString &token)
{
    const auto it = accessTokens.constFind(tokenDigest(token));
    if (token.isEmpty() || it == accessTokens.constEnd())
        return nullptr;
    const auto account = accounts.find(it.value());
    return account == accounts.end() ? nullptr : &account.value();
}

// A host number is assigned once per name and kept after the member leaves, so rejoining gives the
// same address and numbers are never reused.
void Vlan::addMember(const QString &name)
{
    if (members.contains(name))
        return;
    members.append(name);
    if (!m_hosts.contains(name))
        m_hosts.insert(name, m_nextHost++);
}

// If the new name is already a member, the old entry is just dropped and the new name keeps its
// own address; otherwise the host number moves with the name.
void Vlan::renameMember(const QString &from, const QString &to)
{
    const qsizetype at = members.indexOf(from);
    if (at < 0 || from == to)
        return;
    if (members.contains(to)) {
        members.removeAt(at);
        return;
    }
    members[at] = to;
    m_hosts.insert(to, m_hosts.take(from));
}

// Adds members guest1 up to guestN; names already present are skipped by addMember.
void Vlan::addGuests()
{
    for (int m = 0; m < guests; ++m)
        addMember(QStringLiteral("guest%1").arg(m + 1));
}

bool Vlan::removeMember(const QString &name)
{
    return members.removeAll(name) > 0;
}

void Vlan::setMembers(const QStringList &names)
{
    members.clear();
    for (const QString &name : names)
        addMember(name);
}

// Unknown names give an empty string. Host 252 is the last with third part 0; host 253 gives third
// part 1 and fourth part 2.
QString Vlan::addressOf(const QString &name) const
{
    // 10.77.0.2 to .254, then on into 10.77.1.x: a room of hundreds still gets distinct addresses.
    const auto it = m_hosts.constFind(name);
    if (it == m_hosts.constEnd())
        return {};
    return QStringLiteral("10.77.%1.%2").arg(it.value() / 253).arg(it.value() % 253 + 2);
}

// The first room with that id, or null.
Vlan *ServiceState::findVlan(const QString &id)
{
    for (Vlan &vlan : vlans)
        if (vlan.id == id)
            return &vlan;
    return nullptr;
}

// nextVlanNumber advances on every call; the second id is "D01366".
QString ServiceState::newRoomId()
{
    // An odd step modulo 16^6 visits every six-digit hexadecimal number once; the first is "A3F829".
    const quint32 mixed = (0xA3F829u + quint32(nextVlanNumber++ - 1) * 0x2C1B3Du) & 0xFFFFFFu;
    return QStringLiteral("%1").arg(mixed, 6, 16, QLatin1Char('0')).toUpper();
}

// Only an owner change marks the room changed. Only the leading owner name in the room name is
// replaced: owner "Sam" renamed "Al" turns "Sam (X)" into "Al (X)".
void ServiceState::renameInRooms(const QString &from, const QString &to)
{
    for (Vlan &vlan : vlans) {
        vlan.renameMember(from, to);
        if (vlan.owner == from) {
            vlan.owner = to;
            changedRooms.insert(vlan.id);
            // Rooms are named after their owner: "Sam (Dota 2)".
            if (vlan.name.startsWith(from + QStringLiteral(" (")))
                vlan.name = to + vlan.name.mid(from.size());
        }
    }
}

QJsonObject ServiceState::tunnelAccounts() const
{
    QJsonArray users;
    // The tunnel server checks a password against its key as the service does.
    for (const Account &account : accounts)
        users.append(QJsonObject{{QStringLiteral("user"), account.username},
                                 {QStringLiteral("password_pbkdf2"),
                                  QJsonObject{{QStringLiteral("rounds"), account.passwordRounds},
                                              {QStringLiteral("salt"), account.passwordSalt},
                                              {QStringLiteral("key"), account.passwordKey}}}});
    QJsonArray rooms;
    for (const Vlan &vlan : vlans) {
        // So the tunnel gives each member the address the room view shows for it.
        QJsonObject addresses;
        for (const QString &member : vlan.members)
            addresses.insert(member, vlan.addressOf(member));
        rooms.append(QJsonObject{{QStringLiteral("id"), vlan.id},
                                 {QStringLiteral("capacity"), vlan.capacity},
                                 {QStringLiteral("addresses"), addresses}});
    }
    return {{QStringLiteral("accounts"), users}, {QStringLiteral("rooms"), rooms}};
}

// Both tokens are returned in plain form only here; the tables keep their digests mapped to
// userKey. An unknown userKey gives an empty username.
QJsonObject ServiceState::issueTokens(const QString &userKey)
{
    const QString access = newToken();
    const QString refresh = newToken();
    for (const auto &[token, tokens] : {std::pair{access, &accessTokens}, std::pair{refresh, &refreshTokens}}) {
        tokens->insert(tokenDigest(token), userKey);
        changedTokens.insert(tokenDigest(token));
    }
    return {{QStringLiteral("access_token"), access},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("username"), accounts.value(userKey).username}};
}
