/*
 * Builds and tears down the per-test world for updater tests. init() calls startFixture(), which
 * starts a fresh test service, four temporary folders and an updater wired to them. It fails the
 * test with the returned reason when any part did not come up. cleanup() calls stopFixture(),
 * which releases everything.
 */
#include "support/update_fixture.h"

#include "shell/logger.h"

#include <QTest>

void UpdateFixture::initTestCase()
{
    // Runs once per test class, before the first init().
    Logger::instance().init();
}

void UpdateFixture::init()
{
    const QString trouble = startFixture();
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
}

QString UpdateFixture::startFixture()
{
    // A new service for each test function. A failed start returns before any folder is made.
    service = std::make_unique<TestService>();
    if (!service->start())
        return QStringLiteral("the test service did not start");
    install = std::make_unique<QTemporaryDir>();
    release = std::make_unique<QTemporaryDir>();
    staging = std::make_unique<QTemporaryDir>();
    cache = std::make_unique<QTemporaryDir>();
    if (!install->isValid() || !release->isValid() || !staging->isValid() || !cache->isValid())
        return QStringLiteral("a temporary folder could not be made");
    // startUpdater() reads all four folder paths, so it runs only after every folder proved valid.
    startUpdater();
    return {};
}

void UpdateFixture::startUpdater()
{
    updater = std::make_unique<UpdateService>();
    updater->setBaseUrl(service->baseUrl());
    updater->setInstallDir(install->path());
    updater->setStagingRootForTesting(staging->path());
    updater->setCacheRootForTesting(cache->path());
}

void UpdateFixture::stopFixture()
{
    // The updater goes first: it may still be talking to the service.
    updater.reset();
    // The service and the folders go after the updater, which may still point at them.
    service.reset();
    install.reset();
    release.reset();
    staging.reset();
    cache.reset();
}

int UpdateFixture::publishRelease(QJsonObject controls)
{
    // The release folder's path is always sent as "folder", replacing any caller value of that
    // key.
    controls.insert(QStringLiteral("folder"), release->path());
    int status = 0;
    service->call("POST", QStringLiteral("/test/update"), controls, &status);
    return status;
}
