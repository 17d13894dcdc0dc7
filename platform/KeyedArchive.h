#pragma once
// KeyedArchive: reading and writing keyed archives ("$archiver" "NSKeyedArchiver", "$version"
// 100000), the object-graph format stored in settings and documents (sort descriptors, value
// tables). The archive is a property list whose "$objects" array holds every object once ("$null"
// at index 0) and whose "$top" {"root": UID} names the root; objects refer to each other by UID,
// and class-based objects carry "$class", a UID of {"$classname", "$classes"}.
//
// Only these classes are read and written (anything else is refused, as are bad references,
// reference cycles and values of the wrong kind):
//   NSString                         <-> QString (stored inline)
//   NSNumber                         <-> bool, qint64, double (stored inline)
//   NSData                           <-> QByteArray (stored inline)
//   NSDate ("NS.time", seconds since 2001-01-01 UTC) <-> QDateTime (UTC)
//   NSArray / NSMutableArray ("NS.objects")            <-> QVariantList (also QStringList)
//   NSSet / NSMutableSet ("NS.objects")                <-> KeyedArchiveSet
//   NSDictionary / NSMutableDictionary ("NS.keys", "NS.objects", string keys)
//                                                      <-> QVariantMap (also QVariantHash)
//   NSSortDescriptor ("NSKey", "NSAscending", optional "NSSelector")
//                                                      <-> SortDescriptor (also QList<SortDescriptor>
//                                                          when writing, read back as a QVariantList)

#include "platform/Error.h"
#include "platform/SortDescriptor.h"

#include <QByteArray>
#include <QMetaType>
#include <QVariant>

// The value of an archived set: its members in no particular order. Two sets are equal when they
// hold the same members.
struct KeyedArchiveSet
{
    QVariantList values;

    bool operator==(const KeyedArchiveSet &other) const;
};

Q_DECLARE_METATYPE(KeyedArchiveSet)

namespace KeyedArchive {

inline const QString ErrorDomain = QStringLiteral("Zemlograf-KeyedArchive");
enum ErrorCode {
    CorruptArchive = 1,   // not a keyed archive, or a broken one (bad UID, cycle, wrong kind)
    DisallowedClass = 2,  // an object of a class outside the allow-list
    UnsupportedValue = 3, // archive(): a value that can't be archived
};

// A binary property list; an empty array and the error when the value can't be archived.
// An invalid QVariant as the root archives nil (it may not appear inside a container).
QByteArray archive(const QVariant &root, Error *error = nullptr);
// The root object; an invalid QVariant and the error for a bad archive (an archived nil root
// gives an invalid QVariant without error).
QVariant unarchive(const QByteArray &bytes, Error *error = nullptr);

} // namespace KeyedArchive
