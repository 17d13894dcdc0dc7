// The request, the service registry and factory, the error factory and the small helpers.

#include "ReverseGeocodeTestSupport.h"

#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <cstring>
#include <thread>

using namespace rgtest;

namespace {

// A service under the test's control: counts instances and lookups, can be held at a gate.
struct ProbeService : VKRGService
{
    // Goes up by one whenever a probe is constructed, through the initializer of serial. Nothing
    // resets it, so a test that needs a number reads the count before and after and compares the
    // difference.
    static inline std::atomic<int> instances{0};
    // Raised before the gate is tried, so a test that sees it rise knows a lookup has entered
    // process even while that lookup is being held.
    static inline std::atomic<int> lookups{0};
    static inline QSemaphore gate{0};
    // While this is true, each lookup waits for one permit of gate. A test that sets it must clear
    // it and release as many permits as there are held lookups, or the lookups stay blocked.
    static inline std::atomic<bool> holdAtGate{false};
    // Copied into myCredential at construction. Changing it has no effect on existing probes, so a
    // test has to flush the factory before a new value can show up in an answer.
    static inline QString credential;

    QString myCredential = credential;
    // Numbers the probes in order of construction, starting at 1. It goes into the answer's
    // locality, which makes two instances with the same credential distinguishable.
    int serial = ++instances;

    // Follows the order a request expects: announce querying, look up, post the result with an
    // empty error. The locality joins credential and serial, so the probe constructed fifth with
    // the credential "old" answers "old#5" and a test can tell which instance did the work.
    bool process(const VKRGRequest &request) override
    {
        request.postQuerying(true);
        ++lookups;
        if (holdAtGate)
            gate.acquire();
        VKPlacemark placemark(request.coordinate());
        placemark.setLocality(QStringLiteral("%1#%2").arg(myCredential).arg(serial));
        request.postResult(placemark, VKError());
        return true;
    }
    // Refuses with a domain and code of its own, so a caller that receives ("probe", 7) knows the
    // error came from the service and not from the code that looks services up.
    bool preFlightCheck(const QVariantMap &, VKError *error) override
    {
        VKError::set(error, VKError(QStringLiteral("probe"), 7));
        return false;
    }
    static QStringList supportedLanguageCodes() { return {QStringLiteral("en"), QStringLiteral("de")}; }
};

// Runs while this file's globals are initialised, so the name "probe" is already known when the
// first test starts. The returned flag is kept and checked by the first registry test.
const bool probeRegistered =
    VKRGServiceFactory::registerServiceClass(VKRGServiceClass::of<ProbeService>(QStringLiteral("ProbeService")),
                                             QStringLiteral("probe"));

QVariantMap probeOptions()
{
    return {{QStringLiteral("serviceName"), QStringLiteral("probe")}};
}

} // namespace

TEST(ServiceRegistry, EveryServiceRegistersItselfWhenTheLibraryLoads)
{
    ASSERT_TRUE(probeRegistered);
    const QStringList names{"coreLocation", "geonamesCities", "geonamesLocal"};
    for (const QString &name : names)
        EXPECT_TRUE(VKRGServiceFactory::hasServiceClassForServiceName(name)) << name.toStdString();

    QString resolved;
    // The second argument receives the name the factory settled on. It is filled in on success
    // and, as the later call with an unregistered name shows, on failure too.
    auto cities = VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName(
        QStringLiteral("geonamesCities"), &resolved);
    ASSERT_TRUE(cities.has_value());
    EXPECT_EQ(cities->className, QStringLiteral("VKRGGeoNamesCitiesService"));
    EXPECT_EQ(resolved, QStringLiteral("geonamesCities"));
    EXPECT_EQ(cities->supportedLanguageCodes(), (QStringList{"en", "de", "fr", "es"}));
    EXPECT_EQ(cities->batchSize(), 1u);
    EXPECT_TRUE(cities->license().contains(QStringLiteral("GeoNames")));

    // An unknown name: no class, and the name is handed back.
    resolved.clear();
    EXPECT_FALSE(VKRGServiceFactory::sharedServiceFactory()
                     ->serviceClassWithPreferredName(QStringLiteral("noSuchService"), &resolved)
                     .has_value());
    EXPECT_EQ(resolved, QStringLiteral("noSuchService"));
}

