// Export templates (CSV, KML): a template of the user's rendered with a context of every kind of
// value the exports give it. A template that does not load or render leaves the target as it was
// and says why.
#include "../FuzzTarget.h"

#include "export/ZMTemplateRendering.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace {

// A list made on demand, as the track exports give theirs.
class Points : public ZMTemplateList
{
public:
    qsizetype count() const override { return 3; }
    bool value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const override
    {
        if (key == "latitude")
            value->setValue(47.5 + double(index));
        else if (key == "name")
            value->setText("point <" + std::to_string(index) + ">");
        else
            return false;
        return true;
    }
};

const QVariantMap &context()
{
    static const QVariantMap map = [] {
        QVariantMap photo{{"name", "IMG_0001 & <b>"}, {"latitude", 47.123456}, {"altitude", -12}, {"isImage", true},
                          {"keywords", QVariantList{"a", "b"}}};
        QVariantMap other{{"name", QString()}, {"latitude", 0.0}, {"isImage", false}, {"keywords", QVariantList{}}};
        return QVariantMap{{"caption", "Trip \"2024\""},
                           {"count", 2},
                           {"ratio", 0.1},
                           {"enabled", true},
                           {"disabled", false},
                           {"date", QDateTime(QDate(2024, 5, 1), QTime(12, 30), QTimeZone::utc())},
                           {"photos", QVariantList{photo, other}},
                           {"empty", QVariantList{}},
                           {"root", QVariantMap{{"inner", QVariantMap{{"deep", "value"}}}}},
                           {"points", QVariant::fromValue(ZMTemplateListPointer(std::make_shared<Points>()))}};
    }();
    return map;
}

} // namespace

ZM_FUZZ_TARGET(template_renderer)
{
    const QString templateFile = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("doc.mustache"));
    const QByteArray before("the previous export\n");
    const QString target = zmfuzz::fileWith(before, QStringLiteral("export.kml"));
    QString error;
    const bool rendered = zm_renderTemplateFile(templateFile, context(), target, zm_xmlEscape, &error);
    QFile written(target);
    if (!written.open(QIODevice::ReadOnly))
        zmfuzz::fail("the target is gone");
    if (!rendered && (error.isEmpty() || written.readAll() != before))
        zmfuzz::fail("a template that failed left no reason or changed the target");
    return 0;
}
