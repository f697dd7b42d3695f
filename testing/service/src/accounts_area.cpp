// Accounts: register, login, refresh with rotation, logout, me, password and
// user name change.
#include "service_server.h"
#include "service_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <optional>

// Builds a 422 reply whose "detail" holds one entry per missing field, each shaped as {"loc":
// ["body", field], "msg": "field required", "type": "value_error.missing"}; for example, a missing
// email and password give two entries in that order.
ServiceReply validationError(const QStringList &missing)
{
    QJsonArray detail;
    for (const QString &field : missing)
        detail.append(QJsonObject{{QStringLiteral("loc"), QJsonArray{QStringLiteral("body"), field}},
                                  {QStringLiteral("msg"), QStringLiteral("field required")},
                                  {QStringLiteral("type"), QStringLiteral("value_error.missing")}});
    return ServiceReply::json(422, {{QStringLiteral("detail"), detail}});
}

namespace {

// A field counts as missing unless its body value is a JSON string, so an absent key, null, a
// number or an object all count. For example, {"username": 5} checked against username and
// password returns ["username", "password"].
QStringList missingFields(const ServiceCall &call, std::initializer_list<const char *> fields)
{
    QStringList missing;
    for (const char *field : fields)
        if (!call.body.value(QLatin1String(field)).isString())
            missing.append(QString::fromLatin1(field));
    return missing;
}

// The forms' rules, refused with the texts the forms show under their fields.
std::optional<ServiceReply> nameRefusal(const ServiceCall &call, const QString &name)
{
    // Length counts UTF-16 code units. Three spaces are refused by the trim test, while " ab"
    // passes because it is three long and trims to "ab".
    if (name.size() >= 3 && !name.trimmed().isEmpty())
        return std::nullopt;
    return ServiceReply::error(400, localizedDetail(call, "Username must be at least 3 characters",
                                                    "نام کاربری باید حداقل ۳ کاراکتر باشد"));
}

std::optional<ServiceReply> passwordRefusal(const ServiceCall &call, const QString &password)
{
    // Only a lower bound applies, so any length from 4 upward is accepted and nothing else about
    // the password is checked.
    if (password.size() >= 4)
        return std::nullopt;
    return ServiceReply::error(400, localizedDetail(call, "Password must be at least 4 characters",
                                                    "رمز عبور باید حداقل ۴ کاراکتر باشد"));
}

// One "@" with something before it, and after it a dot with something on both sides.
bool emailLooksValid(const QString &email)
{
    static const QRegularExpression form(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
    return form.match(email).hasMatch();
}

// The UTC time in ISO form. The change-username route writes it and later parses it back with
// Qt::ISODate to measure the cool-down.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

// Each handler keeps a reference to the server's state, so every route reads and writes the same
// accounts, tokens and rooms.
void registerAccountRoutes(ServiceServer &server)
{
    ServiceState &state = server.state();

    server.addRoute("POST", QStringLiteral("/api/auth/register"), [&state](ServiceCall &call) {
        // Missing fields are checked before any form rule, so a body without a password gets 422
        // rather than the 400 from the length rule.
        const QStringList missing = missingFields(call, {"email", "username", "password"});
        if (!missing.isEmpty())
            return validationError(missing);
        const QString username = bodyText(call, "username");
        // Accounts are keyed by the lowercased name, so "Alice" and "alice" collide with 409. The
        // stored username keeps the case as typed.
        const QString key = username.toLower();
        // The register form's own rules, in its words: what it lets through is taken.
        if (!emailLooksValid(bodyText(call, "email")))
            return ServiceReply::error(400, localizedDetail(call, "Invalid email format", "فرمت ایمیل نامعتبر است"));
        // The checks run as email, name, password, then taken. A request with a bad email and a
        // taken name therefore gets the email refusal.
        if (const auto refusal = nameRefusal(call, username))
            return *refusal;
        if (const auto refusal = passwordRefusal(call, bodyText(call, "password")))
            return *refusal;
        if (state.accounts.contains(key))
            return ServiceReply::error(409, localizedDetail(call, "Username already taken",
                                                            "این نام کاربری قبلا گرفته شده است"));
        Account account;
        account.email = bodyText(call, "email");
        account.username = username;
        ServiceState::setPassword(account, bodyText(call, "password"));
        // The map, changedAccounts and issueTokens all take the lowercase key, never the display
        // name.
        state.accounts.insert(key, account);
        state.changedAccounts.insert(key);
        return ServiceReply::json(201, state.issueTokens(key));
    });

    server.addRoute("POST", QStringLiteral("/api/auth/login"), [&state](ServiceCall &call) {
        const QStringList missing = missingFields(call, {"username", "password"});
        if (!missing.isEmpty())
            return validationError(missing);
        const QString key = bodyText(call, "username").toLower();
        const auto it = state.accounts.constFind(key);
        // An unknown user and a wrong password give the same 401 text, so the reply does not show
        // which of the two failed.
        if (it == state.accounts.constEnd() || !ServiceState::passwordMatches(*it, bodyText(call, "password")))
            return ServiceReply::error(401, localizedDetail(call, "Invalid username or password",
                                                            "نام کاربری یا رمز عبور اشتباه است"));
        return ServiceReply::json(200, state.issueTokens(key));
    });

    server.addRoute("POST", QStringLiteral("/api/auth/refresh"), [&state](ServiceCall &call) {
        // Rotation: the used refresh token is spent.
        const QString key = state.spendRefreshToken(bodyText(call, "refresh_token"));
        // An empty key from spendRefreshToken means the token was not accepted. Because the token
        // is spent before new ones are issued, replaying the same refresh token fails.
        if (key.isEmpty())
            return ServiceReply::error(401, localizedDetail(call, "Invalid refresh token",
                                                            "توکن نامعتبر است"));
        return ServiceReply::json(200, state.issueTokens(key));
    });

    server.addRoute("POST", QStringLiteral("/api/auth/logout"), [&state](ServiceCall &call) {
        // Logout answers 200 whatever revokeTokens finds, including when neither token is known.
        state.revokeTokens(call.bearer, bodyText(call, "refresh_token"));
        return ServiceReply::json(200, {{QStringLiteral("message"), QStringLiteral("Logged out")}});
    });

    server.addRoute("GET", QStringLiteral("/api/auth/me"), authed(state, [](ServiceCall &, Account &account) {
        return ServiceReply::json(200, {{QStringLiteral("username"), account.username},
                                        {QStringLiteral("email"), account.email},
                                        {QStringLiteral("vip"), account.vip},
                                        {QStringLiteral("avatar_rotated_at"), account.avatarRotatedAt},
                                        {QStringLiteral("username_changed_at"), account.usernameChangedAt}});
    }));

    // The account is changed in place through the reference that authed hands over. The tokens are
    // not touched here.
    server.addRoute("POST", QStringLiteral("/api/auth/change-password"), authed(state, [&state](ServiceCall &call, Account &account) {
        const QStringList missing = missingFields(call, {"old_password", "new_password"});
        if (!missing.isEmpty())
            return validationError(missing);
        // The old password is checked before the new one's length, so a wrong old password wins
        // over a too-short new one.
        if (!ServiceState::passwordMatches(account, bodyText(call, "old_password")))
            return ServiceReply::error(400, localizedDetail(call, "Current password is incorrect",
                                                            "رمز عبور فعلی اشتباه است"));
        if (const auto refusal = passwordRefusal(call, bodyText(call, "new_password")))
            return *refusal;
        ServiceState::setPassword(account, bodyText(call, "new_password"));
        // The lowercased display name equals the map key, because register keys by it and a rename
        // keeps the two in step.
        state.changedAccounts.insert(account.username.toLower());
        return ServiceReply::json(200, {{QStringLiteral("message"),
                                         localizedDetail(call, "Password changed", "رمز عبور تغییر کرد")}});
    }));

    server.addRoute("POST", QStringLiteral("/api/auth/change-username"), authed(state, [&state](ServiceCall &call, Account &account) {
        const QStringList missing = missingFields(call, {"new_username", "password"});
        if (!missing.isEmpty())
            return validationError(missing);
        // The checks run as missing fields, password, cool-down, name rule, then taken.
        if (!ServiceState::passwordMatches(account, bodyText(call, "password")))
            return ServiceReply::error(400, localizedDetail(call, "Password is incorrect",
                                                            "رمز عبور اشتباه است"));
        // An empty or unparsable usernameChangedAt gives an invalid date, so the account has no
        // cool-down. For example, with a cool-down of 60 seconds and a change made 30 seconds ago,
        // 30 < 60 gives 429, whatever the "six months" text says.
        const QDateTime lastChange = QDateTime::fromString(account.usernameChangedAt, Qt::ISODate);
        if (lastChange.isValid()
            && lastChange.secsTo(QDateTime::currentDateTimeUtc()) < state.usernameCooldownSeconds)
            return ServiceReply::error(429, localizedDetail(call, "Username can be changed once every six months",
                                                            "نام کاربری را هر شش ماه یک بار می‌توان تغییر داد"));
        const QString newName = bodyText(call, "new_username");
        const QString newKey = newName.toLower();
        const QString oldKey = account.username.toLower();
        if (const auto refusal = nameRefusal(call, newName))
            return *refusal;
        // A case-only rename such as "alice" to "Alice" passes because both keys are equal. It
        // still stamps usernameChangedAt and so starts a new cool-down.
        if (newKey != oldKey && state.accounts.contains(newKey))
            return ServiceReply::error(409, localizedDetail(call, "Username already taken",
                                                            "این نام کاربری قبلا گرفته شده است"));
        // The old name and the copy must be taken before the remove, because `account` refers to
        // the map's own element.
        const QString oldName = account.username;
        Account moved = account;
        moved.username = newName;
        moved.usernameChangedAt = now();
        state.accounts.remove(oldKey); // `account` is gone from here on
        state.accounts.insert(newKey, moved);
        // Both keys are recorded, the old one standing for an entry that no longer exists.
        state.changedAccounts += {oldKey, newKey};
        // Rooms are updated by display name and tokens by lowercase key, matching how room members
        // and issued tokens are named in this code.
        state.renameInRooms(oldName, newName);
        state.moveTokens(oldKey, newKey);
        return ServiceReply::json(200, {{QStringLiteral("message"), QStringLiteral("Username changed")},
                                        {QStringLiteral("username"), newName}});
    }));
}