TEST(ServiceRegistry, DescriptorThatCannotCreateAServiceIsIgnored)
{
    // Filled in by hand with just a class name instead of through VKRGServiceClass::of, so it has
    // no means to make an instance. Registration has to report false and leave the name unknown;
    // otherwise a later lookup would find a class it could not use.
    VKRGServiceClass empty;
    empty.className = QStringLiteral("NotAService");
    EXPECT_FALSE(VKRGServiceFactory::registerServiceClass(empty, QStringLiteral("notAService")));
    EXPECT_FALSE(VKRGServiceFactory::hasServiceClassForServiceName(QStringLiteral("notAService")));
}

// Asking with an empty name yields the default service. The name must belong to a registered
// class, and flushing drops instances without causing a second choice.
TEST(ServiceRegistry, DefaultNameIsChosenOnceAndSurvivesFlush)
{
    VKRGServiceFactory *factory = VKRGServiceFactory::sharedServiceFactory();
    const QString first = factory->serviceNameWithName(QString());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(VKRGServiceFactory::hasServiceClassForServiceName(first));
    factory->flushServices();
    EXPECT_EQ(factory->serviceNameWithName(QString()), first);
    // A name that is given comes back unchanged; the default stands in for an empty one.
    EXPECT_EQ(factory->serviceNameWithName(QStringLiteral("geonames")), QStringLiteral("geonames"));
}

TEST(ServiceRegistry, ConcurrentLookupsOfOneNameMakeOneInstance)
{
    VKRGServiceFactory *factory = VKRGServiceFactory::sharedServiceFactory();
    // Empties the factory first. If an earlier test had left a probe behind, both threads would
    // get that one, the difference below would be 0 and the race would go untested.
    factory->flushServices();
    const int before = ProbeService::instances;
    // Each thread writes its own pointer and the test reads them after both joins, so they need no
    // lock.
    std::shared_ptr<VKRGService> a, b;
    std::thread t1([&] { a = factory->serviceWithName(QStringLiteral("probe")); });
    std::thread t2([&] { b = factory->serviceWithName(QStringLiteral("probe")); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    // With 4 probes made before, the two calls must leave the count at 5. A factory that checked
    // for an instance and created one in separate unlocked steps could reach 6.
    EXPECT_EQ(ProbeService::instances - before, 1);
}

// Covers both sources of a pre-flight failure. With no class for the name, the geocoder reports
// 1011 itself; with a class, the service's own error comes through. The same error object serves
// both calls, so the second one also shows that an earlier error is overwritten.
TEST(ServiceRegistry, PreFlightOfUnknownServiceFailsWith1011)
{
    VKError error;
    EXPECT_FALSE(VKReverseGeocoder::preFlightCheck({{QStringLiteral("serviceName"), QStringLiteral("nope")}}, &error));
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011));
    EXPECT_EQ(error.message(), QStringLiteral("The reverse geocoding service could not be loaded"));

    // A known service answers for itself.
    EXPECT_FALSE(VKReverseGeocoder::preFlightCheck(probeOptions(), &error));
    EXPECT_TRUE(error.is(QStringLiteral("probe"), 7));
}

TEST(ReverseGeocoder, UnknownServiceIsNotStartedAndTellsNobody)
{
    RecordingDelegate delegate;
    VKReverseGeocoder geocoder(VKCoordinate2D{1, 2}, {{QStringLiteral("serviceName"), QStringLiteral("nope")}});
    geocoder.setDelegate(&delegate);
    EXPECT_FALSE(geocoder.start());
    // Leaves time for a late callback; checking the counter straight after start would miss one
    // that arrives afterwards.
    spin(100);
    EXPECT_EQ(delegate.calls, 0);
    EXPECT_FALSE(geocoder.isQuerying());
}

