#pragma once
// Sets of text in transformable attributes (`trackLogGeocodingAttributes`, `valueKeys`): stored
// as a sorted QStringList without duplicates, so the stored bytes of equal sets are equal.
// Reading accepts a QSet<QString>, a QStringList, a QVariantList of strings or a KeyedArchiveSet.

#include <QSet>
#include <QString>
#include <QVariant>

// The canonical stored form; an invalid value stays invalid.
QVariant zm_stringSetVariant(const QVariant &value);
QVariant zm_stringSetVariant(const QSet<QString> &set);
QSet<QString> zm_stringSetFromVariant(const QVariant &value);
