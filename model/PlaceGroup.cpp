#include "model/PlaceGroup.h"

#include "model/Place.h"
#include "model/ZMPasteboard.h"
#include "util/Formatter.h"

void PlaceGroup::setParent(PlaceGroup *parent)
{
    _PlaceGroup::setParent(parent);
    updateParentDisabledValues();
}

void PlaceGroup::setDisabled(const QVariant &disabled)
{
    _PlaceGroup::setDisabled(disabled);
    updateParentDisabledValues();
}

bool PlaceGroup::effectiveDisabled() const
{
    for (const PlaceGroup *g = this; g; g = g->parent())
        if (g->disabledValue())
            return true;
    return false;
}

void PlaceGroup::updateParentDisabledValues()
{
    const bool state = effectiveDisabled();
    for (PlaceItem *item : placeItems()) {
        if (auto *place = dynamic_cast<Place *>(item))
            place->setParentDisabledValue(state);
        else if (auto *group = dynamic_cast<PlaceGroup *>(item))
            group->updateParentDisabledValues();
    }
}

bool PlaceGroup::validateValue(const QString &key, QVariant *value, Error *error)
{
    if (key == PlaceItemAttributes::placeName() && value && !value->isValid())
        *value = zm_localizedString("Unnamed Group");
    return _PlaceGroup::validateValue(key, value, error);
}

QVariant PlaceGroup::pasteboardPropertyListForType(const QString &type) const
{
    return type == PasteboardType ? QVariant(zm_objectIDPasteboardString(this)) : QVariant();
}

void PlaceGroup::writeToPasteboard(QMimeData *data) const { zm_writeObjectIDs(data, PasteboardType, {this}); }