TEST(ReverseGeocoder, CoordinateAndResultSteps)
{
    const VKCoordinate2D coordinate{48.137154123456789, -11.576124987654321};
    VKReverseGeocoder geocoder(coordinate, probeOptions());
    const VKCoordinate2D stored = geocoder.coordinate();
    // Compares the bytes, which is stricter than a tolerance: a coordinate that passed through
    // float or a shortened decimal text on its way into the request would fail here.
    EXPECT_EQ(std::memcmp(&coordinate, &stored, sizeof coordinate), 0);
    EXPECT_FALSE(geocoder.placemark().has_value());

    RecordingDelegate delegate;
    ASSERT_TRUE(run(geocoder, delegate));
    EXPECT_EQ(delegate.calls, 1);
    ASSERT_TRUE(delegate.placemark.has_value());
    // The delegate still sees the request as querying; it turns false in the next step.
    EXPECT_TRUE(delegate.queryingDuringCallback);
    EXPECT_FALSE(geocoder.isQuerying());
    ASSERT_TRUE(geocoder.placemark().has_value());
    EXPECT_EQ(geocoder.placemark()->coordinate(), coordinate);

    // Boxed coordinates round-trip.
    EXPECT_EQ(vkCLLocationCoordinate2Value(vkValueWithCLLocationCoordinate2D(coordinate)), coordinate);
}

// The probe reads request.coordinate(), a single position, and that has to be the first of the
// list. The other two coordinates are accepted and get no answer.
TEST(ReverseGeocoder, ThreeCoordinatesForASingleCoordinateServiceAnswerTheFirst)
{
    VKReverseGeocoder geocoder(QList<VKCoordinate2D>{{1, 1}, {2, 2}, {3, 3}}, probeOptions());
    RecordingDelegate delegate;
    ASSERT_TRUE(run(geocoder, delegate));
    ASSERT_TRUE(delegate.placemark.has_value());
    EXPECT_EQ(delegate.placemark->coordinate(), (VKCoordinate2D{1, 1}));
}

// The lookup runs on another thread and may already have finished when the delegate is cleared. No
// call is expected in either case, so the delegate must be looked up at delivery and not
// remembered from start. Storing the placemark does not depend on having a delegate.
TEST(ReverseGeocoder, ClearedDelegateHearsNothingButResultIsStored)
{
    VKReverseGeocoder geocoder(VKCoordinate2D{5, 5}, probeOptions());
    RecordingDelegate delegate;
    geocoder.setDelegate(&delegate);
    ASSERT_TRUE(geocoder.start());
    geocoder.setDelegate(nullptr);
    ASSERT_TRUE(waitUntil([&] { return geocoder.placemark().has_value() && !geocoder.isQuerying(); }));
    EXPECT_EQ(delegate.calls, 0);
}

TEST(ReverseGeocoder, CancelAndDestructionStopDelivery)
{
    // Holds both lookups in the middle of process, so cancelling and destroying are certain to hit
    // requests that are still running.
    ProbeService::holdAtGate = true;
    const int lookupsBefore = ProbeService::lookups;
    RecordingDelegate cancelledDelegate, destroyedDelegate;
    VKReverseGeocoder cancelled(VKCoordinate2D{1, 1}, probeOptions());
    cancelled.setDelegate(&cancelledDelegate);
    auto destroyed = std::make_unique<VKReverseGeocoder>(VKCoordinate2D{2, 2}, probeOptions());
    destroyed->setDelegate(&destroyedDelegate);
    ASSERT_TRUE(cancelled.start());
    ASSERT_TRUE(destroyed->start());
    // Both lookups are counted before either is let go, so this wait succeeds only if the two
    // requests run side by side. A strictly serial queue would stop at 1 and fail here.
    ASSERT_TRUE(waitUntil([&] { return ProbeService::lookups - lookupsBefore == 2; }));
    cancelled.cancel();
    destroyed.reset(); // the caller let go while the lookup was still running
    // The flag is cleared before the permits are handed out, so lookups of later tests pass
    // freely; the two permits belong to the two lookups held above.
    ProbeService::holdAtGate = false;
    ProbeService::gate.release(2);
    // Gives the freed lookups time to post their results, so that a delivery to either delegate
    // would be counted before the checks.
    spin(200);
    EXPECT_EQ(cancelledDelegate.calls, 0);
    EXPECT_EQ(destroyedDelegate.calls, 0);
    EXPECT_FALSE(cancelled.placemark().has_value());
}

