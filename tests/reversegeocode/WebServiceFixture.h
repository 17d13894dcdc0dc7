/*
 * Lets a test run geocoding requests through the service classes and inspect both ends: the
 * request that reached the server and the result the delegate recorded. A test queues a reply
 * first, then calls lookUp, then reads target() and the returned delegate. The settings made in
 * SetUp apply to the whole process, so TearDown undoes the redirection, timing, cache, language
 * and reachability settings, while credentials are simply set anew for each test. Services are
 * flushed at both ends, so an instance made under one set of settings does not answer under
 * another.
 */
#pragma once
// Fixture of the web-service tests: every endpoint points at a local fake server, pauses are cut
// to nothing, every credential is set, the user's languages are fixed, and no answer is cached (a
// case asks the same address again for another canned reply).

#include "ReverseGeocodeTestSupport.h"

#include "tests/support/FakeHttpServer.h"

#include "reversegeocode/VKRGBigDataCloudService.h"
#include "reversegeocode/VKRGBingService.h"
#include "reversegeocode/VKRGCloudMadeService.h"
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"
#include "reversegeocode/VKRGGeoNamesService.h"
#include "reversegeocode/VKRGGoogleService.h"
#include "reversegeocode/VKRGMapBoxService.h"
#include "reversegeocode/VKRGMapzenService.h"
#include "reversegeocode/VKRGOpenCageProxyService.h"
#include "reversegeocode/VKRGOpenCageService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace rgtest {

// These are endpoint keys, not service names. There is none for geonamesAltitude, although its
// requests reach the fake server as well.
inline const QStringList WebEndpointKeys{"bing", "nominatim", "cloudMade", "openCage", "mapBox", "geonames",
                                         "mapzenOSM", "google", "bigDataCloud", "openCageProxy"};

class WebServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        for (const QString &key : WebEndpointKeys)
            VKRGWebEndpoints::setBaseUrl(key, server.baseUrl());
        // Multiplies the pauses services make between lookups; a test that measures such a pause
        // sets it back to 1.0 itself.
        vkRGSetPauseScale(0.0);
        vkRGSetRequestTimeout(10000);
        vkRGSetReplyCacheDirectory(QStringLiteral(""));
        vkReverseGeocodeSetPreferredLanguages({QStringLiteral("en-US"), QStringLiteral("de")});
        QCoreApplication::setApplicationVersion(QStringLiteral("7.0.0"));
        VKRGOpenCageService::setOpenCageUserKey(QStringLiteral("OCKEY"));
        VKRGMapBoxService::setMapBoxAccessToken(QStringLiteral("MBTOKEN"));
        VKRGBigDataCloudService::setBigDataCloudKey(QStringLiteral("BDCKEY"));
        VKRGBingService::setBingCredentials(QStringLiteral("BINGKEY"));
        VKRGCloudMadeService::setCloudMadeCredentials(QStringLiteral("CMKEY"));
        VKRGGoogleService::setGoogleAPIKey(QStringLiteral("GKEY"));
        VKRGMapzenService::setMapzenSearchKey(QStringLiteral("MZKEY"));
        VKRGGeoNamesService::setGeoNamesUsername(QStringLiteral("gnuser"));
        VKRGGeoNamesAltitudeService::setGeoNamesUsername(QStringLiteral("gnalt"));
        VKRGOpenCageProxyService::setServiceToken(QString());
        VKRGOpenCageProxyService::setDefaultServiceToken(QStringLiteral("DEFAULTTOKEN"));
        VKRGOpenCageProxyService::setSigningKey(QStringLiteral("signing-key-for-tests-0123456"));
        // Last on purpose: the next lookup builds its service after all the settings above are in
        // place.
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
    }

    void TearDown() override
    {
        for (const QString &key : WebEndpointKeys)
            VKRGWebEndpoints::setBaseUrl(key, QUrl());
        vkRGSetPauseScale(1.0);
        vkRGSetRequestTimeout(110 * 1000);
        vkRGSetReplyCacheDirectory(QString());
        vkReverseGeocodeSetPreferredLanguages({});
        // SetUp installs no override; this clears one that a test may have left behind.
        vkReverseGeocodeSetReachabilityOverride({});
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
    }

    // Runs one request against the fake server.
    RecordingDelegate lookUp(const QString &service, QVariantMap options = {},
                             const QList<VKCoordinate2D> &coordinates = {{48.1, 11.5}})
    {
        // Replaces a serviceName already present in the options, so the argument wins.
        options.insert(QStringLiteral("serviceName"), service);
        RecordingDelegate delegate;
        VKReverseGeocoder geocoder(coordinates, options);
        // Not an ASSERT, because GoogleTest's fatal assertions cannot be used in a function that
        // returns a value. A failed run is recorded and the delegate is returned as it stands.
        EXPECT_TRUE(run(geocoder, delegate));
        return delegate;
    }

    QByteArray target() const { return server.lastRequest().target; }

    FakeHttpServer server;
};

// The error a lookup ended with ("no error" when it found something).
inline VKError errorOf(const RecordingDelegate &delegate)
{
    // Lets a test compare code and message directly, without checking the optional first.
    return delegate.error.value_or(VKError());
}

} // namespace rgtest
