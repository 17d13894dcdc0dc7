#pragma once
// The automatic country of photos and saved places: a country name typed by the user fills an
// empty or automatically filled country code from the country table, a code fills the name, and
// the options "automaticCountryName" / "automaticCountryCode" record which field was filled
// automatically (or is empty) and may therefore be replaced.
//
// Works on any object with the attributes "country", "countryCode" (strings) and "options"
// (dictionary). The entity classes call the rule from their country setters while they observe
// their country fields (from insertion or fetch until they are turned into faults).

#include <QString>
#include <QVariant>

class ManagedObject;

namespace ZMCountryRule {

inline const QString AutomaticCountryName = QStringLiteral("automaticCountryName");
inline const QString AutomaticCountryCode = QStringLiteral("automaticCountryCode");

// One entry of `options` (invalid when missing).
QVariant valueForOption(const ManagedObject *object, const QString &option);
// Changes one entry through a new dictionary (an ordinary, undoable attribute change); an
// invalid value removes the entry.
void setValueForOption(ManagedObject *object, const QVariant &value, const QString &option);

// The rule after `country` was set (`loading`: a metadata load is applying values, so nothing is
// filled) and after `countryCode` was set.
void countryChanged(ManagedObject *object, bool loading);
void countryCodeChanged(ManagedObject *object, bool loading);

// Sets the name (the rule runs), then both options to `automatic`.
void setCountry(ManagedObject *object, const QString &country, bool automatic);
// Sets the code (the rule runs), then both options to `automatic`.
void setCountryCode(ManagedObject *object, const QString &code, bool automatic);
// Both fields, both marked automatic (results of reverse geocoding).
void setCountryAndCode(ManagedObject *object, const QString &country, const QString &code);

// Validation of "countryCode": "" becomes nothing, more than three characters the first three of
// the upper-case form; always accepts.
void validateCountryCode(QVariant *value);

} // namespace ZMCountryRule
