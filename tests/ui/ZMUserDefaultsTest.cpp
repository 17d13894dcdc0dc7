/*
 * Checks how factory settings are put together, registered on a settings store and overridden by
 * stored values, along with the daily prompt gate, the usage counter, the date of the previous use
 * and the forcing of a language. Tests that need a store open one on a file in the fixture's
 * temporary directory. Part of the state lives for the length of a run and outside the store, so
 * the fixture clears it before each test; otherwise results would depend on which test ran earlier
 * in the process.
 */
#include "ui/ZMUserDefaults.h"

#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds one entry of a property table. Key and flag vary separately because only the keys decide
// whether a stored table survives registration.
QVariantMap row(const QString &key, bool enabled = true)
{
    return QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("enabled"), enabled}};
}

class ZMUserDefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // path in a directory that could not be created.
        ASSERT_TRUE(m_dir.isValid());
        ZMUserDefaults::resetRunStateForTesting();
    }

    // A settings file of its own, reopened as a new run would.
    std::unique_ptr<UserDefaults> open()
    {
        return std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("settings.plist")));
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty directory,
    // which is removed together with the settings file afterwards.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ZMUserDefaultsTest, FactoryDefaultsFromTheResourceAndTheLocale)
{
    Error error;
    const QVariantMap bundle = ZMUserDefaults::bundleDefaults(&error);
    ASSERT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(bundle.value(QStringLiteral("coordinateUnit")).toLongLong(), 0);
    EXPECT_EQ(bundle.value(QStringLiteral("extensionLimitSeconds")).toLongLong(), 300);
    EXPECT_TRUE(bundle.value(QStringLiteral("gcProperties7")).toList().size() > 0);
    // Must be absent so that the first run stores YES as a value of the user's own.
    EXPECT_FALSE(bundle.contains(QStringLiteral("RNAutomaticallyChecksForUpdates")));

    struct Case { QLocale locale; qint64 distance, speed, temperature, pressure; };
    // The country makes the difference, not the language: English expects 1, 3, 2, 2 with the
    // United States but 0, 1, 0, 1 with the United Kingdom, the same as German and French.
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), 0, 1, 0, 1},
        {QLocale(QLocale::French, QLocale::France), 0, 1, 0, 1},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1, 3, 2, 2},
        // Qt's ImperialUKSystem: before, British English got feet, mph, °F and inHg.
        {QLocale(QLocale::English, QLocale::UnitedKingdom), 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        const QVariantMap factory = ZMUserDefaults::factoryDefaults(bundle, c.locale);
        EXPECT_EQ(factory.value(QStringLiteral("distanceUnit")).toLongLong(), c.distance) << c.locale.name().toStdString();
        EXPECT_EQ(factory.value(QStringLiteral("speedUnit")).toLongLong(), c.speed) << c.locale.name().toStdString();
        EXPECT_EQ(factory.value(QStringLiteral("temperatureUnit")).toLongLong(), c.temperature) << c.locale.name().toStdString();
        EXPECT_EQ(factory.value(QStringLiteral("pressureUnit")).toLongLong(), c.pressure) << c.locale.name().toStdString();
        // The locale must not touch this one: it keeps the bundle's 0 in every case.
        EXPECT_EQ(factory.value(QStringLiteral("coordinateUnit")).toLongLong(), 0);
    }
    // Without the resource only the four units remain.
    EXPECT_EQ(ZMUserDefaults::factoryDefaults(QVariantMap(), QLocale(QLocale::German)).size(), 4);

    // Without arguments the function finds bundle and locale itself. speedUnit is there even
    // without a bundle and gcProperties7 comes from the resource, so finding both shows that the
    // two sources were merged.
    const QVariantMap shared = ZMUserDefaults::factoryDefaults();
    EXPECT_EQ(shared, ZMUserDefaults::factoryDefaults());
    EXPECT_TRUE(shared.contains(QStringLiteral("speedUnit")));
    EXPECT_TRUE(shared.contains(QStringLiteral("gcProperties7")));
}

