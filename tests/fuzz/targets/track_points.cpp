// A segment's stored points: the quick reader, which decodes numbers and dates straight into the
// columns, must read what the general property-list reader reads, to the bit, and refuse what it
// refuses.
#include "../FuzzTarget.h"

#include "model/ZMTrackPoints.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QDateTime>

#include <cstring>
#include <optional>

namespace {

bool sameBits(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x.isValid() == y.isValid() && x.timeSpec() == y.timeSpec()
               && (!x.isValid() || x.toMSecsSinceEpoch() == y.toMSecsSinceEpoch());
    }
    // Nested values, which a damaged list may hold, compared element by element (a NaN in them
    // is the same NaN).
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameBits(x[i], y[i]))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!sameBits(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    return a == b;
}

bool samePoints(const ZMTrackPoints &a, const ZMTrackPoints &b)
{
    if (a.size() != b.size() || a.keys() != b.keys() || a.timesOrdered() != b.timesOrdered())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.msecs(i) != b.msecs(i))
            return false;
        for (int c = 0; c < a.keys().size(); ++c) {
            if (a.has(i, c) != b.has(i, c) || !sameBits(a.value(i, c), b.value(i, c)))
                return false;
        }
    }
    return true;
}

} // namespace

ZM_FUZZ_TARGET(track_points)
{
    const QByteArray stored = zmfuzz::bytes(data, size);
    Error quickError;
    const std::optional<ZMTrackPoints> quick = ZMTrackPoints::fromStoredData(stored, &quickError);
    Error generalError;
    const QVariant list = PropertyList::read(stored, &generalError);
    const bool generalReads = !generalError && list.typeId() == QMetaType::QVariantList;
    if (quick.has_value() != generalReads)
        zmfuzz::fail("the quick reader and the general one disagree on whether the points read");
    if (quick && !samePoints(*quick, ZMTrackPoints::fromList(list.toList())))
        zmfuzz::fail("the quick reader read other points than the general one");
    return 0;
}
