/*
 * Turns a QVariant tree into a binary keyed archive and back, through two helper classes that live
 * for one call each. Writing walks the value depth first: Archiver gives each object a slot in a
 * flat list, and containers name their contents by slot number. Reading starts at the root's
 * number and follows such numbers through Unarchiver, which tracks the state of each slot to share
 * repeated objects and to catch cycles. Both helpers keep the first problem they meet and hand
 * back an empty optional, which passes up unchanged until archive() or unarchive() turns it into
 * an Error.
 */
#include "platform/KeyedArchive.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

// Compares the sets as bags, in quadratic time, pairing each value with a member of the other set
// that is still free. With {1, 1, 2} and {1, 2, 2} the first 1 takes slot 0, the second 1 finds no
// free equal member, and the result is false.
bool KeyedArchiveSet::operator==(const KeyedArchiveSet &other) const
{
    if (values.size() != other.values.size())
        return false;
    // Marks the members of `other` already paired, so that one member can't answer for two equal
    // values here.
    std::vector<bool> matched(size_t(other.values.size()), false);
    for (const QVariant &value : values) {
        bool found = false;
        for (qsizetype i = 0; i < other.values.size(); ++i) {
            if (!matched[size_t(i)] && other.values.at(i) == value) {
                matched[size_t(i)] = found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    // The sizes are equal and each value took a different member, so nothing in `other` is left
    // over and the reverse check isn't needed.
    return true;
}

namespace {

// Limits the recursion in both directions. The root is at depth 0 and a value at depth 512 still
// passes. Writer and reader count levels the same way, so they have to share this limit.
constexpr int MaximumDepth = 512;
constexpr qint64 ReferenceDateOffsetMs = 978307200LL * 1000; // 2001-01-01 in Unix time
const QString UIDKey = QStringLiteral("CF$UID");              // how PropertyList shows a UID
const QString ClassKey = QStringLiteral("$class");

QVariant uid(qint64 index)
{
    return QVariantMap{{UIDKey, index}};
}

// The index of a UID value, or nothing when `value` is not a UID.
std::optional<qint64> uidIndex(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    if (map.size() != 1)
        return std::nullopt;
    const QVariant index = map.value(UIDKey);
    if (index.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return index.toLongLong();
}

// ---------------------------------------------------------------------------------------------
// Writing

class Archiver
{
public:
    // Slot 0 stands for nil. The text is not entered in m_strings, so a real string "$null" in the
    // value gets a slot of its own and doesn't read back as nil.
    Archiver() { m_objects.append(QStringLiteral("$null")); }

    // The UID of `value`, archiving it first; nothing after an error.
    std::optional<qint64> encode(const QVariant &value, int depth, bool nilAllowed);

    // Complete only after encode() has succeeded; after a failure, containers that were begun are
    // still empty placeholders.
    QVariantList objects() const { return m_objects; }
    QString problem() const { return m_problem; }
    KeyedArchive::ErrorCode problemCode() const { return m_code; }

private:
    qint64 append(const QVariant &object)
    {
        m_objects.append(object);
        return m_objects.size() - 1;
    }
    qint64 classUID(const QString &name, const QStringList &classes);
    std::optional<QVariantList> encodeAll(const QVariantList &values, int depth);
    std::optional<qint64> encodeObject(const QString &className, const QStringList &classes, QVariantMap fields);
    // Keeps the first problem. It returns an empty optional so that callers can report and leave
    // in one statement.
    std::optional<qint64> fail(const QString &problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem;
        return std::nullopt;
    }

    QVariantList m_objects;
    QHash<QString, qint64> m_strings; // equal strings are stored once
    // Keyed by the class name alone, so a name must go with the same `classes` list at each call.
    QHash<QString, qint64> m_classes;
    QString m_problem;
    KeyedArchive::ErrorCode m_code = KeyedArchive::UnsupportedValue;
};

// Gives the slot of a class description, adding it at first use; a second array refers to the
// description the first one made. The names inside it are stored directly, not as UIDs.
qint64 Archiver::classUID(const QString &name, const QStringList &classes)
{
    auto it = m_classes.constFind(name);
    if (it != m_classes.cend())
        return it.value();
    const qint64 index = append(QVariantMap{{QStringLiteral("$classname"), name},
                                            {QStringLiteral("$classes"), QVariant(classes).toList()}});
    m_classes.insert(name, index);
    return index;
}

// Archives the members in order and returns their UIDs. The members are one level deeper than
// `depth`, and an empty value among them fails the whole list.
std::optional<QVariantList> Archiver::encodeAll(const QVariantList &values, int depth)
{
    QVariantList uids;
    uids.reserve(values.size());
    for (const QVariant &value : values) {
        const std::optional<qint64> index = encode(value, depth + 1, false);
        if (!index)
            return std::nullopt;
        uids.append(uid(*index));
    }
    return uids;
}

std::optional<qint64> Archiver::encodeObject(const QString &className, const QStringList &classes, QVariantMap fields)
{
    // The object's own slot comes first, as the system archiver numbers them.
    const qint64 index = append(QVariant());
    fields.insert(ClassKey, uid(classUID(className, classes)));
    // The slot is looked up again by index because classUID() may have appended to the list and
    // moved its storage.
    m_objects[index] = fields;
    return index;
}

// Returns the slot of the value. Containers reserve their slot first, archive their contents and
// then fill the slot in. For {"a": 1, "b": 2} as the root, the map takes slot 1, the keys 2 and 3,
// the values 4 and 5 and the class 6, so it is stored with keys [2, 3], objects [4, 5] and class
// 6.
std::optional<qint64> Archiver::encode(const QVariant &value, int depth, bool nilAllowed)
{
    if (depth > MaximumDepth)
        return fail(QStringLiteral("The value is nested too deeply."));
    const int type = value.typeId();
    if (!value.isValid()) {
        // No slot is added for nil: the answer is the shared slot 0.
        if (nilAllowed)
            return 0;
        return fail(QStringLiteral("A collection can't hold an empty value."));
    }
    switch (type) {
    case QMetaType::QString: {
        const QString text = value.toString();
        auto it = m_strings.constFind(text);
        if (it != m_strings.cend())
            return it.value();
        const qint64 index = append(text);
        m_strings.insert(text, index);
        return index;
    }
    // Has its own case so that true stays a boolean and doesn't become the integer 1.
    case QMetaType::Bool:
        return append(value.toBool());
    // The width is not kept: an int is stored as a qint64 and comes back as one.
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Long: case QMetaType::Short:
    case QMetaType::UInt: case QMetaType::ULong: case QMetaType::UShort:
        return append(value.toLongLong());
    case QMetaType::ULongLong:
        // Checked before the conversion, which would turn 18446744073709551615 into -1.
        if (value.toULongLong() > qulonglong(std::numeric_limits<qint64>::max()))
            return fail(QStringLiteral("The integer %1 is too large.").arg(value.toULongLong()));
        return append(value.toLongLong());
    case QMetaType::Double: case QMetaType::Float:
        return append(value.toDouble());
    case QMetaType::QByteArray:
        return append(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return fail(QStringLiteral("The date is not valid."));
        // Its time is a real in a binary list: what that gives back to the millisecond.
        if (!PropertyList::canHoldDate(date.toMSecsSinceEpoch()))
            return fail(QStringLiteral("The date %1 is out of range.").arg(date.toMSecsSinceEpoch()));
        // Goes from Unix milliseconds to seconds since 2001: 978307201500 ms becomes 1.5.
        const double time = double(date.toMSecsSinceEpoch() - ReferenceDateOffsetMs) / 1000.0;
        return encodeObject(QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")},
                            {{QStringLiteral("NS.time"), time}});
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const qint64 index = append(QVariant());
        const std::optional<QVariantList> uids = encodeAll(value.toList(), depth);
        if (!uids)
            return std::nullopt;
        // C++17 evaluates the right side of an assignment first, so classUID() has done its append
        // before m_objects[index] is looked up. Splitting this up must keep that order, or the
        // reference may point into storage the list has left.
        m_objects[index] = QVariantMap{
            {QStringLiteral("NS.objects"), *uids},
            {ClassKey, uid(classUID(QStringLiteral("NSArray"), {QStringLiteral("NSArray"), QStringLiteral("NSObject")}))}};
        return index;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const qint64 index = append(QVariant());
        // A hash becomes a sorted map here, so the same contents are written in the same key order
        // whatever the order in the hash.
        const QVariantMap map = value.toMap();
        QVariantList keys;
        for (const QString &key : map.keys())
            keys.append(key);
        const std::optional<QVariantList> keyUIDs = encodeAll(keys, depth);
        // Keys and values are paired by position alone. keys() and values() of a QVariantMap both
        // run in key order, which keeps the two lists in step.
        const std::optional<QVariantList> valueUIDs = keyUIDs ? encodeAll(map.values(), depth) : std::nullopt;
        if (!valueUIDs)
            return std::nullopt;
        m_objects[index] = QVariantMap{
            {QStringLiteral("NS.keys"), *keyUIDs},
            {QStringLiteral("NS.objects"), *valueUIDs},
            {ClassKey, uid(classUID(QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}))}};
        return index;
    }
    default:
        break;
    }
    // The types below are registered at run time, so they have no constant id that a case label
    // could use.
    if (value.metaType() == QMetaType::fromType<KeyedArchiveSet>()) {
        const qint64 index = append(QVariant());
        // Members are written in the order of the list, and equal members are not merged.
        const std::optional<QVariantList> uids = encodeAll(value.value<KeyedArchiveSet>().values, depth);
        if (!uids)
            return std::nullopt;
        m_objects[index] = QVariantMap{
            {QStringLiteral("NS.objects"), *uids},
            {ClassKey, uid(classUID(QStringLiteral("NSSet"), {QStringLiteral("NSSet"), QStringLiteral("NSObject")}))}};
        return index;
    }
    if (value.metaType() == QMetaType::fromType<SortDescriptor>()) {
        const SortDescriptor descriptor = value.value<SortDescriptor>();
        const qint64 index = append(QVariant());
        const std::optional<qint64> key = encode(descriptor.key, depth + 1, false);
        // The selector is fixed text. Like any other string it is stored once, however many
        // descriptors refer to it.
        const std::optional<qint64> selector = encode(QStringLiteral("compare:"), depth + 1, false);
        m_objects[index] = QVariantMap{
            {QStringLiteral("NSKey"), uid(*key)},
            {QStringLiteral("NSAscending"), descriptor.ascending},
            {QStringLiteral("NSSelector"), uid(*selector)},
            {ClassKey, uid(classUID(QStringLiteral("NSSortDescriptor"),
                                    {QStringLiteral("NSSortDescriptor"), QStringLiteral("NSObject")}))}};
        return index;
    }
    if (value.metaType() == QMetaType::fromType<SortDescriptors>()) {
        QVariantList list;
        for (const SortDescriptor &descriptor : value.value<SortDescriptors>())
            list.append(QVariant::fromValue(descriptor));
        // The list takes the place of the value itself, so `depth` stays as it is. Each descriptor
        // then goes through the branch above.
        return encode(list, depth, nilAllowed);
    }
    return fail(QStringLiteral("A value of type %1 can't be archived.").arg(QString::fromLatin1(value.typeName())));
}

// ---------------------------------------------------------------------------------------------
// Reading

class Unarchiver
{
public:
    // Only a reference to `objects` is kept, so the list must outlive this object.
    explicit Unarchiver(const QVariantList &objects)
        : m_objects(objects)
        , m_state(size_t(objects.size()), State::Unvisited)
        , m_decoded(size_t(objects.size()))
    {
    }

    // The object a UID value refers to; nothing (and problem()) when it can't be read.
    std::optional<QVariant> decodeReference(const QVariant &reference, int depth, bool nilAllowed);

    const QString &problem() const { return m_problem; }
    KeyedArchive::ErrorCode problemCode() const { return m_code; }

private:
    enum class State { Unvisited, InProgress, Done };

    std::optional<QVariant> decodeObject(qint64 index, int depth);
    std::optional<QVariant> decodeClassObject(const QVariantMap &fields, int depth);
    std::optional<QVariantList> decodeReferences(const QVariantMap &fields, const QString &key, int depth);
    std::optional<QVariant> fail(const QString &problem,
                                 KeyedArchive::ErrorCode code = KeyedArchive::CorruptArchive)
    {
        if (m_problem.isEmpty()) {
            m_problem = problem;
            m_code = code;
        }
        return std::nullopt;
    }

    const QVariantList &m_objects;
    std::vector<State> m_state;
    std::vector<QVariant> m_decoded; // shared objects are decoded once
    QString m_problem;
    KeyedArchive::ErrorCode m_code = KeyedArchive::CorruptArchive;
};

// Checks run from cheap to deep: depth, UID form, range, nil, then the slot's state. The range
// check must come before the state lookup, since m_state and m_decoded have exactly one entry for
// each object.
std::optional<QVariant> Unarchiver::decodeReference(const QVariant &reference, int depth, bool nilAllowed)
{
    if (depth > MaximumDepth)
        return fail(QStringLiteral("The archive is nested too deeply."));
    const std::optional<qint64> index = uidIndex(reference);
    if (!index)
        return fail(QStringLiteral("A reference is not a UID."));
    if (*index < 0 || *index >= m_objects.size())
        return fail(QStringLiteral("The reference %1 points outside the archive's %2 objects.")
                        .arg(*index)
                        .arg(m_objects.size()));
    // Slot 0 means nil by its number alone; what the archive stores there is not looked at.
    if (*index == 0) {
        if (nilAllowed)
            return QVariant();
        return fail(QStringLiteral("A collection holds nil."));
    }
    switch (m_state[size_t(*index)]) {
    // Besides sharing, this bounds the work. If 30 arrays each listed the next one twice, decoding
    // without the cache would visit the last one about a billion times.
    case State::Done:
        return m_decoded[size_t(*index)];
    // Reached when an object is met again while its own contents are being decoded, for example an
    // array in slot 1 whose members include UID 1.
    case State::InProgress:
        return fail(QStringLiteral("The object %1 contains itself.").arg(*index));
    case State::Unvisited:
        break;
    }
    // Must be set before decodeObject(), which comes back here for the contents; otherwise a cycle
    // would recurse until the depth limit.
    m_state[size_t(*index)] = State::InProgress;
    std::optional<QVariant> value = decodeObject(*index, depth);
    // The slot stays InProgress after a failure. No one asks for it again, because the failure
    // ends the whole decode.
    if (!value)
        return std::nullopt;
    m_state[size_t(*index)] = State::Done;
    m_decoded[size_t(*index)] = *value;
    return value;
}

// Plain values are returned as stored, while a map has to be an object with a class. A list placed
// directly in a slot is refused: lists are expected only inside an object's fields.
std::optional<QVariant> Unarchiver::decodeObject(qint64 index, int depth)
{
    const QVariant &object = m_objects.at(index);
    switch (object.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
        return object;
    case QMetaType::QVariantMap: {
        const QVariantMap fields = object.toMap();
        if (!fields.contains(ClassKey))
            return fail(QStringLiteral("The object %1 has no class.").arg(index));
        return decodeClassObject(fields, depth);
    }
    default:
        return fail(QStringLiteral("The object %1 is of a kind an archive can't hold.").arg(index));
    }
}

// Reads a field that holds a list of UIDs and decodes each one a level deeper. The order is kept,
// which the dictionary branch relies on. Nil members are refused, matching what the writer
// accepts.
std::optional<QVariantList> Unarchiver::decodeReferences(const QVariantMap &fields, const QString &key, int depth)
{
    const QVariant list = fields.value(key);
    if (list.typeId() != QMetaType::QVariantList) {
        fail(QStringLiteral("The field \"%1\" is missing or not a list.").arg(key));
        return std::nullopt;
    }
    QVariantList values;
    for (const QVariant &reference : list.toList()) {
        std::optional<QVariant> value = decodeReference(reference, depth + 1, false);
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    return values;
}

// Chooses the result type from "$classname" alone; "$classes" is not consulted. The description is
// read straight from its slot, so it has no part in the cycle tracking.
std::optional<QVariant> Unarchiver::decodeClassObject(const QVariantMap &fields, int depth)
{
    // The class description: {"$classname": name, "$classes": [...]}.
    const std::optional<qint64> classIndex = uidIndex(fields.value(ClassKey));
    // Slot 0 is refused as well, because nil can't describe a class.
    if (!classIndex || *classIndex <= 0 || *classIndex >= m_objects.size())
        return fail(QStringLiteral("An object's class reference is broken."));
    const QVariant classObject = m_objects.at(*classIndex);
    const QString className = classObject.toMap().value(QStringLiteral("$classname")).toString();
    if (classObject.typeId() != QMetaType::QVariantMap || className.isEmpty())
        return fail(QStringLiteral("An object's class description is broken."));

    // The mutable and immutable names give the same type, so that difference is lost after
    // reading.
    if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
        std::optional<QVariantList> values = decodeReferences(fields, QStringLiteral("NS.objects"), depth);
        return values ? std::optional<QVariant>(*values) : std::nullopt;
    }
    if (className == QLatin1String("NSSet") || className == QLatin1String("NSMutableSet")) {
        std::optional<QVariantList> values = decodeReferences(fields, QStringLiteral("NS.objects"), depth);
        return values ? std::optional<QVariant>(QVariant::fromValue(KeyedArchiveSet{*values})) : std::nullopt;
    }
    if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
        const std::optional<QVariantList> keys = decodeReferences(fields, QStringLiteral("NS.keys"), depth);
        if (!keys)
            return std::nullopt;
        const std::optional<QVariantList> values = decodeReferences(fields, QStringLiteral("NS.objects"), depth);
        if (!values)
            return std::nullopt;
        // Must come before the loop, which uses one index for both lists.
        if (keys->size() != values->size())
            return fail(QStringLiteral("A dictionary has %1 keys but %2 values.").arg(keys->size()).arg(values->size()));
        QVariantMap map;
        for (qsizetype i = 0; i < keys->size(); ++i) {
            if (keys->at(i).typeId() != QMetaType::QString)
                return fail(QStringLiteral("A dictionary key is not a string."));
            // A repeated key keeps its last value: keys ["a", "a"] with values [1, 2] give {"a":
            // 2}.
            map.insert(keys->at(i).toString(), values->at(i));
        }
        return QVariant(map);
    }
    if (className == QLatin1String("NSDate")) {
        const QVariant time = fields.value(QStringLiteral("NS.time"));
        // An integer is accepted too, for a time in whole seconds.
        if (time.typeId() != QMetaType::Double && time.typeId() != QMetaType::LongLong)
            return fail(QStringLiteral("A date has no time."));
        const double seconds = time.toDouble();
        // QDateTime covers far more than any real date; refuse what it can't hold.
        if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
            return fail(QStringLiteral("A date is out of range."));
        // Rounding restores the millisecond that the division in encode() blurred: 1.005 * 1000.0
        // gives 1004.9999999999999, which truncation would make 1004.
        return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)) + ReferenceDateOffsetMs, Qt::UTC));
    }
    if (className == QLatin1String("NSSortDescriptor")) {
        const std::optional<QVariant> key = decodeReference(fields.value(QStringLiteral("NSKey")), depth + 1, false);
        if (!key)
            return std::nullopt;
        if (key->typeId() != QMetaType::QString)
            return fail(QStringLiteral("A sort descriptor's key is not a string."));
        const QVariant ascending = fields.value(QStringLiteral("NSAscending"));
        // The direction is stored in the object itself, not behind a UID. An integer counts as
        // ascending when it isn't 0.
        if (ascending.typeId() != QMetaType::Bool && ascending.typeId() != QMetaType::LongLong)
            return fail(QStringLiteral("A sort descriptor has no direction."));
        if (fields.contains(QStringLiteral("NSSelector"))) {
            // The selector may be absent, nil or a string. It is checked but not carried into the
            // SortDescriptor, so its text has no effect on the result.
            const std::optional<QVariant> selector = decodeReference(fields.value(QStringLiteral("NSSelector")), depth + 1, true);
            if (!selector)
                return std::nullopt;
            if (selector->isValid() && selector->typeId() != QMetaType::QString)
                return fail(QStringLiteral("A sort descriptor's selector is not a string."));
        }
        return QVariant::fromValue(SortDescriptor{key->toString(), ascending.toBool()});
    }
    // The one failure reported as DisallowedClass; the others in this class keep the default
    // CorruptArchive. A new class needs a branch above this line.
    return fail(QStringLiteral("The archive holds an object of class %1, which is not allowed here.").arg(className),
                KeyedArchive::DisallowedClass);
}

