#pragma once
// A flag as an image: true gives trueImage (a flag), false falseImage (none); a list gives a list
// of images (no value for an element without one). Registered under its class name
// "ZMBooleanImageTransformer".

#include "util/ValueTransformer.h"

#include <QIcon>

class ZMBooleanImageTransformer : public ValueTransformer
{
public:
    ZMBooleanImageTransformer();
    static std::shared_ptr<ZMBooleanImageTransformer> sharedInstance();

    QIcon trueImage() const { return m_trueImage; }
    void setTrueImage(const QIcon &image) { m_trueImage = image; }
    QIcon falseImage() const { return m_falseImage; }
    void setFalseImage(const QIcon &image) { m_falseImage = image; }
    // The accessible description of the flag image ("Flagged").
    static QString trueImageDescription();

    QVariant transformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QIcon>(); }

private:
    QIcon m_trueImage;
    QIcon m_falseImage;
};
