// The stand-in service takes what the window's account forms let through, and refuses the
// rest in the words those forms show under the field.
#include "support/test_main.h"
#include "support/test_service.h"

#include <QJsonObject>
#include <QTest>

class TestServiceAccountsTest : public QObject
{
    Q_OBJECT

private:
    // One service for all rows. Rows pick distinct account names, so their registrations do not
    // collide.
    TestService m_service;
    // Makes each non-register row's holder name unique: holder1, holder2 and so on.
    int m_accounts = 0;

private slots:
    void initTestCase() { QVERIFY(m_service.start()); }

    void formRulesAreTheServicesOwn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        const QString registering = QStringLiteral("/api/auth/register");
        const auto account = [](const char *name, const char *password, const char *email) {
            return QJsonObject{{QStringLiteral("username"), QLatin1String(name)},
                               {QStringLiteral("password"), QLatin1String(password)},
                               {QStringLiteral("email"), QLatin1String(email)}};
        };
        // Expected "detail" texts, compared word for word with the reply.
        const QString passwordRule = QStringLiteral("Password must be at least 4 characters");
        const QString nameRule = QStringLiteral("Username must be at least 3 characters");
        // Rows come in pairs at each limit: the shortest value accepted, then one character less,
        // refused with 400.
        QTest::newRow("register: a 4-character password")
            << registering << account("fourchar", "abcd", "f@example.com") << 201 << QString();
        QTest::newRow("register: a 3-character password")
            << registering << account("threechar", "abc", "t@example.com") << 400 << passwordRule;
        QTest::newRow("register: a 3-character name")
            << registering << account("abc", "secret1", "a@example.com") << 201 << QString();
        QTest::newRow("register: a 2-character name")
            << registering << account("ab", "secret1", "b@example.com") << 400 << nameRule;
        QTest::newRow("register: an e-mail with a dot after the @")
            << registering << account("dotted", "secret1", "d@e.f") << 201 << QString();
        QTest::newRow("register: an e-mail without a dot after the @")
            << registering << account("undotted", "secret1", "d@ef") << 400 << QStringLiteral("Invalid email format");
        // The profile page's forms, by an account signed in with "secret1".
        const QString passwordChange = QStringLiteral("/api/auth/change-password");
        // old_password is the password every holder account is registered with below, so only the
        // new password's length decides the answer.
        const auto newPassword = [](const char *password) {
            return QJsonObject{{QStringLiteral("old_password"), QStringLiteral("secret1")},
                               {QStringLiteral("new_password"), QLatin1String(password)}};
        };
        QTest::newRow("change password: a 4-character one") << passwordChange << newPassword("wxyz") << 200 << QString();
        QTest::newRow("change password: a 3-character one") << passwordChange << newPassword("xyz") << 400 << passwordRule;
        const QString nameChange = QStringLiteral("/api/auth/change-username");
        // The confirming password is also the holder's own, so only the new name's length decides.
        const auto newName = [](const char *name) {
            return QJsonObject{{QStringLiteral("new_username"), QLatin1String(name)},
                               {QStringLiteral("password"), QStringLiteral("secret1")}};
        };
        QTest::newRow("change name: a 3-character one") << nameChange << newName("qrs") << 200 << QString();
        QTest::newRow("change name: a 2-character one") << nameChange << newName("qr") << 400 << nameRule;
    }

    void formRulesAreTheServicesOwn()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QString token;
        // Every row but registration needs a signed-in account. A fresh one is registered, and its
        // access token is sent as the bearer.
        if (!path.endsWith(QLatin1String("/register"))) {
            const QString name = QStringLiteral("holder%1").arg(++m_accounts);
            token = m_service
                        .call("POST", QStringLiteral("/api/auth/register"),
                              {{QStringLiteral("username"), name},
                               {QStringLiteral("password"), QStringLiteral("secret1")},
                               {QStringLiteral("email"), name + QStringLiteral("@example.com")}})
                        .value(QStringLiteral("access_token"))
                        .toString();
            // Without a token the row would test the refusal of an unauthenticated call instead of
            // the form rule.
            QVERIFY(!token.isEmpty());
        }
        int answered = 0;
        const QJsonObject reply = m_service.call("POST", path, body, &answered, token);
        QCOMPARE(answered, status);
        // A null detail (QString()) means the row leaves the message unchecked; success rows keep
        // it null.
        if (!detail.isNull())
            QCOMPARE(reply.value(QStringLiteral("detail")).toString(), detail);
    }
};

CORVANA_TEST_MAIN(TestServiceAccountsTest)
#include "test_service_accounts_test.moc"
