#pragma once
// Value transformers turn a model value into another for display (a list into text, a flag into a
// colour or an image), as the bindings of table cells and labels use them. Transformers can be
// registered under a name and looked up by it.

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class ValueTransformer
{
public:
    virtual ~ValueTransformer() = default;

    virtual QVariant transformedValue(const QVariant &value) const = 0;
    // The reverse transformation; no value unless the transformer allows it.
    virtual QVariant reverseTransformedValue(const QVariant &value) const;
    // The type of the transformed values.
    virtual QMetaType transformedValueClass() const = 0;
    virtual bool allowsReverseTransformation() const { return false; }

    // The registry (safe from any thread). Registering under a taken name replaces the transformer;
    // a null transformer removes the name.
    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString &name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const QString &name);
    static QStringList valueTransformerNames();

protected:
    // Flag transformers: no value gives no value; a list gives the list of its elements'
    // transformations; a number gives result(its truth); any other value gives result(false).
    static QVariant transformFlag(const QVariant &value, const std::function<QVariant(bool)> &result);
};
