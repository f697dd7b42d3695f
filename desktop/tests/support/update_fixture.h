#pragma once

#include "support/test_service.h"
#include "updates/update_service.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What every updater test stands on: a running test service, an installation,
// a release folder to publish, a staging root and a download cache, with an
// updater wired to them, fresh for each test function.
// The base of a test class: its init() and cleanup() slots make and end all that.
class UpdateFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { stopFixture(); }

protected:
    std::unique_ptr<TestService> service;
    std::unique_ptr<QTemporaryDir> install;
    std::unique_ptr<QTemporaryDir> release;
    std::unique_ptr<QTemporaryDir> staging;
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<UpdateService> updater;

    // Empty when everything came up, else what did not.
    QString startFixture();
    void stopFixture();
    // A fresh updater over the same places, as the program's next start makes.
    void startUpdater();

    QString inInstall(const QString &relative) const { return install->path() + QLatin1Char('/') + relative; }
    QString inRelease(const QString &relative) const { return release->path() + QLatin1Char('/') + relative; }

    // Publishes the release folder with these test controls; the HTTP status.
    int publishRelease(QJsonObject controls = {});
};