TEST(ReverseGeocoder, DestroyedQObjectDelegateIsForgotten)
{
    // Being a QObject as well as a delegate lets the geocoder notice its destruction. The test
    // never calls setDelegate(nullptr), yet delegate() must turn null while the request carries on
    // and stores its placemark.
    struct ObjectDelegate : QObject, RecordingDelegate
    {
    };
    auto delegate = std::make_unique<ObjectDelegate>();
    VKReverseGeocoder geocoder(VKCoordinate2D{3, 3}, probeOptions());
    geocoder.setDelegate(delegate.get());
    ASSERT_TRUE(geocoder.start());
    delegate.reset();
    EXPECT_EQ(geocoder.delegate(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return geocoder.placemark().has_value() && !geocoder.isQuerying(); }));
}

TEST(ReverseGeocoder, FlushKeepsWorkInFlightOnItsOldInstance)
{
    VKRGServiceFactory *factory = VKRGServiceFactory::sharedServiceFactory();
    // Set before the flush, so the instance created for the next request picks up "old".
    ProbeService::credential = QStringLiteral("old");
    factory->flushServices();
    ProbeService::holdAtGate = true;
    const int lookupsBefore = ProbeService::lookups;
    RecordingDelegate first;
    VKReverseGeocoder inFlight(VKCoordinate2D{1, 1}, probeOptions());
    inFlight.setDelegate(&first);
    ASSERT_TRUE(inFlight.start());
    // Makes sure the old instance is already at work before the credential changes and the factory
    // is flushed again.
    ASSERT_TRUE(waitUntil([&] { return ProbeService::lookups > lookupsBefore; }));

    ProbeService::credential = QStringLiteral("new");
    // The factory lets go of its instance here while a lookup is still inside it. The running
    // request must keep that instance alive and finish on it.
    factory->flushServices();
    ProbeService::holdAtGate = false;
    ProbeService::gate.release(1);
    ASSERT_TRUE(waitUntil([&] { return first.calls > 0 && !inFlight.isQuerying(); }));
    // Checks the prefix alone, since the serial after "#" depends on how many probes earlier tests
    // made.
    EXPECT_TRUE(first.placemark->locality().startsWith(QStringLiteral("old#")));

    // A request started after the flush must get a newly built instance, which is visible through
    // the new credential.
    const RecordingDelegate second = lookUp({1, 1}, probeOptions());
    ASSERT_TRUE(second.placemark.has_value());
    EXPECT_TRUE(second.placemark->locality().startsWith(QStringLiteral("new#")));
}

TEST(ErrorFactory, StatusesChooseTextsAndCodes)
{
    struct Case
    {
        qint64 status;
        bool personal;
        qint64 code;
        const char *description;
        const char *suggestionStart;
    };
    // The rows pin the status classes: 401 and 403 mean a rejected key, 402 and 429 a used-up
    // quota, 500 and above a service that is down, and 0 becomes code 1011 for no contact at all.
    // The remaining rows keep their number in the text; 499 sits just below the server-error
    // range. The personal flag switches the suggestion between "your" and "the shared".
    const Case cases[] = {
        {401, false, 401, "the geocoding service rejected the API key.", "The shared the geocoding service API key"},
        {403, true, 403, "the geocoding service rejected the API key.", "Check your the geocoding service API key"},
        {0, false, 1011, "Could not reach the geocoding service.", "Check your internet connection"},
        {402, true, 402, "the geocoding service usage limit reached.", "Your the geocoding service quota"},
        {429, false, 429, "the geocoding service usage limit reached.", "The shared the geocoding service quota"},
        {503, false, 503, "the geocoding service is temporarily unavailable.", "The service reported"},
        {500, true, 500, "the geocoding service is temporarily unavailable.", "The service reported"},
        {404, false, 404, "the geocoding service returned an unexpected response (code 404).", "There may be"},
        {499, false, 499, "the geocoding service returned an unexpected response (code 499).", "There may be"},
        {-1, false, -1, "the geocoding service returned an unexpected response (code -1).", "There may be"},
    };
    for (const Case &c : cases) {
        // No service name is given, so the general words "the geocoding service" take its place in
        // the texts, and "API key" stands in for the missing credential name.
        const VKError error = vkReverseGeocodeErrorForService(QString(), c.status, nullptr, c.personal, QString());
        EXPECT_EQ(error.domain(), VKReverseGeocodeErrorDomain);
        EXPECT_EQ(error.code(), c.code) << c.status;
        EXPECT_EQ(error.message(), QString::fromUtf8(c.description)) << c.status;
        EXPECT_TRUE(error.recoverySuggestion().startsWith(QString::fromUtf8(c.suggestionStart)))
            << c.status << " " << error.recoverySuggestion().toStdString();
    }

    const VKError transport(QStringLiteral("QNetworkReply"), 4, QStringLiteral("Socket closed"));
    // Status 0 with a transport error: the low-level cause stays reachable through
    // underlyingError(), while the message speaks of the service. The credential name plays no
    // part in this message.
    const VKError noReply = vkReverseGeocodeErrorForService(QStringLiteral("GeoNames"), 0, &transport, true,
                                                            QStringLiteral("username"));
    EXPECT_EQ(noReply.message(), QStringLiteral("Could not reach GeoNames."));
    ASSERT_NE(noReply.underlyingError(), nullptr);
    EXPECT_EQ(noReply.underlyingError()->message(), QStringLiteral("Socket closed"));

    const VKError rejected =
        vkReverseGeocodeErrorForService(QStringLiteral("Mapbox"), 401, nullptr, true, QStringLiteral("access token"));
    EXPECT_EQ(rejected.message(), QStringLiteral("Mapbox rejected the access token."));
    EXPECT_EQ(rejected.recoverySuggestion(),
              QStringLiteral("Check your Mapbox access token in Settings… › Geocoding Services. It may be incorrect, "
                             "expired, or not enabled for reverse geocoding."));
}

