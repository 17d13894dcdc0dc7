#pragma once
// A flag as a colour: true gives trueColor (the palette's text colour), false falseColor (red); a
// list gives a list of colours (no value for an element without one); no value gives no value;
// any other value gives falseColor. Registered as "zmBooleanColorTransformer".

#include "util/ValueTransformer.h"

#include <QColor>

class ZMBooleanColorTransformer : public ValueTransformer
{
public:
    ZMBooleanColorTransformer();
    static std::shared_ptr<ZMBooleanColorTransformer> sharedInstance();

    QColor trueColor() const { return m_trueColor; }
    void setTrueColor(const QColor &color) { m_trueColor = color; }
    QColor falseColor() const { return m_falseColor; }
    void setFalseColor(const QColor &color) { m_falseColor = color; }

    QVariant transformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QColor>(); }

private:
    QColor m_trueColor;
    QColor m_falseColor;
};
