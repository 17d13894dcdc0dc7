#pragma once
// PropertyList: reading and writing property lists (binary "bplist00" and XML). Both are read by
// our own readers (PropertyListReader.h), which check every byte: any malformed input is a
// ReadError, never a crash. Binary lists are written here too; XML is written through libplist.
//
// Value mapping:
//   dict <-> QVariantMap         array <-> QVariantList     string <-> QString
//   integer <-> qint64           real <-> double            bool <-> bool
//   date <-> QDateTime (UTC)     data <-> QByteArray
// Writing also accepts the other integer types, float, QStringList, QVariantHash and QByteArrayList.
// Anything else (an invalid QVariant, a QUrl, a custom type) is refused with an error: a property
// list has no null and no other kinds of value.
//
// Dates are stored as seconds since 2001-01-01 00:00:00 UTC: binary lists as a double, which gives
// every millisecond back up to some 31,000 years either way (canHoldDate); a date further off is
// an error. XML dates are whole seconds (rounded down), as the format has it, of the years 1 to
// 9999. A stored date that is not a finite number (or lies beyond some 300,000 years) is a ReadError.

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

enum class PropertyListFormat { Binary, XML };

namespace PropertyList {

inline const QString ErrorDomain = QStringLiteral("Zemlograf-PropertyList");
enum ErrorCode {
    ReadError = 1,      // the bytes are not a property list
    WriteError = 2,     // a value can't be stored in a property list
    FileReadError = 3,  // the file can't be opened or read
    FileWriteError = 4, // the file can't be written
};

// Reads a binary or XML property list (told apart by the "bplist00" header).
QVariant read(const QByteArray &bytes, Error *error = nullptr);
QVariant readFile(const QString &path, Error *error = nullptr);
// Whether `bytes` read as a property list, and the type of its root value (a QMetaType id; 0 with
// the error where read() fails). Binary lists are checked without building their values, which
// costs a fraction of reading them.
int rootType(const QByteArray &bytes, Error *error = nullptr);

QByteArray write(const QVariant &value, PropertyListFormat format, Error *error = nullptr);
// Whether a binary list stores this date (milliseconds since 1970) so that it reads back the same.
bool canHoldDate(qint64 msecsSinceEpoch);
// The value as it comes back after a write and a read: integers as qint64, float as double,
// QStringList and other lists as QVariantList, hashes as QVariantMap (binary date precision).
// An invalid QVariant and a value a property list can't hold give an error.
QVariant normalized(const QVariant &value, Error *error = nullptr);

// Writes atomically: the old file stays intact until the new one is complete.
bool writeFile(const QString &path, const QVariant &value, PropertyListFormat format,
               Error *error = nullptr);

} // namespace PropertyList
