/*
 * Lets a test demand that two sets of points are identical and learn where they first differ.
 * sameTrackPoints compares the overall shape, then walks every point and column and hands each
 * pair of values to sameValueBits; the first difference ends the walk and becomes the failure
 * message. generallyReadPoints builds a set from stored bytes by way of dictionaries, to be held
 * against one made otherwise.
 */
#pragma once
// Two sets of compact track points compared to the last bit: the same points, keys, presence,
// kinds, numbers (their bits: -0.0, NaN and infinities included), dates (to the millisecond,
// with their time spec), times and order.

#include "model/ZMTrackPoints.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace trackpointstest {

// Types are compared first, since QVariant's own equality converts between numbers and would take
// the integer 1 for the double 1.0.
inline ::testing::AssertionResult sameValueBits(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return ::testing::AssertionFailure() << "type " << a.typeName() << " against " << b.typeName();
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        // With ==, a NaN would differ from itself and -0.0 would equal 0.0; comparing the bytes
        // gets both right.
        return std::memcmp(&x, &y, sizeof x) == 0 ? ::testing::AssertionSuccess()
                                                    : ::testing::AssertionFailure() << x << " against " << y;
    }
    if (a.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        // Equal instants are not enough, because the same moment in UTC and in local time differs
        // in time spec. Two invalid dates with the same spec count as equal, and their
        // milliseconds are not asked for.
        if (x.isValid() != y.isValid() || x.timeSpec() != y.timeSpec()
            || (x.isValid() && x.toMSecsSinceEpoch() != y.toMSecsSinceEpoch()))
            return ::testing::AssertionFailure() << x.toString(Qt::ISODateWithMs).toStdString() << " against "
                                                 << y.toString(Qt::ISODateWithMs).toStdString();
        return ::testing::AssertionSuccess();
    }
    return a == b ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << a.toString().toStdString() << " against " << b.toString().toStdString();
}

// Sizes and keys must agree before the loops start, since the point and column numbers taken from
// the first set are used on the second as well.
inline ::testing::AssertionResult sameTrackPoints(const ZMTrackPoints &a, const ZMTrackPoints &b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " points against " << b.size();
    if (a.keys() != b.keys())
        return ::testing::AssertionFailure() << "keys " << a.keys().join(',').toStdString() << " against "
                                             << b.keys().join(',').toStdString();
    if (a.timesOrdered() != b.timesOrdered())
        return ::testing::AssertionFailure() << "times ordered " << a.timesOrdered() << " against " << b.timesOrdered();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.msecs(i) != b.msecs(i))
            return ::testing::AssertionFailure() << "time of point " << i << ": " << a.msecs(i) << " against " << b.msecs(i);
        for (int c = 0; c < a.keys().size(); ++c) {
            // Presence is checked before the value, so a missing value is reported as such and not
            // as a difference in type.
            if (a.has(i, c) != b.has(i, c))
                return ::testing::AssertionFailure() << "point " << i << " has " << a.keys()[c].toStdString() << ": "
                                                     << a.has(i, c) << " against " << b.has(i, c);
            if (auto r = sameValueBits(a.value(i, c), b.value(i, c)); !r)
                return r << " at point " << i << " under " << a.keys()[c].toStdString();
            const double *ra = a.reals(c);
            const double *rb = b.reals(c);
            // Only whether both sets keep the column as plain numbers is compared here; the
            // numbers themselves go through sameValueBits.
            if ((ra == nullptr) != (rb == nullptr))
                return ::testing::AssertionFailure() << a.keys()[c].toStdString() << " kept as numbers in one only";
        }
    }
    return ::testing::AssertionSuccess();
}

// The points of a stored form as the general property-list reader reads them: each point a
// dictionary of values, then the columns.
inline std::optional<ZMTrackPoints> generallyReadPoints(const QByteArray &stored, Error *error)
{
    const QVariant list = PropertyList::read(stored, error);
    // The error may be null, and then only the type of the result decides. Anything but a list
    // gives nullopt, while an empty list still gives a set without points.
    if ((error && *error) || list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return ZMTrackPoints::fromList(list.toList());
}

} // namespace trackpointstest
