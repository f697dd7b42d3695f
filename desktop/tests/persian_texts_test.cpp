// Persian spelling keeps the parts of many words apart with a zero-width
// non-joiner (U+200C); run together they read as another, misspelt word.
#include "service/service_texts.h"
#include "support/test_main.h"
#include "updates/update_texts.h"
#include "session/vpn_process.h"

#include <QTest>

namespace {

const QChar kNonJoiner(0x200C);

// Each code goes to localizedError with the fallback "english". A code with no Persian text would
// come back as that fallback, and the check below rejects it.
const char *const kVpnCodes[] = {
    "resolve_failed", "socket_failed",   "no_cookie",      "no_server_key",    "bad_server_key",
    "server_auth_failed", "encrypt_failed", "no_auth_response", "bad_credentials", "node_not_found",
    "node_full",      "account_disabled", "already_connected", "internal_error", "unsupported_mode",
    "mode_mismatch",  "config_error",     "tap_open_failed", "tap_config_failed", "unknown",
    "process_crashed", "incomplete",      "not_found",       "start_failed"};

// The update texts are gathered in Persian only to be searched for compounds. Unlike the service
// texts, they are not compared with English.
const UpdateText kUpdateTexts[] = {
    UpdateText::CheckStarts, UpdateText::ScanStarts,      UpdateText::Downloading, UpdateText::WaitingForLine,
    UpdateText::DownloadFailed, UpdateText::Verifying,    UpdateText::VerificationFailed,
    UpdateText::MissingDownload, UpdateText::Preparing,   UpdateText::Restarting,
    UpdateText::StubNotFound, UpdateText::LaunchFailed,   UpdateText::PrepareFailed};

// Each service text must differ between "fa" and "en", so one left untranslated is caught.
const ServiceText kServiceTexts[] = {ServiceText::ResponseTooLarge, ServiceText::ConnectionError,
                                     ServiceText::InvalidResponse};

// Builds a compound as it must appear: the two UTF-8 parts with exactly one U+200C between them.
QString joined(const char *before, const char *after)
{
    return QString::fromUtf8(before) + kNonJoiner + QString::fromUtf8(after);
}

} // namespace

class PersianTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void nativeTextsKeepTheirNonJoiners()
    {
        // With the language set to "fa", localizedError answers in Persian.
        VpnProcess vpn;
        vpn.setLang(QStringLiteral("fa"));
        QStringList texts;
        for (const char *code : kVpnCodes) {
            const QString text = vpn.localizedError(QString::fromLatin1(code), QStringLiteral("english"));
            QVERIFY2(text != QLatin1String("english"), code);
            texts << text;
        }
        for (UpdateText id : kUpdateTexts)
            texts << updateText(id, QStringLiteral("fa"));
        for (ServiceText id : kServiceTexts) {
            QVERIFY(serviceText(id, QStringLiteral("fa")) != serviceText(id, QStringLiteral("en")));
            texts << serviceText(id, QStringLiteral("fa"));
        }

        // Every compound these texts use, as Persian writes it.
        const QStringList compounds{joined("نمی", "دهد"),   joined("دست", "دهی"),     joined("به", "طور"),
                                    joined("فایل", "ها"),   joined("آماده", "سازی"), joined("راه", "اندازی")};
        // Joining with newlines lets one search cover all texts. A compound holds no newline, so a
        // match cannot span two texts.
        const QString all = texts.join(QLatin1Char('\n'));
        for (const QString &compound : compounds) {
            QVERIFY2(all.contains(compound), qPrintable(compound));
            // Dropping the non-joiner gives the misspelt run-together form. No single text may
            // contain it, so the compound may appear only in its joined form.
            QString runTogether = compound;
            runTogether.remove(kNonJoiner);
            // std::as_const keeps the range-for from detaching the implicitly shared list.
            for (const QString &text : std::as_const(texts))
                QVERIFY2(!text.contains(runTogether), qPrintable(text));
        }

        // With an empty fallback, these exact messages pin down where the joiner sits inside whole
        // sentences, not only that it appears somewhere.
        QCOMPARE(vpn.localizedError(QStringLiteral("no_cookie"), {}),
                 QStringLiteral("سرور پاسخ ") + joined("نمی", "دهد"));
        QCOMPARE(vpn.localizedError(QStringLiteral("no_server_key"), {}),
                 QStringLiteral("سرور ") + joined("دست", "دهی") + QStringLiteral(" را تکمیل نکرد"));
        QCOMPARE(vpn.localizedError(QStringLiteral("process_crashed"), {}),
                 QStringLiteral("فرایند VPN ") + joined("به", "طور") + QStringLiteral(" غیرمنتظره بسته شد"));
    }
};

CORVANA_TEST_MAIN(PersianTextsTest)
#include "persian_texts_test.moc"
