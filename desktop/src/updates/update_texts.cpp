/*
 * Builds the updater's user-facing lines in English or Persian. pairFor maps each UpdateText to an
 * English line and an optional Persian one, and updateText picks between them and appends a file
 * or folder name. failureText puts that line above a second line of advice from adviceFor, closed
 * by the same "start the program again" clause in the chosen language. cannotChangeText is
 * separate: a fixed sentence with the folder and the system's reason filled in.
 */
#include "updates/update_texts.h"

namespace {

// One line in both languages; english is never null in the table below, though the fallback makes
// it empty.
struct TextPair
{
    const char *english;
    const char *persian; // nullptr: the English line is used in both languages
};

// U+200C (zero-width non-joiner) sits inside the compound words.
TextPair pairFor(UpdateText id)
{
    switch (id) {
    case UpdateText::CheckStarts:
        return {"Checking for updates...", "بررسی بروزرسانی..."};
    case UpdateText::ScanStarts:
        return {"Checking local files...", "بررسی فایل\u200cهای محلی..."};
    case UpdateText::Downloading:
        return {"Downloading: ", "دانلود: "};
    case UpdateText::WaitingForLine:
        return {"Waiting for the connection...", "در انتظار اتصال..."};
    case UpdateText::DownloadFailed:
        return {"Download failed: ", "خطا در دانلود: "};
    case UpdateText::Verifying:
        return {"Verifying files...", "تأیید فایل\u200cها..."};
    case UpdateText::VerificationFailed:
        return {"Verification failed: ", "خطا در تأیید: "};
    case UpdateText::MissingDownload:
        return {"Missing downloaded file: ", nullptr};
    case UpdateText::Preparing:
        return {"Preparing installation...", "آماده\u200cسازی نصب..."};
    case UpdateText::Restarting:
        return {"Restarting to install update...", "راه\u200cاندازی مجدد برای نصب..."};
    case UpdateText::StubNotFound:
        return {"Update stub not found", "فایل بروزرسانی یافت نشد"};
    case UpdateText::LaunchFailed:
        return {"Failed to launch updater", "خطا در اجرای بروزرسان"};
    case UpdateText::PrepareFailed:
        return {"Failed to prepare installation", "خطا در آماده\u200cسازی نصب"};
    case UpdateText::TooLong:
        return {"File larger than announced: ", "فایل بزرگ\u200cتر از اندازه اعلام\u200cشده: "};
    case UpdateText::NoSpace:
        return {"Not enough disk space for the update in ", "فضای کافی برای بروزرسانی نیست در "};
    case UpdateText::CannotWrite:
        return {"Cannot write the update in ", "نوشتن بروزرسانی ممکن نیست در "};
    case UpdateText::CacheBusy:
        return {"Another copy of the program is downloading this update", "نسخه دیگری از برنامه در حال دانلود این بروزرسانی است"};
    }
    // Reached only for a value outside the listed enumerators, since every one of them has a case
    // above; the empty English line then leaves updateText with just the appended path.
    return {"", nullptr};
}

const char *const kStartAgain = "then start the program again.";

// Each advice is the start of a sentence ending in a comma, which failureText completes with the
// start-again clause. Ids with no case of their own, such as TooLong, VerificationFailed or
// MissingDownload, get the default.
TextPair adviceFor(UpdateText id)
{
    switch (id) {
    case UpdateText::DownloadFailed:
        return {"Check your internet connection, ", "اتصال اینترنت را بررسی کنید، "};
    case UpdateText::NoSpace:
        return {"Free some space on that disk, ", "روی آن دیسک فضا آزاد کنید، "};
    case UpdateText::CannotWrite:
    case UpdateText::PrepareFailed:
        return {"Make sure that folder can be written, ", "مطمئن شوید آن پوشه قابل نوشتن است، "};
    case UpdateText::CacheBusy:
        return {"Wait until it has finished, ", "صبر کنید تا تمام شود، "};
    case UpdateText::StubNotFound:
    case UpdateText::LaunchFailed:
        return {"Reinstall the program, ", "برنامه را دوباره نصب کنید، "};
    default:
        // The service sent something else than it announced, or the cache lost a file.
        return {"Wait a while, ", "کمی صبر کنید، "};
    }
}

} // namespace

QString updateText(UpdateText id, const QString &lang, const QString &path)
{
    const TextPair pair = pairFor(id);
    // Any lang other than exactly "fa" gets English, and so does "fa" for an id whose Persian is
    // nullptr, such as MissingDownload, so a null pointer is never read.
    const bool persian = lang == QLatin1String("fa") && pair.persian;
    // path is appended with no separator, which is why the English lines that take one end in ": "
    // or " in ".
    return QString::fromUtf8(persian ? pair.persian : pair.english) + path;
}

QString cannotChangeText(const QString &lang, const QString &folder, const QString &reason)
{
    // folder and reason go in unchanged, so the reason stays in the system's words in both
    // languages.
    if (lang == QLatin1String("fa"))
        return QStringLiteral("بروزرسانی ممکن نیست: %1 قابل نوشتن نیست (%2)").arg(folder, reason);
    return QStringLiteral("Cannot update: %1 is not writable (%2)").arg(folder, reason);
}

QString failureText(UpdateText id, const QString &lang, const QString &subject)
{
    const TextPair advice = adviceFor(id);
    // Persian advice is never null in adviceFor, so it is used unchecked; the first line still
    // falls back to English where that id has no Persian.
    if (lang == QLatin1String("fa"))
        return updateText(id, lang, subject) + QLatin1Char('\n') + QString::fromUtf8(advice.persian)
               + QString::fromUtf8("سپس برنامه را دوباره اجرا کنید.");
    return updateText(id, lang, subject) + QLatin1Char('\n') + QString::fromUtf8(advice.english)
           + QString::fromLatin1(kStartAgain);
}
