/*
 * Keeps a country name and its code in step, with two flags in the object's options telling
 * automatic content from the user's own. Both change functions feed one routine with the fields
 * swapped; it refreshes the changed field's flag and may fill the other field from
 * ZMCountryManager. The setters write their final flags last, because a rule run caused by a field
 * write changes those flags itself.
 */
#include "model/ZMCountryRule.h"

#include "model/ZMCountryManager.h"
#include "platform/store/ManagedObject.h"

namespace {
const QString kOptions = QStringLiteral("options");
const QString kCountry = QStringLiteral("country");
const QString kCountryCode = QStringLiteral("countryCode");

bool hasText(const QVariant &value) { return !value.toString().isEmpty(); }
} // namespace

namespace ZMCountryRule {

QVariant valueForOption(const ManagedObject *object, const QString &option)
{
    return object ? object->value(kOptions).toMap().value(option) : QVariant();
}

void setValueForOption(ManagedObject *object, const QVariant &value, const QString &option)
{
    if (!object)
        return;
    QVariantMap options = object->value(kOptions).toMap();
    // Only an invalid or nullptr value removes the entry; false and 0 are stored.
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr)
        options.remove(option);
    else
        options.insert(option, value);
    object->setValue(kOptions, options);
}

// One rule for both directions: `field` changed; fill `other` through `lookup`.
static void fieldChanged(ManagedObject *object, bool loading, const QString &field, const QString &fieldOption,
                         const QString &other, const QString &otherOption,
                         QString (ZMCountryManager::*lookup)(const QString &) const)
{
    const QVariant value = object->value(field);
    // Runs before the loading check, so a metadata load still updates the flag: 1 for an empty
    // field, 0 for one with text.
    setValueForOption(object, hasText(value) ? 0 : 1, fieldOption);
    if (loading || !hasText(value))
        return;
    // Text in the other field is replaced only if flagged automatic; a missing flag reads as false
    // and protects it.
    if (hasText(object->value(other)) && !valueForOption(object, otherOption).toBool())
        return;
    const QString found = (ZMCountryManager::sharedCountryManager()->*lookup)(value.toString());
    if (found.isNull())
        return;
    object->setValue(other, found);
    // Set after the write: should that write run the rule for the other field, the run would reset
    // this flag to 0, as the field now has text.
    setValueForOption(object, true, otherOption);
}

void countryChanged(ManagedObject *object, bool loading)
{
    if (object)
        fieldChanged(object, loading, kCountry, AutomaticCountryName, kCountryCode, AutomaticCountryCode,
                     &ZMCountryManager::alpha2CountryCodeFromName);
}

void countryCodeChanged(ManagedObject *object, bool loading)
{
    if (object)
        fieldChanged(object, loading, kCountryCode, AutomaticCountryCode, kCountry, AutomaticCountryName,
                     &ZMCountryManager::countryNameFromCode);
}

void setCountry(ManagedObject *object, const QString &country, bool automatic)
{
    if (!object)
        return;
    object->setValue(kCountry, country.isNull() ? QVariant() : QVariant(country));
    setValueForOption(object, automatic, AutomaticCountryCode);
    setValueForOption(object, automatic, AutomaticCountryName);
}

void setCountryCode(ManagedObject *object, const QString &code, bool automatic)
{
    if (!object)
        return;
    object->setValue(kCountryCode, code.isNull() ? QVariant() : QVariant(code));
    setValueForOption(object, automatic, AutomaticCountryName);
    setValueForOption(object, automatic, AutomaticCountryCode);
}

void setCountryAndCode(ManagedObject *object, const QString &country, const QString &code)
{
    if (!object)
        return;
    // With both flags off, a rule run caused by the code's write finds the given name not
    // automatic and keeps it, instead of putting the table's display name there.
    setValueForOption(object, false, AutomaticCountryName);
    setValueForOption(object, false, AutomaticCountryCode);
    object->setValue(kCountry, country.isNull() ? QVariant() : QVariant(country));
    object->setValue(kCountryCode, code.isNull() ? QVariant() : QVariant(code));
    setValueForOption(object, true, AutomaticCountryName);
    setValueForOption(object, true, AutomaticCountryCode);
}

void validateCountryCode(QVariant *value)
{
    if (!value || value->metaType().id() != QMetaType::QString)
        return;
    // Codes of up to three characters keep their case; "germany" becomes "GER".
    const QString code = value->toString();
    if (code.isEmpty())
        *value = QVariant();
    else if (code.size() > 3)
        *value = code.toUpper().left(3);
}

} // namespace ZMCountryRule
