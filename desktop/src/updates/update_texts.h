#pragma once

#include <QString>

// The update service's user-facing status lines, English and Persian.
enum class UpdateText {
    CheckStarts,
    ScanStarts,
    Downloading,
    WaitingForLine,
    DownloadFailed,
    Verifying,
    VerificationFailed,
    MissingDownload,
    Preparing,
    Restarting,
    StubNotFound,
    LaunchFailed,
    PrepareFailed,
    // Failures of a download or of its staging; each ends in what the player can do.
    TooLong,
    NoSpace,
    CannotWrite,
    CacheBusy,
};

// Persian exactly when lang is "fa"; `path` is appended where the line names a file.
QString updateText(UpdateText id, const QString &lang, const QString &path = QString());

// A failure's status: what happened, `subject` appended, and on the line below what
// the player can do.
QString failureText(UpdateText id, const QString &lang, const QString &subject = QString());

// The installation cannot be changed: names the folder and the system's reason, which
// stays in the system's words in both languages.
QString cannotChangeText(const QString &lang, const QString &folder, const QString &reason);
