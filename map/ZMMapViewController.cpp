#include "map/ZMMapViewController.h"

#include "map/ZMMapProvider.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "util/Formatter.h"

#include <QHash>

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

ZMMapViewController::ZMMapViewController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    // A neutral surface (the window's own mid-tone) with a muted caption in the middle.
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, surface.color(QPalette::Base).darker(104));
    setPalette(surface);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_captionLabel = new QLabel(zm_localizedString("Map"), this);
    m_captionLabel->setAlignment(Qt::AlignCenter);
    QPalette muted = m_captionLabel->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    m_captionLabel->setPalette(muted);
    QFont font = m_captionLabel->font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.5);
        m_captionLabel->setFont(font);
    }
    layout->addWidget(m_captionLabel);
}

ZMMapViewController::~ZMMapViewController() = default;

void ZMMapViewController::persistConfiguration(ManagedObjectContext *context)
{
    ZMMainWindowViewController::persistConfiguration(context);
}

// ---- Provider registry ---------------------------------------------------------------------------------

namespace {

QHash<QString, ZMMapProviderClass> &providerClassesByName()
{
    static QHash<QString, ZMMapProviderClass> classes = [] {
        QHash<QString, ZMMapProviderClass> made;
        made.reserve(5);
        return made;
    }();
    return classes;
}

} // namespace

void ZMMapViewController::registerProvider(const ZMMapProviderClass &providerClass)
{
    if (!providerClass.conformsToMapProvider || !providerClass.isValid() || providerClass.providerName.isEmpty())
        return;
    providerClassesByName().insert(providerClass.providerName, providerClass);
}

QStringList ZMMapViewController::providerNames()
{
    return providerClassesByName().keys();
}

std::optional<ZMMapProviderClass> ZMMapViewController::classForProviderName(const QString &providerName)
{
    const auto &classes = providerClassesByName();
    const auto it = classes.constFind(providerName);
    if (it == classes.constEnd())
        return std::nullopt;
    return *it;
}

QVariantList ZMMapViewController::mapProviderDictionaries()
{
    static const QVariantList list = [] {
        QVariantList entries;
        UserDefaults *defaults = UserDefaults::standard();
        const auto &classes = providerClassesByName();
        for (auto it = classes.cbegin(); it != classes.cend(); ++it) {
            const QVariant enabled = defaults->value(QStringLiteral("mapProviderEnabled_%1").arg(it.key()));
            // Absent, or a number that is true; a string or anything else leaves it out.
            const bool isNumber = enabled.typeId() == QMetaType::Bool || enabled.typeId() == QMetaType::Int
                || enabled.typeId() == QMetaType::LongLong || enabled.typeId() == QMetaType::Double
                || enabled.typeId() == QMetaType::UInt || enabled.typeId() == QMetaType::ULongLong;
            if (enabled.isValid() && !(isNumber && enabled.toBool()))
                continue;
            if (!it->available())
                continue;
            QString displayName = it->displayName ? it->displayName() : QString();
            if (displayName.isNull())
                displayName = it.key();
            entries.append(QVariantMap{{QStringLiteral("providerName"), it.key()},
                                       {QStringLiteral("displayName"), displayName}});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value(QStringLiteral("displayName")).toString()
                < b.toMap().value(QStringLiteral("displayName")).toString();
        });
        return entries;
    }();
    return list;
}

ZMSharedCredentialLookup ZMMapViewController::credentials()
{
    static const ZMSharedCredentialLookup lookup = [](const QString &serviceKey) -> QString {
        if (serviceKey != QLatin1String("geoNames"))
            return {};
        const QString value = CredentialStore::shared()->value(kSharedGeoNamesCredentialKey);
        return value.isEmpty() ? QString() : value;
    };
    return lookup;
}
