/*
 * Supplies an icon for a flag, with transformFlag() applying the choice to the value it is given.
 * The true image is made once in the constructor, from the theme or by drawing, so the first call
 * of sharedInstance() needs a running QGuiApplication, which QPixmap requires.
 */
#include "util/ZMBooleanImageTransformer.h"

#include "util/Formatter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The flag symbol: the theme's flag icon, else a drawn one.
QIcon flagIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("flag"));
    if (!icon.isNull())
        return icon;
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(6, 3, 3, 27), QColor(0x3C, 0x3C, 0x43));
    QPainterPath cloth;
    cloth.moveTo(9, 4);
    cloth.cubicTo(15, 1, 19, 8, 27, 5);
    cloth.lineTo(27, 18);
    cloth.cubicTo(19, 21, 15, 14, 9, 17);
    cloth.closeSubpath();
    painter.fillPath(cloth, QColor(0xFF, 0x95, 0x00));
    // Painting has to end before the image is converted.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

ZMBooleanImageTransformer::ZMBooleanImageTransformer()
    : m_trueImage(flagIcon())
{
}

std::shared_ptr<ZMBooleanImageTransformer> ZMBooleanImageTransformer::sharedInstance()
{
    static const auto instance = std::make_shared<ZMBooleanImageTransformer>();
    return instance;
}

QString ZMBooleanImageTransformer::trueImageDescription()
{
    return zm_localizedString("Flagged");
}

QVariant ZMBooleanImageTransformer::transformedValue(const QVariant &value) const
{
    return transformFlag(value, [this](bool flag) {
        // The constructor leaves m_falseImage null, so false gives no value until setFalseImage()
        // supplies an icon.
        const QIcon &image = flag ? m_trueImage : m_falseImage;
        return image.isNull() ? QVariant() : QVariant::fromValue(image);
    });
}
