#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

struct Account
{
    QString email;
    QString username;
    // PBKDF2-HMAC-SHA256 of the password, hex; the password itself is kept nowhere.
    QString passwordSalt;
    QString passwordKey;
    int passwordRounds = 0;
    bool vip = false;
    qint64 avatarImageId = 0;
    QString avatarUrl; // empty: no avatar yet
    QString avatarRotatedAt;
    QString usernameChangedAt;
    QDateTime lastAvatarChange;
};

struct Vlan
{
    QString id;
    QString name;
    int gameId = 0;
    int capacity = 8;
    bool isPrivate = false;
    QString owner;
    QStringList members; // user names, in joining order; live, so not kept across starts
    int guests = 0;      // the demo's players, "guest1" on, in the room at every start

    // Members keep their address while others come and go.
    void addMember(const QString &name);
    void addGuests();
    bool removeMember(const QString &name);
    void setMembers(const QStringList &names);
    // The member keeps its place and address under the new name.
    void renameMember(const QString &from, const QString &to);
    QString addressOf(const QString &name) const;

private:
    QHash<QString, int> m_hosts;
    int m_nextHost = 0;
};

// Everything the stand-in service knows. What players make is kept (ServiceStore): a change
// marks what it touched, and the marks are written before the answer goes out.
struct ServiceState
{
    ServiceState();

    QHash<QString, Account> accounts;       // by lower-case user name
    QHash<QString, QString> accessTokens;   // digest of the token -> lower-case user name
    QHash<QString, QString> refreshTokens;  // digest of the token -> lower-case user name
    // What changed since the last write: account keys, room ids, token digests (gone ones too).
    QSet<QString> changedAccounts;
    QSet<QString> changedRooms;
    QSet<QString> changedTokens;
    QList<Vlan> vlans;
    int nextVlanNumber = 1;
    QString tunnelServer = QStringLiteral("127.0.0.1:7100"); // handed out in join replies
    QJsonArray games;
    QJsonArray dedicatedGames;
    QHash<QString, QJsonArray> dedicatedServers; // by game id
    QJsonArray announcements;
    QJsonArray pictures;
    QString motd;
    int avatarCooldownSeconds = 86400;            // one picture change a day
    int usernameCooldownSeconds = 180 * 86400;    // one name change in six months

    Account *accountForAccess(const QString &token);
    static void setPassword(Account &account, const QString &password);
    static bool passwordMatches(const Account &account, const QString &password);
    // The user the refresh token was issued to, now spent; empty when it is not one.
    QString spendRefreshToken(const QString &token);
    void revokeTokens(const QString &accessToken, const QString &refreshToken);
    void dropTokens(QHash<QString, QString> &tokens);
    // A renamed account keeps its sign-ins.
    void moveTokens(const QString &fromKey, const QString &toKey);
    Vlan *findVlan(const QString &id);
    // The service's room ids are six letters or digits; ours are distinct and the same on every run.
    QString newRoomId();
    // A renamed account takes its rooms and places in rooms with it.
    void renameInRooms(const QString &from, const QString &to);
    // What the tunnel server needs to let each account into each room (see ostrel-tunnel-server
    // --service-accounts): every account with its password, every room with its capacity and
    // each member's address.
    QJsonObject tunnelAccounts() const;
    QJsonObject issueTokens(const QString &userKey);
    static QString newToken();
    static QString tokenDigest(const QString &token);
};

// The dedicated games and servers the service starts with (dedicated_catalogue.cpp).
void seedDedicatedCatalogue(ServiceState &state);
