#pragma once
// TransformableValue: how the store keeps a transformable attribute's value in its BLOB column:
// the QVariant written by QDataStream (version Qt_6_4).
//
// Only the kinds of value the model stores are written and read back (an allow-list): no value
// (null), bool, the integer types, double, float, QString, QByteArray, QStringList,
// QByteArrayList, QDate, QTime, QDateTime, QUrl, QUuid, QPoint(F), QSize(F), QRect(F), QColor,
// and QVariantList / QVariantMap / QVariantHash of these, nested up to MaximumDepth deep. Before
// any bytes reach Qt's decoder the whole stream is walked: every type id must be on the list and
// every declared length or count must fit in the bytes that follow, so nothing large is allocated
// for a few bytes of input and no other type's reader ever runs.

#include "platform/Error.h"

#include <QByteArray>
#include <QVariant>

namespace TransformableValue {

constexpr int MaximumDepth = 128;

// True when `value` (and everything in it) is of a kind that can be stored; else false with a
// reason in `problem`.
bool isStorable(const QVariant &value, QString *problem = nullptr);
// The stored bytes of `value`; an empty array and the error for a value that can't be stored.
QByteArray encode(const QVariant &value, Error *error = nullptr);
// The value stored in `bytes`; an invalid QVariant and the error for bytes that are damaged or
// hold a kind of value outside the allow-list.
QVariant decode(const QByteArray &bytes, Error *error = nullptr);

inline const QString ErrorDomain = QStringLiteral("Zemlograf-StoredValue");
enum ErrorCode { DamagedValue = 1, UnsupportedValue = 2 };

} // namespace TransformableValue
