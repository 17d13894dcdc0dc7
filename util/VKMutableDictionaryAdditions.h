#pragma once
// No caller in the program yet.
// Guarded dictionary setters (NSMutableDictionary(LowercaseKeys)).

#include <QVariantMap>

// A text is stored unchanged; another value as its text form (nothing when it has none); an
// absent value stores nothing and leaves an existing entry unchanged.
void vk_setString(QVariantMap &dictionary, const QVariant &value, const QString &key);
// Stores the value only when it is a number (booleans count); anything else stores nothing.
void vk_setNumber(QVariantMap &dictionary, const QVariant &value, const QString &key);