// The message tells only whether writing or reading failed, so a disallowed class shares the
// reading text; the exact reason is in `detail`.
Error archiveError(KeyedArchive::ErrorCode code, const QString &detail)
{
    const QString message = code == KeyedArchive::UnsupportedValue
                                ? QStringLiteral("The value can't be archived.")
                                : QStringLiteral("The archive can't be read.");
    return Error(KeyedArchive::ErrorDomain, code, message, detail);
}

} // namespace

namespace KeyedArchive {

// The string "x" gives the objects ["$null", "x"] with root UID 1, and an invalid QVariant gives
// only ["$null"] with root UID 0. `error` is written only on failure.
QByteArray archive(const QVariant &root, Error *error)
{
    Archiver archiver;
    const std::optional<qint64> rootIndex = archiver.encode(root, 0, true);
    if (!rootIndex) {
        Error::set(error, archiveError(archiver.problemCode(), archiver.problem()));
        return {};
    }
    // unarchive() demands this same archiver name and version, so the two functions must change
    // together. The version is a qint64 because the reader checks for that type.
    const QVariantMap plist{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), qint64(100000)},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(*rootIndex)}}},
        {QStringLiteral("$objects"), archiver.objects()},
    };
    Error writeFailure;
    QByteArray bytes = PropertyList::write(plist, PropertyListFormat::Binary, &writeFailure);
    if (writeFailure) {
        // A value can pass encode() and still be refused by the property list writer. That counts
        // as an unsupported value too, with the writer's own error attached beneath.
        Error e = archiveError(UnsupportedValue, writeFailure.recoverySuggestion());
        e.setUnderlyingError(writeFailure);
        Error::set(error, e);
        return {};
    }
    return bytes;
}

