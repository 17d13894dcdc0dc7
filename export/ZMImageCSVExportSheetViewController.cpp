#include "export/ZMImageCSVExportSheetViewController.h"

#include "export/ZMExportSavePanel.h"
#include "export/ZMTemplateRendering.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/NumberFormatter.h"
#include "util/VKPathAdditions.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"
#include "util/ZMVariantNumber.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>


namespace {

QString w3cText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString fileURL(const QString &path)
{
    return QUrl::fromLocalFile(vk_stringByExpandingTildeInPath(path)).toString(QUrl::FullyEncoded);
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

ZMImageCSVExportSheetViewController::ZMImageCSVExportSheetViewController(QWidget *parent)
    : ZMSheetExportViewController(parent)
{
}

void ZMImageCSVExportSheetViewController::viewDidLoad()
{
    ZMSheetExportViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Exporting project to CSV"));
}

QVariantMap ZMImageCSVExportSheetViewController::templateContext(const QList<Image *> &images, const VKTimeZone &displayZone,
                                                                int *count)
{
    QVariantMap root;
    static const std::pair<const char *, const char *> labels[] = {
        {"localizedAlternateURLLabel", "Alternate URL"}, {"localizedMasterURLLabel", "Master URL"},
        {"localizedAltitudeLabel", "Altitude"}, {"localizedNameLabel", "Name"}, {"localizedCityLabel", "City"},
        {"localizedImageURLLabel", "Photo URL"}, {"localizedCopyrightLabel", "Copyright"},
        {"localizedPhotoURLLabel", "Photo URL"}, {"localizedCountryLabel", "Country"},
        {"localizedAmbientPressureLabel", "Pressure"}, {"localizedCreatorLabel", "Creator"},
        {"localizedPreviewURLLabel", "Preview URL"}, {"localizedDepthLabel", "Depth"},
        {"localizedProvinceLabel", "Province / State"}, {"localizedDescriptionLabel", "Description"},
        {"localizedSpeedLabel", "Speed"}, {"localizedHeadingLabel", "Heading"},
        {"localizedAmbientTemperatureLabel", "Temperature"}, {"localizedAmbientHumidityLabel", "Humidity"},
        {"localizedTimestampLabel", "Timestamp"}, {"localizedCountryCodeLabel", "ISO Code"},
        {"localizedTitleLabel", "Title"}, {"localizedKeywordsLabel", "Keywords"},
        {"localizedViewOffsetLabel", "View offset"}, {"localizedLatitudeLabel", "Latitude"},
        {"localizedViewingDirectionLabel", "Viewing direction"}, {"localizedLocationLabel", "Location"},
        {"localizedLongitudeLabel", "Longitude"}};
    for (const auto &[key, word] : labels)
        root.insert(QLatin1String(key), zm_localizedString(word));

    NumberFormatter longText = createPosixDoubleNumberFormatter();
    longText.setFormat(QStringLiteral("0.00000###"));
    NumberFormatter shortText = createPosixDoubleNumberFormatter();
    shortText.setFormat(QStringLiteral("0.00##"));
    ZMDateFormatter localized;
    localized.setDateStyle(ZMDateFormatterStyle::Short);
    localized.setTimeStyle(ZMDateFormatterStyle::Short);
    localized.setTimeZone(displayZone.isValid() ? displayZone : VKTimeZone::systemTimeZone());
    UserDefaults *defaults = UserDefaults::standard();
    const qint64 coordinateUnit = defaults->integerForKey(QStringLiteral("coordinateUnit"));
    const qint64 distanceUnit = defaults->integerForKey(QStringLiteral("distanceUnit"));
    const qint64 speedUnit = defaults->integerForKey(QStringLiteral("speedUnit"));
    const qint64 temperatureUnit = defaults->integerForKey(QStringLiteral("temperatureUnit"));
    const qint64 pressureUnit = defaults->integerForKey(QStringLiteral("pressureUnit"));

    QVariantList entries;
    for (Image *image : images) {
        const QString master = image->masterPath();
        const QString alternate = image->alternateMasterPath();
        const QString preview = image->previewPath();
        if (master.isEmpty() && alternate.isEmpty() && preview.isEmpty())
            continue;
        QVariantMap entry;
        auto measured = [&](const char *name, const QVariant &value, const Formatter *formatter, const NumberFormatter &plain) {
            const std::optional<double> number = zm_finiteNumber(value);
            if (!number)
                return;
            const QString key = QLatin1String(name);
            entry.insert(key + QStringLiteral("Value"), *number);
            const QString text = formatter ? formatter->stringForObjectValue(*number) : QString();
            if (!text.isNull())
                entry.insert(QStringLiteral("localized") + key.left(1).toUpper() + key.mid(1), text);
            entry.insert(key, plain.stringFromNumber(*number));
        };
        const QDateTime timestamp = image->timestamp();
        if (timestamp.isValid()) {
            entry.insert(QStringLiteral("timestampValue"), timestamp);
            entry.insert(QStringLiteral("localizedTimestamp"), localized.stringFromDate(timestamp));
            entry.insert(QStringLiteral("w3cTimestamp"), w3cText(timestamp));
            entry.insert(QStringLiteral("gmtTimestamp"), timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd' 'HH:mm:ss'Z'")));
        }
        measured("latitude", image->latitude(), zm_latitudeFormatter(coordinateUnit), longText);
        measured("longitude", image->longitude(), zm_longitudeFormatter(coordinateUnit), longText);
        measured("altitude", image->altitude(), zm_altitudeFormatter(distanceUnit), shortText);
        measured("depth", image->waterDepth(), zm_altitudeFormatter(distanceUnit), longText);
        measured("viewingDirection", image->viewingDirection(), zm_directionFormatter(), shortText);
        measured("viewOffset", image->viewingDirectionOffset(), zm_directionFormatter(), shortText);
        measured("heading", image->heading(), zm_directionFormatter(), shortText);
        measured("speed", image->speed(), zm_speedFormatter(speedUnit), shortText);
        measured("ambientHumidity", image->ambientHumidity(), zm_humidityFormatter(), longText);
        measured("ambientPressure", image->ambientPressure(), zm_pressureFormatter(pressureUnit), longText);
        measured("ambientTemperature", image->ambientTemperature(), zm_temperatureFormatter(temperatureUnit), longText);

        auto text = [&](const char *key, const QString &value) {
            if (!value.isNull())
                entry.insert(QLatin1String(key), value);
        };
        text("name", image->name());
        const QString label = image->label().isEmpty() ? image->name() : image->label();
        text("label", label);
        text("title", label);
        text("longLabel", image->longLabel());
        text("description", image->longLabel());
        entry.insert(QStringLiteral("keywords"), image->keywordStrings().join(QLatin1Char(',')));
        text("creator", image->artist());
        text("copyright", image->copyright());
        text("location", image->location());
        text("city", image->city());
        text("province", image->province());
        text("country", image->country());
        text("countryCode", image->countryCode());
        const QString file = !master.isEmpty() ? master : !alternate.isEmpty() ? alternate : preview;
        text("imagePath", file);
        text("photoPath", file);
        if (!master.isEmpty())
            text("masterPath", master);
        if (!alternate.isEmpty())
            text("alternatePath", alternate);
        if (!preview.isEmpty())
            text("previewPath", preview);
        text("imageFilename", fileName(file));
        text("photoFilename", fileName(file));
        if (!master.isEmpty())
            text("masterFilename", fileName(master));
        if (!alternate.isEmpty())
            text("alternateFilename", fileName(alternate));
        if (!preview.isEmpty())
            text("previewFilename", fileName(preview));
        text("imageURL", fileURL(file));
        text("photoURL", fileURL(file));
        if (!master.isEmpty())
            text("masterURL", fileURL(master));
        if (!alternate.isEmpty())
            text("alternateURL", fileURL(alternate));
        if (!preview.isEmpty())
            text("previewURL", fileURL(preview));
        entries.append(entry);
    }
    root.insert(QStringLiteral("images"), entries);
    root.insert(QStringLiteral("photos"), entries);
    root.insert(QStringLiteral("zemlografVersion"),
                QStringLiteral("%1 %2").arg(zm_localizedString("Zemlograf"), QCoreApplication::applicationVersion()));
    if (count)
        *count = int(entries.size());
    return root;
}

bool ZMImageCSVExportSheetViewController::renderTemplate(const QString &templateFolder, const QVariantMap &context,
                                                         const QString &target, QString *error)
{
    // CSV quoting: a '"' inside a quoted field is written twice; nothing else changes.
    return zm_renderTemplateFile(templateFolder + QStringLiteral("/doc.mustache"), context, target,
                                 [](const std::string &text) {
                                     std::string escaped;
                                     escaped.reserve(text.size());
                                     for (const char c : text) {
                                         escaped += c;
                                         if (c == '"')
                                             escaped += '"';
                                     }
                                     return escaped;
                                 },
                                 error);
}

void ZMImageCSVExportSheetViewController::processExport()
{
    ZMSheetExportViewController::processExport();
    const QList<Image *> photos = imagesToExport();
    progressBar()->setRange(0, 0);
    VKTimeZone zone;
    auto *document = qobject_cast<ZMDocument *>(masterDocument());
    if (auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr)
        zone = window->displayTimeZone();
    int count = 0;
    const QVariantMap context = templateContext(photos, zone, &count);

    QPointer<ZMImageCSVExportSheetViewController> self(this);
    const QString folder = m_templatePath;
    const QString target = m_targetPath;
    std::shared_ptr<Operation> render = Operation::blockOperation([self, folder, context, target] {
        QString error;
        if (!renderTemplate(folder, context, target, &error) && self)
            self->registerErrorWithMessage(zm_localizedString("Failed to create CSV file"), error);
    });
    render->setName(zm_localizedString("Generating CSV"));
    titleField()->setText(zm_localizedString("Exporting %ld photos").replace(QLatin1String("%ld"), QString::number(count)));
    std::shared_ptr<Operation> wrapUp = makeWrapUpOperation();
    wrapUp->addDependency(render);
    operationQueue()->addOperation(render);
    operationQueue()->addOperation(wrapUp);
}

void ZMImageCSVExportSheetViewController::finishProcessing()
{
    ZMSheetExportViewController::finishProcessing();
    dismissSheetWithReturnCode(1);
}
