// Predicate parsing and evaluation, checked on plain dictionaries (key paths look into maps).

#include "platform/store/Predicate.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {
// One row of the table: a format, the arguments its placeholders take from left to right, and the
// result expected against the shared dictionary. A %K takes a key path from the list, and %@ or %d
// takes a value.
struct Case
{
    const char *format;
    QVariantList arguments;
    bool expected;
};
} // namespace

TEST(Predicate, FormsUsedByTheProgramEvaluateAsExpected)
{
    // Fixed in UTC, so the date rows don't depend on the time zone of the machine.
    const QDateTime t0(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
    const QDateTime t1 = t0.addSecs(3600);
    // There is deliberately no "missing" key, so rows naming it test an absent value. The nested
    // map lets "track.index" step through one level to reach 3.
    const QVariantMap obj{
        {QStringLiteral("name"), QStringLiteral("Zürich Hauptbahnhof")},
        {QStringLiteral("count"), 5},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("flag"), true},
        {QStringLiteral("beginDate"), t0},
        {QStringLiteral("endDate"), t1},
        {QStringLiteral("description"), QStringLiteral("Europe/Zurich")},
        {QStringLiteral("track"), QVariantMap{{QStringLiteral("index"), 3}}},
    };
    // 10:01, between beginDate 10:00 and endDate 11:00. In the overlap row neither comparison
    // holds, so the negation gives true. With 11:00:01 instead, endDate is earlier, the negation
    // gives false, and the nil half can't rescue it because both dates are set.
    const QDateTime inside = t0.addSecs(60);
    const QList<Case> cases = {
        {"name == %@", {QStringLiteral("Zürich Hauptbahnhof")}, true},
        {"name == %@", {QStringLiteral("zürich hauptbahnhof")}, false},
        {"name ==[c] %@", {QStringLiteral("zürich hauptbahnhof")}, true},
        {"%K BEGINSWITH[cd] %@", {QStringLiteral("name"), QStringLiteral("zur")}, true},
        {"%K BEGINSWITH %@", {QStringLiteral("name"), QStringLiteral("zur")}, false},
        {"name CONTAINS[cd] %@", {QStringLiteral("BAHN")}, true},
        {"name ENDSWITH 'hof'", {}, true},
        {"description like '*/*'", {}, true},
        {"description LIKE 'Europe/Z?rich'", {}, true},
        {"description like 'Europe'", {}, false},
        {"count == 5 && ratio < 1", {}, true},
        {"count > 5 OR flag == YES", {}, true},
        {"NOT (count >= 5)", {}, false},
        // One argument holding the list (a bare {QVariantList{...}} is the list itself to clang).
        {"count IN %@", {QVariant(QVariantList{1, 5, 9})}, true},
        {"name IN %@", {QStringList{QStringLiteral("a")}}, false},
        {"missing == nil", {}, true},
        {"missing != NULL", {}, false},
        {"name != nil", {}, true},
        {"missing != %@", {QStringLiteral("x")}, true},   // absent differs from a value
        {"missing < %@", {5}, false},                     // no order with an absent value
        {"track.index == 3", {}, true},
        {"(!(endDate < %@ || beginDate > %@)) || (endDate == nil && beginDate == nil)", {inside, inside}, true},
        {"(!(endDate < %@ || beginDate > %@)) || (endDate == nil && beginDate == nil)", {t1.addSecs(1), t1.addSecs(1)}, false},
        {"(%K != nil) && (%K >= -90) && (%K <= 90)", {QStringLiteral("count"), QStringLiteral("count"), QStringLiteral("count")}, true},
        {"%K == %d", {QStringLiteral("count"), 5}, true},
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE", {}, false},
    };
    for (const Case &c : cases) {
        Error error;
        const Predicate p = Predicate::format(QString::fromUtf8(c.format), c.arguments, &error);
        // A null predicate has no result worth comparing, so a failed parse ends the test here,
        // while a wrong result below lets the later rows run.
        ASSERT_FALSE(p.isNull()) << c.format << ": " << error.description().toStdString();
        EXPECT_EQ(p.evaluateValue(obj), c.expected) << c.format;
    }
    // SELF: filtering plain strings.
    const Predicate self = Predicate::format(QStringLiteral("self BEGINSWITH[cd] %@"), {QStringLiteral("é")});
    // SELF is the string itself, not a key looked up in it. "é" matches the "E" only because [cd]
    // ignores both case and accents.
    EXPECT_TRUE(self.evaluateValue(QStringLiteral("Ecole")));
    EXPECT_FALSE(self.evaluateValue(QStringLiteral("Lyon")));
}

TEST(Predicate, MalformedFormatsGiveAnErrorNotACrash)
{
    // "%K == %@" is well formed, but fails here because the argument list is empty.
    for (const char *bad : {"name ==", "name == 'open", "(a == 1", "a === 1", "%K == %@", "a BETWEEN 1", "a == 1 &&", "#"}) {
        Error error;
        // Failure must show both ways: a null predicate and a filled error.
        EXPECT_TRUE(Predicate::format(QString::fromUtf8(bad), {}, &error).isNull()) << bad;
        EXPECT_FALSE(error.isNull()) << bad;
    }
}
