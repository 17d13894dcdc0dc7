#pragma once
// The application's factory settings and the small counters and gates kept in the user defaults.
//
// Factory defaults: the bundle resource "UserDefaults" (resources/UserDefaults.plist) plus the four
// unit settings chosen by the locale's measurement system (metric: distance 0 m, speed 1 km/h,
// temperature 0 °C, pressure 1 mbar; otherwise 1 ft, 3 mph, 2 °F, 2 inHg). They are registered
// with the standard defaults once per process (initialize()), which also
//   - removes stored property tables (keys ending in "Properties7") whose set of attribute keys
//     differs from the factory table, so that the factory table applies again;
//   - stores YES under "RNAutomaticallyChecksForUpdates" when no value is present at all.

#include "platform/Error.h"

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>

class UserDefaults;

class ZMUserDefaults
{
public:
    // Registers the factory defaults with UserDefaults::standard() and applies the rules above;
    // runs once per process (later calls do nothing). Call before the first setting is read.
    static void initialize();

    // The factory settings (for reset actions), built once per process, safe from any thread.
    static QVariantMap factoryDefaults();

    // The factory settings for a locale from the contents of the "UserDefaults" resource.
    static QVariantMap factoryDefaults(const QVariantMap &bundleDefaults, const QLocale &locale);
    // The contents of the "UserDefaults" resource; an empty dictionary (and the error) when it is
    // missing or unreadable.
    static QVariantMap bundleDefaults(Error *error = nullptr);

    // Registration steps on a given defaults object (initialize() runs them on the standard one).
    static void registerFactoryDefaults(UserDefaults *defaults, const QVariantMap &factory);

    // The date stored under "dateLastUsed7" when the defaults were first registered in this run.
    static QDateTime previousDateUsed();

    // Days on which an export was completed ("daysActiveCount7").
    static qint64 daysActivelyUsed(UserDefaults *defaults = nullptr);
    static void setDaysActivelyUsed(qint64 count, UserDefaults *defaults = nullptr);

    // The once-a-day gate for prompts: false once a prompt was shown today ("dateLastPrompted7",
    // compared as calendar days in local time), and for the rest of the run after that.
    static bool zemlografMayPrompt(UserDefaults *defaults = nullptr, const QDateTime &now = QDateTime::currentDateTime());
    static void zemlografDidPrompt(UserDefaults *defaults = nullptr, const QDateTime &now = QDateTime::currentDateTime());

    // The values the user actually stored, without registered factory values.
    static QVariantMap customizedDefaults(UserDefaults *defaults = nullptr);

    // Forces the interface language ("AppleLanguages": the language, the marker "force", then the
    // previous list); a null language undoes a forced one. When something changed, the
    // application quits and starts again. Returns whether it changed anything.
    static bool forceLanguage(const QString &language, UserDefaults *defaults = nullptr);

    // Forgets the run's state (previous date used, prompt gate), as a new run would. For tests.
    static void resetRunStateForTesting();
};
