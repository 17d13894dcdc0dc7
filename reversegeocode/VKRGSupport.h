#pragma once
// Small helpers shared by the request and every service of the library: texts, the first element
// of a list, language matching, host reachability, the user's preferred languages and handing work
// to the main thread.

#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QStringList>
#include <QVariant>

#include <functional>

// The library's text for `english`, looked up with the English text as key (a missing translation
// gives the English text).
VKREVERSEGEOCODE_EXPORT QString vkRGLocalizedString(const char *english);
VKREVERSEGEOCODE_EXPORT QString vkRGLocalizedString(const QString &english);

// First element of a list, or an invalid QVariant for an empty or non-list value.
VKREVERSEGEOCODE_EXPORT QVariant vkReverseGeocodeFirstObject(const QVariant &list);

// `code` when `supportedCodes` holds exactly that text, else the list's first entry (the service's
// fallback), else a null string for an empty list.
VKREVERSEGEOCODE_EXPORT QString vkReverseGeocodeSupportedLanguageCode(const QStringList &supportedCodes,
                                                                      const QString &code);

// Whether `host` can be reached now: loopback names always; others unless the system's network
// information reports the machine offline (assumed reachable when no such information exists).
VKREVERSEGEOCODE_EXPORT bool vkReverseGeocodeIsHostAccessible(const QString &host);
// Sets up the system's network information on the main thread (called there by the factory, so
// that worker threads only read it).
VKREVERSEGEOCODE_EXPORT void vkRGPrepareReachability();
// Replaces the reachability test (tests); an empty function restores the real one.
VKREVERSEGEOCODE_EXPORT void vkReverseGeocodeSetReachabilityOverride(std::function<bool(const QString &host)> test);

// The user's preferred languages, most preferred first ("en-US", "de").
VKREVERSEGEOCODE_EXPORT QStringList vkReverseGeocodePreferredLanguages();
// Replaces the list (tests); an empty list restores the system's.
VKREVERSEGEOCODE_EXPORT void vkReverseGeocodeSetPreferredLanguages(const QStringList &languages);

// Runs `block` later on the main thread, in the order of the calls made from one thread.
VKREVERSEGEOCODE_EXPORT void vkRGPerformOnMainThread(std::function<void()> block);

// A text resource of the library ("GeoNamesCitiesLicense"): the licence shown by the
// application, as HTML; empty when there is none.
VKREVERSEGEOCODE_EXPORT QString vkRGLicenseText(const QString &resourceName);