TEST_F(ZMUserDefaultsTest, RegistrationStoredUnitsWin)
{
    auto defaults = open();
    // Stored before registration and different from the German default of 1, so reading 4
    // afterwards shows that the stored value wins. pressureUnit is not stored and falls back to
    // the registered 1.
    defaults->setValue(QStringLiteral("speedUnit"), qint64(4));
    ZMUserDefaults::registerFactoryDefaults(defaults.get(),
                                            ZMUserDefaults::factoryDefaults({}, QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("speedUnit")), 4);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("pressureUnit")), 1);
    // A registered value can be read but is not the user's own, so it must not be listed as
    // customized.
    EXPECT_FALSE(ZMUserDefaults::customizedDefaults(defaults.get()).contains(QStringLiteral("pressureUnit")));
    EXPECT_TRUE(ZMUserDefaults::customizedDefaults(defaults.get()).contains(QStringLiteral("speedUnit")));
}

TEST_F(ZMUserDefaultsTest, PropertyTablesWithOtherKeysAreRemoved)
{
    const QVariantList factoryTable{row(QStringLiteral("altitude")), row(QStringLiteral("heading"), false),
                                    row(QStringLiteral("speed"), false)};
    const QVariantMap factory{{QStringLiteral("gcProperties7"), factoryTable},
                              {QStringLiteral("gcOther"), QVariantList{row(QStringLiteral("x"))}}};
    // Tables are compared as sets of keys. Speed, altitude, heading, speed comes down to the
    // factory's three keys and is kept; an added waterDepth or a missing heading makes the sets
    // differ and the stored table goes. An empty list differs too, while a value that is no list
    // is left alone.
    struct Case { const char *name; QVariant stored; bool kept; };
    const Case cases[] = {
        {"same keys, other order and flags",
         QVariantList{row(QStringLiteral("speed")), row(QStringLiteral("altitude"), false), row(QStringLiteral("heading"))}, true},
        {"duplicates don't count",
         QVariantList{row(QStringLiteral("speed")), row(QStringLiteral("altitude")), row(QStringLiteral("heading")),
                      row(QStringLiteral("speed"))}, true},
        {"key added",
         QVariantList{row(QStringLiteral("speed")), row(QStringLiteral("altitude")), row(QStringLiteral("heading")),
                      row(QStringLiteral("waterDepth"))}, false},
        {"key removed", QVariantList{row(QStringLiteral("speed")), row(QStringLiteral("altitude"))}, false},
        {"empty table", QVariantList{}, false},
        {"not a table", QStringLiteral("text"), true},
    };
    for (const Case &c : cases) {
        auto defaults = open();
        // All cases share one settings file, so both keys are written anew before registration,
        // whatever the previous case left.
        defaults->setValue(QStringLiteral("gcProperties7"), c.stored);
        defaults->setValue(QStringLiteral("gcOther"), QVariantList{row(QStringLiteral("y"))});
        ZMUserDefaults::registerFactoryDefaults(defaults.get(), factory);
        // contains() answers for stored values only: after a removal it is false although
        // arrayForKey() still returns the registered table.
        EXPECT_EQ(defaults->contains(QStringLiteral("gcProperties7")), c.kept) << c.name;
        if (!c.kept) {
            // The factory table applies again.
            EXPECT_EQ(defaults->arrayForKey(QStringLiteral("gcProperties7")), factoryTable) << c.name;
        }
        // Only keys ending in "Properties7" are property tables.
        EXPECT_TRUE(defaults->contains(QStringLiteral("gcOther"))) << c.name;
        // The removal is saved.
        EXPECT_EQ(open()->contains(QStringLiteral("gcProperties7")), c.kept) << c.name;
    }
}

