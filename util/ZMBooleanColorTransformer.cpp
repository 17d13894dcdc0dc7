/*
 * Picks one of two colours for a flag, leaving the handling of lists and missing values to
 * transformFlag().
 */
#include "util/ZMBooleanColorTransformer.h"

#include <QGuiApplication>
#include <QPalette>

// Without an application object there is no palette to ask, hence black. The palette is read once,
// at construction.
ZMBooleanColorTransformer::ZMBooleanColorTransformer()
    : m_trueColor(qGuiApp ? QGuiApplication::palette().color(QPalette::WindowText) : QColor(Qt::black))
    , m_falseColor(QColor(0xFF, 0x3B, 0x30))
{
}

std::shared_ptr<ZMBooleanColorTransformer> ZMBooleanColorTransformer::sharedInstance()
{
    static const auto instance = std::make_shared<ZMBooleanColorTransformer>();
    return instance;
}

QVariant ZMBooleanColorTransformer::transformedValue(const QVariant &value) const
{
    return transformFlag(value, [this](bool flag) {
        const QColor &color = flag ? m_trueColor : m_falseColor;
        return color.isValid() ? QVariant(color) : QVariant();
    });
}