TEST(Helpers, LanguageMatchAndFirstObject)
{
    const QStringList list{"en", "de", "fr", "es"};
    // Matching is exact and case-sensitive, and the first entry is the fallback. "it" is not
    // listed and gives "en", as does "FR", because only "fr" is in the list. An empty list has no
    // first entry, so the result is null.
    EXPECT_EQ(vkReverseGeocodeSupportedLanguageCode(list, QStringLiteral("it")), QStringLiteral("en"));
    EXPECT_EQ(vkReverseGeocodeSupportedLanguageCode(list, QString()), QStringLiteral("en"));
    EXPECT_EQ(vkReverseGeocodeSupportedLanguageCode(list, QStringLiteral("fr")), QStringLiteral("fr"));
    EXPECT_EQ(vkReverseGeocodeSupportedLanguageCode(list, QStringLiteral("FR")), QStringLiteral("en"));
    EXPECT_TRUE(vkReverseGeocodeSupportedLanguageCode({}, QStringLiteral("fr")).isNull());

    EXPECT_EQ(vkReverseGeocodeFirstObject(QVariantList{1, 2}), QVariant(1));
    // An empty list and a value that is not a list both give an invalid QVariant, so callers can
    // test one condition before using the result.
    EXPECT_FALSE(vkReverseGeocodeFirstObject(QVariantList{}).isValid());
    EXPECT_FALSE(vkReverseGeocodeFirstObject(QVariant(QStringLiteral("text"))).isValid());

    const VKPlacemark bare(VKCoordinate2D{1, 2});
    // Tests for null and not merely for empty, because a field that was never set has to be
    // distinguishable from one that a service filled with an empty text.
    EXPECT_TRUE(bare.locality().isNull());
    EXPECT_TRUE(bare.country().isNull());
    EXPECT_FALSE(bare.altitude().has_value());
    EXPECT_TRUE(bare.extendedInfo().isEmpty());
}

TEST(Helpers, LoopbackHostsAreReachableAndOverrideWins)
{
    EXPECT_TRUE(vkReverseGeocodeIsHostAccessible(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(vkReverseGeocodeIsHostAccessible(QStringLiteral("localhost")));
    EXPECT_FALSE(vkReverseGeocodeIsHostAccessible(QString()));
    vkReverseGeocodeSetReachabilityOverride([](const QString &) { return false; });
    EXPECT_FALSE(vkReverseGeocodeIsHostAccessible(QStringLiteral("127.0.0.1")));
    // An empty function removes the override. It applies to the whole process, so leaving it in
    // place would make hosts look unreachable to later tests.
    vkReverseGeocodeSetReachabilityOverride({});
    EXPECT_TRUE(vkReverseGeocodeIsHostAccessible(QStringLiteral("127.0.0.1")));
}