TEST_F(ZMUserDefaultsTest, AutomaticUpdateChecksStoredOnceAsYes)
{
    const QString key = QStringLiteral("RNAutomaticallyChecksForUpdates");
    {
        auto defaults = open();
        // An empty factory map is enough, as registration stores this key by itself when it is
        // absent.
        ZMUserDefaults::registerFactoryDefaults(defaults.get(), {});
        EXPECT_TRUE(defaults->contains(key));
        EXPECT_TRUE(defaults->boolForKey(key));
        defaults->setValue(key, false);
        // Puts the NO into the file before the block destroys this store, so that the next one
        // reads it from there.
        ASSERT_TRUE(defaults->synchronize());
    }
    auto defaults = open();
    ZMUserDefaults::registerFactoryDefaults(defaults.get(), {});
    EXPECT_FALSE(defaults->boolForKey(key)); // a stored NO stays NO
    EXPECT_TRUE(defaults->contains(key));
}

TEST_F(ZMUserDefaultsTest, PromptGateOncePerCalendarDay)
{
    const QDateTime morning(QDate(2026, 3, 10), QTime(9, 0));
    auto defaults = open();
    EXPECT_TRUE(ZMUserDefaults::zemlografMayPrompt(defaults.get(), morning)); // fresh installation
    // Closes the gate twice over: for the rest of this run, and by a stored date for later runs on
    // the same calendar day.
    ZMUserDefaults::zemlografDidPrompt(defaults.get(), morning);
    EXPECT_FALSE(ZMUserDefaults::zemlografMayPrompt(defaults.get(), morning.addSecs(3600)));
    // The gate stays closed for the rest of the run, even past midnight.
    EXPECT_FALSE(ZMUserDefaults::zemlografMayPrompt(defaults.get(), morning.addDays(1)));

    ZMUserDefaults::resetRunStateForTesting(); // a new run, the same day
    // It is 11:00 on the same day and the run state is cleared, so only the stored date can
    // refuse.
    EXPECT_FALSE(ZMUserDefaults::zemlografMayPrompt(defaults.get(), morning.addSecs(7200)));
    ZMUserDefaults::resetRunStateForTesting(); // a new run, the next day
    EXPECT_TRUE(ZMUserDefaults::zemlografMayPrompt(defaults.get(), morning.addDays(1)));
}

TEST_F(ZMUserDefaultsTest, CountersAndPreviousDateUsed)
{
    const QDateTime lastUsed(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    auto defaults = open();
    EXPECT_EQ(ZMUserDefaults::daysActivelyUsed(defaults.get()), 0);
    ZMUserDefaults::setDaysActivelyUsed(3, defaults.get());
    EXPECT_EQ(ZMUserDefaults::daysActivelyUsed(defaults.get()), 3);

    // Must be stored before registration, which is the step that takes the date over for
    // previousDateUsed().
    defaults->setValue(QStringLiteral("dateLastUsed7"), lastUsed);
    ZMUserDefaults::registerFactoryDefaults(defaults.get(), {});
    EXPECT_EQ(ZMUserDefaults::previousDateUsed(), lastUsed);
    // Fixed for the run.
    defaults->setValue(QStringLiteral("dateLastUsed7"), lastUsed.addDays(5));
    // The store now holds 7 January, yet the second registration in the same run must keep 2
    // January.
    ZMUserDefaults::registerFactoryDefaults(defaults.get(), {});
    EXPECT_EQ(ZMUserDefaults::previousDateUsed(), lastUsed);
}

TEST_F(ZMUserDefaultsTest, ForcingTheCurrentLanguageChangesNothing)
{
    auto defaults = open();
    const QVariantList languages{QStringLiteral("de"), QStringLiteral("en")};
    defaults->setValue(QStringLiteral("AppleLanguages"), languages);
    // "de" already leads the list, so there is nothing to force: the result is false and "en"
    // stays in second place.
    EXPECT_FALSE(ZMUserDefaults::forceLanguage(QStringLiteral("de"), defaults.get()));
    EXPECT_EQ(defaults->arrayForKey(QStringLiteral("AppleLanguages")), languages);
    // Undoing when nothing was forced changes nothing either.
    EXPECT_FALSE(ZMUserDefaults::forceLanguage(QString(), defaults.get()));
    EXPECT_EQ(defaults->arrayForKey(QStringLiteral("AppleLanguages")), languages);
}
