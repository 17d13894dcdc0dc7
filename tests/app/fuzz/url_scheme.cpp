// Links of the "vkzm" scheme as the program reads them: the settings link's key and value, and
// whether a link may make that change at all.
#include "tests/fuzz/FuzzTarget.h"

#include "app/ZMURLSchemeHandler.h"

#include <QUrl>

namespace {

void check(const QUrl &url)
{
    const std::optional<ZMURLSchemeHandler::Setting> setting = ZMURLSchemeHandler::settingFromURL(url);
    if (!setting)
        return;
    if (setting->key.isEmpty())
        zmfuzz::fail("a settings link was read without a key");
    if (setting->remove == setting->value.isValid())
        zmfuzz::fail("a setting was read as both removed and set, or as neither");
    if (ZMURLSchemeHandler::isAcceptedValue(*setting) && !ZMURLSchemeHandler::linkSettingKeys().contains(setting->key))
        zmfuzz::fail("a link may change a setting that is not among those links may change");
}

} // namespace

ZM_FUZZ_TARGET(url_scheme)
{
    const QString text = QString::fromUtf8(zmfuzz::bytes(data, size));
    // The whole text as a link.
    check(QUrl(text, QUrl::StrictMode));
    // The text as the value of a settings link that may change the distance unit: only its two
    // values, or its removal, are taken.
    const QUrl link(QStringLiteral("vkzm://settings?k=distanceUnit&v=") + QString::fromLatin1(QUrl::toPercentEncoding(text)));
    check(link);
    if (const std::optional<ZMURLSchemeHandler::Setting> setting = ZMURLSchemeHandler::settingFromURL(link);
        setting && !setting->remove && ZMURLSchemeHandler::isAcceptedValue(*setting)) {
        const QVariant value = setting->value;
        if (value.typeId() != QMetaType::LongLong || (value.toLongLong() != 0 && value.toLongLong() != 1))
            zmfuzz::fail("a link may set the distance unit to something that is not a unit");
    }
    ZMURLSchemeHandler::valueFromText(text);
    return 0;
}