// Checks the archive from the outside in, and decodes objects only once the frame around them
// holds. Objects the root doesn't lead to are not decoded, so a broken one among them goes
// unnoticed.
QVariant unarchive(const QByteArray &bytes, Error *error)
{
    Error readFailure;
    const QVariant plist = PropertyList::read(bytes, &readFailure);
    if (readFailure) {
        Error e = archiveError(CorruptArchive, QStringLiteral("The data is not a property list."));
        e.setUnderlyingError(readFailure);
        Error::set(error, e);
        return {};
    }
    const QVariantMap top = plist.toMap();
    // toMap() on something other than a map gives an empty map, so the type is tested as well.
    if (plist.typeId() != QMetaType::QVariantMap
        || top.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver")) {
        Error::set(error, archiveError(CorruptArchive, QStringLiteral("The data is not a keyed archive.")));
        return {};
    }
    const QVariant version = top.value(QStringLiteral("$version"));
    if (version.typeId() != QMetaType::LongLong || version.toLongLong() != 100000) {
        Error::set(error, archiveError(CorruptArchive, QStringLiteral("The archive's version is not supported.")));
        return {};
    }
    const QVariant objects = top.value(QStringLiteral("$objects"));
    const QVariantMap rootRefs = top.value(QStringLiteral("$top")).toMap();
    if (objects.typeId() != QMetaType::QVariantList || !rootRefs.contains(QStringLiteral("root"))) {
        Error::set(error, archiveError(CorruptArchive, QStringLiteral("The archive has no objects or no root.")));
        return {};
    }
    // Needs a name of its own: the Unarchiver refers to this list for as long as it decodes.
    const QVariantList objectList = objects.toList();
    Unarchiver unarchiver(objectList);
    const std::optional<QVariant> root = unarchiver.decodeReference(rootRefs.value(QStringLiteral("root")), 0, true);
    if (!root) {
        Error::set(error, archiveError(unarchiver.problemCode(), unarchiver.problem()));
        return {};
    }
    // May be an invalid QVariant for a nil root. Callers tell that from a failure by the error,
    // not by the value.
    return *root;
}

} // namespace KeyedArchive
