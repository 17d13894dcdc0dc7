#include "export/ZMTemplateRendering.h"

#include "export/ZMGPXExportOperation.h"
#include "platform/SaveFile.h"
#include "util/NumberFormatter.h"
#include "util/ZMVariantNumber.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <kainjow/mustache.hpp>

#include <string_view>

namespace {

using Mustache = kainjow::mustache::mustache;
using MustacheData = kainjow::mustache::data;

MustacheData toMustache(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        MustacheData object{MustacheData::type::object};
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.set(it.key().toStdString(), toMustache(it.value()));
        return object;
    }
    case QMetaType::QVariantList: {
        MustacheData list{MustacheData::type::list};
        for (const QVariant &item : value.toList())
            list.push_back(toMustache(item));
        return list;
    }
    case QMetaType::Bool:
        return MustacheData(value.toBool() ? MustacheData::type::bool_true : MustacheData::type::bool_false);
    case QMetaType::QDateTime:
        return MustacheData(value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString());
    default:
        if (const std::optional<double> number = zm_finiteNumber(value))
            return MustacheData(NumberFormatter::shortestDecimalText(*number).toStdString());
        return MustacheData(value.toString().toStdString());
    }
}

} // namespace

bool zm_renderTemplateFile(const QString &templateFile, const QVariantMap &context, const QString &target,
                           const ZMTemplateEscape &escape, QString *error)
{
    QFile source(templateFile);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    Mustache tmpl(source.readAll().toStdString());
    if (!tmpl.is_valid()) {
        *error = QString::fromStdString(tmpl.error_message());
        return false;
    }
    if (escape)
        tmpl.set_custom_escape(escape);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    bool leading = true;
    bool writeFailed = false;
    const MustacheData data = toMustache(context);
    tmpl.render(data, [&](const std::string &chunk) {
        if (writeFailed)
            return;
        std::string_view part(chunk);
        if (leading) {
            while (!part.empty() && (part.front() == '\n' || part.front() == '\r'))
                part.remove_prefix(1);
            if (part.empty())
                return;
            leading = false;
        }
        if (file.write(part.data(), qint64(part.size())) != qint64(part.size()))
            writeFailed = true;
    });
    if (!tmpl.is_valid()) {
        file.cancelWriting();
        *error = QString::fromStdString(tmpl.error_message());
        return false;
    }
    if (writeFailed) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return zm_commitSaveFile(file, error);
}

std::string zm_xmlEscape(const std::string &text)
{
    const std::string safe = ZMGPXExportOperation::xmlSafeText(QString::fromStdString(text)).toStdString();
    std::string escaped;
    escaped.reserve(safe.size() + safe.size() / 8);
    for (const char c : safe) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}
