/*
 * Imports an XML places store into a managed object context. The whole file is first parsed into
 * plain LegacyObject records, so a file that can't be read fails before the context is touched.
 * importStore then creates the items and converts their attributes, links them into a tree once
 * every id is known, and last derives each place's inherited disabled state from the finished
 * tree. Objects and values that don't fit the current model are skipped without an error, and the
 * context is not saved here.
 */
#include "places/ZMPlacesLegacyStore.h"

#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "platform/Error.h"
#include "platform/KeyedArchive.h"
#include "platform/RegularFile.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <vector>

namespace {

const QString kErrorDomain = QStringLiteral("Zemlograf-Location");

struct LegacyValue
{
    QString name;
    QString type;
    QString text;
};

// Ids and idrefs stay plain strings here; importStore resolves them once the items exist, so an
// object may refer to one further down the file.
struct LegacyObject
{
    QString type;
    QString id;
    std::vector<LegacyValue> attributes;
    std::vector<std::pair<QString, QStringList>> relationships; // name, idrefs
};

Error parseError(const QString &path, const QString &reason)
{
    return Error(kErrorDomain, 1, QStringLiteral("The places file \"%1\" could not be read.").arg(path), reason)
        .setUserInfoValue(Error::FilePathKey, path);
}

// Reads one <object> element (the reader stands on its start).
LegacyObject readObject(QXmlStreamReader &reader)
{
    LegacyObject object;
    object.type = reader.attributes().value(QLatin1String("type")).toString();
    object.id = reader.attributes().value(QLatin1String("id")).toString();
    // Stops at the end tag of the object. Each branch must consume its child up to that child's
    // end tag, or the next call would descend into it.
    while (reader.readNextStartElement()) {
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.name() == QLatin1String("attribute")) {
            const QString type = attributes.value(QLatin1String("type")).toString();
            // Without SkipChildElements, an element nested in the text would raise a reader error
            // and fail the whole import.
            object.attributes.push_back({name, type, reader.readElementText(QXmlStreamReader::SkipChildElements)});
        } else if (reader.name() == QLatin1String("relationship")) {
            const QString idrefs = attributes.value(QLatin1String("idrefs")).toString();
            // "a  b" gives two ids, and a missing or empty idrefs gives an empty list.
            object.relationships.emplace_back(name, idrefs.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    return object;
}

// After a failure the list may already hold objects read before the error, so the caller must
// discard it.
bool readObjects(const QString &path, std::vector<LegacyObject> *objects, Error *error)
{
    QFile file;
    if (QString why; !RegularFile::open(file, path, &why)) {
        Error::set(error, parseError(path, why));
        return false;
    }
    QXmlStreamReader reader(&file);
    // Internal entities would only come from an internal DTD subset, which is refused below;
    // external ones are never loaded by the reader.
    reader.setEntityExpansionLimit(0);
    bool sawRoot = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            // A document type that only names an external DTD passes; one with an internal subset
            // is refused even if it declares no entities.
            if (!reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1Char('['))) {
                Error::set(error, parseError(path, QStringLiteral("The file declares a document type of its own.")));
                return false;
            }
        } else if (token == QXmlStreamReader::EntityReference) {
            Error::set(error, parseError(path, QStringLiteral("The file refers to an entity.")));
            return false;
        } else if (token == QXmlStreamReader::StartElement) {
            if (!sawRoot) {
                if (reader.name() != QLatin1String("database")) {
                    Error::set(error, parseError(path, QStringLiteral("The file is no places store.")));
                    return false;
                }
                sawRoot = true;
            } else if (reader.name() == QLatin1String("object")) {
                // readObject leaves the reader on the object's end tag, so this loop continues
                // with the next child of the root.
                objects->push_back(readObject(reader));
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // An error raised inside readObject or a skip also ends the loop through atEnd and is reported
    // here with its line.
    if (reader.hasError() || !sawRoot) {
        Error::set(error, parseError(path, reader.hasError()
                                               ? QStringLiteral("%1 (line %2)").arg(reader.errorString(), QString::number(reader.lineNumber()))
                                               : QStringLiteral("The file is empty.")));
        return false;
    }
    return true;
}

// The result points into the list, so the list must outlive it.
template <class T>
const T *findByName(const QList<T> &list, const QString &name)
{
    for (const T &item : list)
        if (item.name.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    return nullptr;
}

// Abstract entities are passed over because they can't be instantiated. Case is ignored, so
// callers should go on with entity->name() and not the file's spelling.
const EntityDescription *entityNamed(ManagedObjectModel *model, const QString &name)
{
    for (const EntityDescription *entity : model->entities())
        if (!entity->isAbstract() && entity->name().compare(name, Qt::CaseInsensitive) == 0)
            return entity;
    return nullptr;
}

// " YES " gives true and "0" gives false; "2" gives no value, which is different from false.
std::optional<bool> parseBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("no") || t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// The stored value of a legacy attribute for an attribute of the current model; invalid when the
// text has no value of that kind.
QVariant convertValue(const LegacyValue &value, AttributeType type)
{
    bool ok = false;
    const QString text = value.text.trimmed();
    switch (type) {
    case AttributeType::String:
        // Returned untrimmed, because spaces around a string belong to its value.
        return value.text;
    case AttributeType::Boolean:
        if (const auto b = parseBool(text))
            return *b;
        return {};
    case AttributeType::Integer16:
    case AttributeType::Integer64: {
        qint64 n = text.toLongLong(&ok);
        if (!ok) {
            // Integers written as reals ("3.0").
            const double d = text.toDouble(&ok);
            // The bound lies below 2^53, where a double still holds whole numbers exactly, and
            // inside the range of qint64, so the cast is defined. "3.7" is cut to 3.
            if (!ok || !std::isfinite(d) || std::abs(d) > 9.0e15)
                return {};
            n = qint64(d);
        }
        // "40000" is rejected for a 16-bit attribute instead of wrapping to a negative number.
        if (type == AttributeType::Integer16 && (n < -32768 || n > 32767))
            return {};
        return n;
    }
    case AttributeType::Double:
    case AttributeType::Decimal: {
        const double d = text.toDouble(&ok);
        return ok && std::isfinite(d) ? QVariant(d) : QVariant();
    }
    case AttributeType::Date: {
        // Seconds since 2001-01-01 00:00:00 UTC.
        const double seconds = text.toDouble(&ok);
        // The limit keeps the milliseconds at or below 1e14, well inside qint64. "86400.5" becomes
        // 2001-01-02 00:00:00.500 UTC.
        if (!ok || !std::isfinite(seconds) || std::abs(seconds) > 1.0e11)
            return {};
        static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        return reference.addMSecs(qint64(std::llround(seconds * 1000.0)));
    }
    case AttributeType::Binary:
    case AttributeType::Transformable: {
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        // Binary keeps the decoded bytes, while a transformable value must also unarchive without
        // an error.
        if (type == AttributeType::Binary)
            return *decoded;
        Error error;
        QVariant root = KeyedArchive::unarchive(*decoded, &error);
        if (!error.isNull())
            return {};
        if (root.metaType() == QMetaType::fromType<KeyedArchiveSet>())
            root = root.value<KeyedArchiveSet>().values;
        return root;
    }
    }
    return {};
}

// Whether making `group` the parent of `item` keeps the tree a tree.
bool wouldLoop(const PlaceItem *item, const PlaceGroup *group)
{
    // Returns true when the link would close a loop. If A is the parent of B, putting A under B
    // walks B, then A, and finds the item; an item under itself is found at the first step. The
    // set ends the walk should the chain already contain a loop.
    QSet<const PlaceItem *> seen;
    for (const PlaceItem *g = group; g; g = g->parent()) {
        if (g == item || seen.contains(g))
            return true;
        seen.insert(g);
    }
    return false;
}

} // namespace

namespace ZMPlacesLegacyStore {

bool importStore(const QString &path, ManagedObjectContext *context, Error *error)
{
    std::vector<LegacyObject> legacy;
    if (!readObjects(path, &legacy, error))
        return false;

    ManagedObjectModel *model = context->model();
    QHash<QString, PlaceItem *> byID;
    // The pointers into legacy stay valid because that vector no longer grows after readObjects.
    std::vector<std::pair<const LegacyObject *, PlaceItem *>> made;
    for (const LegacyObject &object : legacy) {
        const EntityDescription *entity = entityNamed(model, object.type);
        // With duplicate ids the first object that became an item wins, since idrefs can lead to
        // one item only.
        if (!entity || object.id.isEmpty() || byID.contains(object.id))
            continue;
        auto *item = dynamic_cast<PlaceItem *>(context->insertNewObject(entity->name()));
        if (!item)
            continue;
        for (const LegacyValue &value : object.attributes) {
            const AttributeDescription *attribute = findByName(entity->attributes(), value.name);
            if (!attribute)
                continue;
            const QVariant converted = convertValue(value, attribute->type);
            // An unconvertible value leaves the attribute as the insertion set it.
            if (converted.isValid())
                item->setPrimitiveValue(attribute->name, converted);
        }
        if (auto *place = dynamic_cast<Place *>(item)) {
            // Must follow the attribute loop, as it reads the imported country and replaces any
            // options set there. A place with a country gets automaticCountryName 0 and so keeps
            // that name as given; one without gets 1.
            const bool hasCountry = !place->primitiveCountry().isEmpty();
            item->setPrimitiveValue(PlaceAttributes::options(),
                                    QVariantMap{{QStringLiteral("automaticCountryName"), hasCountry ? 0 : 1},
                                                {QStringLiteral("automaticCountryCode"), true}});
        }
        byID.insert(object.id, item);
        made.emplace_back(&object, item);
    }

    // The tree: a child names its parent, a group its children; either side is enough.
    const QString parentKey = PlaceItemRelationships::parent();
    const QString childrenKey = PlaceGroupRelationships::placeItems();
    // Ignores unknown ids, parents that aren't groups, links already made and links that would
    // close a loop. When two sides name different groups, the link applied last wins.
    auto link = [](PlaceItem *child, PlaceItem *parent) {
        auto *group = dynamic_cast<PlaceGroup *>(parent);
        if (child && group && child->parent() != group && !wouldLoop(child, group))
            child->setParent(group);
    };
    for (const auto &[object, item] : made) {
        for (const auto &[name, idrefs] : object->relationships) {
            // An item has one parent, so only the first id counts.
            if (name.compare(parentKey, Qt::CaseInsensitive) == 0 && !idrefs.isEmpty())
                link(item, byID.value(idrefs.first()));
            else if (name.compare(childrenKey, Qt::CaseInsensitive) == 0)
                for (const QString &ref : idrefs)
                    link(byID.value(ref), item);
        }
    }
    // Runs after all links are made, because a parent's effective state can change as the tree is
    // built. A place without a parent gets false.
    for (const auto &entry : made)
        if (auto *place = dynamic_cast<Place *>(entry.second))
            place->setParentDisabledValue(place->parent() && place->parent()->effectiveDisabled());
    return true;
}

} // namespace ZMPlacesLegacyStore
