// Every text field of a photo, from the inspector to every file the program writes: a text with
// control characters (pasted, or read from a photo) is shown as it is written, and written the same
// way into the photo (read back by ExifTool), its XMP sidecar, the GPX, CSV and KML exports.
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "earth/ZMImageKeyholeFolderExportSheetViewController.h"
#include "export/ZMGPXExportOperation.h"
#include "export/ZMImageCSVExportSheetViewController.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/support/EarthTestSupport.h"
#include "tests/support/MetadataExportFixture.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMTokenField.h"
#include "util/VKXMLDocument.h"

#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

// One field: what reaches the photo (pasted, or read from a file), what is shown and written, and
// where it is written.
struct TextRow
{
    const char *key;
    QString raw;
    QString written;
    QStringList tags;       // ExifTool's group:tag names that hold it, in the photo and the sidecar
    const char *gpx;        // the element of the photo's GPX waypoint, or nullptr
    const char *templateKey; // the template value of the CSV and KML exports, or nullptr
};

const QList<TextRow> &rows()
{
    static const QList<TextRow> table = {
        {"label", QStringLiteral("Sunny\vMorning\x01\x02Ride"), QStringLiteral("Sunny Morning Ride"),
         {"XMP-dc:Title", "XMP-photoshop:Headline", "IPTC:ObjectName", "IPTC:Headline"}, "cmt", "title"},
        // A description keeps its lines and tabs.
        {"longLabel", QStringLiteral("First line\x07\nSecond\tline\x1b" "end\x1f"), QStringLiteral("First line\nSecond\tline end"),
         {"XMP-dc:Description", "IPTC:Caption-Abstract", "IFD0:ImageDescription"}, "desc", "description"},
        // C1 (NEL), DEL, form feed, a line break, a tab, a paragraph separator, valid Unicode
        // beyond the Basic Multilingual Plane.
        {"location", QStringLiteral("Old\u0085Town"), QStringLiteral("Old Town"), {"IPTC:Sub-location", "XMP-iptcCore:Location"}, nullptr,
         "location"},
        {"city", QStringLiteral("Z\u00fcrich \U0001F3D4\r\n"), QStringLiteral("Z\u00fcrich \U0001F3D4"),
         {"IPTC:City", "XMP-photoshop:City"}, nullptr, "city"},
        {"province", QStringLiteral("Lower\x7fSaxony"), QStringLiteral("Lower Saxony"), {"IPTC:Province-State", "XMP-photoshop:State"},
         nullptr, "province"},
        {"country", QStringLiteral("United\fKingdom"), QStringLiteral("United Kingdom"),
         {"IPTC:Country-PrimaryLocationName", "XMP-photoshop:Country"}, nullptr, "country"},
        {"countryCode", QStringLiteral("\x01GB"), QStringLiteral("GB"),
         {"IPTC:Country-PrimaryLocationCode", "XMP-iptcCore:CountryCode"}, nullptr, "countryCode"},
        {"artist", QStringLiteral("Ann\tLee"), QStringLiteral("Ann Lee"), {"IFD0:Artist", "IPTC:By-line", "XMP-dc:Creator"}, nullptr,
         "creator"},
        {"copyright", QStringLiteral("(c) 2024\u2029Ann Lee"), QStringLiteral("(c) 2024 Ann Lee"),
         {"IFD0:Copyright", "IPTC:CopyrightNotice", "XMP-dc:Rights"}, nullptr, "copyright"},
    };
    return table;
}

// Keywords one by one: a keyword with nothing left goes.
const QStringList RawKeywords = {QStringLiteral("Sea\x1fside"), QStringLiteral("Sun\nset"), QStringLiteral("\x02")};
const QStringList WrittenKeywords = {QStringLiteral("Sea side"), QStringLiteral("Sun set")};

// "exiftool -j -a -G1 -n" of the file: group:tag -> value.
QVariantMap readBack(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), {"-j", "-a", "-G1", "-n", "-api", "struct=0", path});
    process.waitForFinished(60000);
    const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return array.isEmpty() ? QVariantMap() : array.first().toObject().toVariantMap();
}

QString elementText(const VKXMLNodePtr &node, const QString &name)
{
    for (const VKXMLNodePtr &child : node->childElements())
        if (child->name() == name)
            return child->stringValue();
    return {};
}

class WrittenTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
            GTEST_SKIP() << "exiftool is not installed";
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        if (!list()->managedObjectContext())
            list()->setManagedObjectContext(context());
        inspector = controller->mainViewController()->inspectorViewController();
        ASSERT_TRUE(inspector);
        controller->window()->resize(1200, 800);
        controller->showWindow();
        QApplication::setActiveWindow(controller->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ArrayController *list() const { return controller->imagesArrayController(); }

    // A photo on a copy of a sample file, positioned and timed, holding the raw texts (as a
    // photo's own metadata would bring them).
    Image *photoWithRawTexts(const QString &file)
    {
        Image *image = Image::insertInManagedObjectContext(context());
        EXPECT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/") + QFileInfo(file).fileName()), file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        image->setMasterPath(file);
        image->setName(QFileInfo(file).fileName());
        image->setLatitude(47.5);
        image->setLongitude(8.25);
        image->setTimestamp(QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC));
        for (const TextRow &row : rows())
            image->setValue(QLatin1String(row.key), row.raw);
        image->setKeywordStrings(RawKeywords);
        return image;
    }

    void select(Image *image)
    {
        context()->processPendingChanges();
        list()->setSelectedObjects(ManagedObjectList{image});
        settle(20);
    }

    // Pastes `text` into the inspector's field of `key` (Ctrl+V), and leaves it with Tab.
    void paste(const QString &key, const QString &text)
    {
        QWidget *field = key == QLatin1String("longLabel") ? static_cast<QWidget *>(inspector->descriptionsTextView())
                                                           : inspector->fieldForKey(key);
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        QTest::mouseClick(field, Qt::LeftButton);
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->selectAll();
        else
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Tab);
        settle(5);
    }

    // What the inspector shows for `key`.
    QString shown(const QString &key) const
    {
        if (key == QLatin1String("longLabel"))
            return inspector->descriptionsTextView()->toPlainText();
        return inspector->fieldForKey(key)->text();
    }

    QStringList shownKeywords() const
    {
        QStringList tokens;
        for (const QVariant &token : inspector->keywordsField()->objectValue())
            tokens << token.toString();
        return tokens;
    }

    QTemporaryDir dir;
    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}}};
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMInspectorViewController *inspector = nullptr;
};

} // namespace

// Before: a title pasted as "Sunny\vMorning\x01\x02Ride" went into XMP as "Sunny.Morning..Ride" and
// into IPTC with its control bytes, the GPX export wrote "Sunny Morning Ride", and the inspector
// showed two blanks; the CSV export wrote the control bytes as they were.
TEST_F(WrittenTextTest, EveryTextIsShownAsEveryWriterWritesIt)
{
    const QString jpeg = dir.filePath(QStringLiteral("Canon.jpg"));
    const QString raw = dir.filePath(QStringLiteral("CanonRaw.cr2"));
    Image *photo = photoWithRawTexts(jpeg);
    Image *rawPhoto = photoWithRawTexts(raw);

    // The inspector shows each text as it is written.
    select(photo);
    for (const TextRow &row : rows())
        EXPECT_EQ(shown(QLatin1String(row.key)), row.written) << row.key;
    EXPECT_EQ(shownKeywords(), WrittenKeywords);

    // Into the photo and into a new sidecar of the RAW file, through the real ExifTool.
    RecordingDelegate recorder;
    ZMMetadataExportSettings settings;
    settings.propertyKeys = {"label", "longLabel", "place", "keywords", "artist", "copyright"};
    settings.timeZone = vk_timeZoneWithName(QStringLiteral("UTC"));
    settings.imageHandling = 1;
    settings.rawSidecarHandling = 1;
    settings.jpegSidecarHandling = 2;
    settings.dateHandling = 1;
    for (Image *image : {photo, rawPhoto}) {
        auto operation = std::make_shared<ZMImageMetadataExportOperation>(image, settings, &recorder);
        operation->start();
    }
    ASSERT_EQ(recorder.completed, 2) << recorder.details.join('\n').toStdString();
    EXPECT_TRUE(recorder.messages.isEmpty()) << recorder.details.join('\n').toStdString();
    const QString sidecar = dir.filePath(QStringLiteral("CanonRaw.xmp"));
    ASSERT_TRUE(QFileInfo::exists(sidecar));
    const QVariantMap inPhoto = readBack(jpeg);
    const QVariantMap inSidecar = readBack(sidecar);
    for (const TextRow &row : rows())
        for (const QString &tag : row.tags) {
            EXPECT_EQ(inPhoto.value(tag).toString(), row.written) << row.key << " " << tag.toStdString();
            if (tag.startsWith(QLatin1String("XMP-")))
                EXPECT_EQ(inSidecar.value(tag).toString(), row.written) << row.key << " sidecar " << tag.toStdString();
        }
    for (const char *tag : {"IPTC:Keywords", "XMP-dc:Subject"})
        EXPECT_EQ(inPhoto.value(QLatin1String(tag)).toStringList(), WrittenKeywords) << tag;
    EXPECT_EQ(inSidecar.value(QStringLiteral("XMP-dc:Subject")).toStringList(), WrittenKeywords);

    // The GPX export: the photo's waypoint.
    ZMGPXExportSettings gpxSettings;
    gpxSettings.waypointNameAttribute = 0; // named by its title
    Error error;
    const auto gpx = ZMGPXExportOperation::gpxForImageArray({photo}, gpxSettings, context(), &error);
    ASSERT_TRUE(gpx) << error.description().toStdString();
    const QString gpxPath = dir.filePath(QStringLiteral("out.gpx"));
    QString writeError;
    ASSERT_TRUE(ZMImageGPXExportSheetViewController::writeDocument(*gpx, gpxPath, &writeError)) << writeError.toStdString();
    const auto gpxDocument = VKXMLDocument::parse(zmtest::fileBytes(gpxPath), &error);
    ASSERT_TRUE(gpxDocument) << error.description().toStdString();
    VKXMLNodePtr waypoint;
    for (const VKXMLNodePtr &child : gpxDocument->rootElement()->childElements())
        if (child->name() == QLatin1String("wpt"))
            waypoint = child;
    ASSERT_TRUE(waypoint);
    EXPECT_EQ(elementText(waypoint, QStringLiteral("name")), rows().at(0).written);
    for (const TextRow &row : rows())
        if (row.gpx)
            EXPECT_EQ(elementText(waypoint, QLatin1String(row.gpx)), row.written) << row.key;

    // The CSV export: each value alone in a template of its own.
    auto csvText = [&](const char *key) {
        const QString folder = dir.filePath(QStringLiteral("csv-") + QLatin1String(key));
        QDir().mkpath(folder);
        zmtest::writeFileBytes(folder + QStringLiteral("/doc.mustache"), QByteArray("{{#photos}}{{") + key + "}}{{/photos}}");
        const QString target = folder + QStringLiteral("/out.csv");
        QString failure;
        EXPECT_TRUE(ZMImageCSVExportSheetViewController::renderTemplate(
            folder, ZMImageCSVExportSheetViewController::templateContext({photo}, {}), target, &failure))
            << failure.toStdString();
        return QString::fromUtf8(zmtest::fileBytes(target));
    };
    for (const TextRow &row : rows())
        EXPECT_EQ(csvText(row.templateKey), row.written) << row.key;
    EXPECT_EQ(csvText("keywords"), WrittenKeywords.join(QLatin1Char(',')));

    // The KML export into a folder: the photo's placemark.
    const QString kmlTemplate = dir.filePath(QStringLiteral("kml-template"));
    QDir().mkpath(kmlTemplate);
    QByteArray kmlBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml><Document>{{#photos}}<Placemark>";
    for (const TextRow &row : rows())
        kmlBody += QByteArray("<") + row.templateKey + ">{{" + row.templateKey + "}}</" + row.templateKey + ">";
    kmlBody += "<keywords>{{keywords}}</keywords></Placemark>{{/photos}}</Document></kml>\n";
    zmtest::writeFileBytes(kmlTemplate + QStringLiteral("/doc.mustache"), kmlBody);
    Project project;
    Image *kmlPhoto = project.model.context->insert<Image>();
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("masterPath"), QStringLiteral("latitude"), QStringLiteral("longitude"),
                               QStringLiteral("timestamp")})
        kmlPhoto->setValue(key, photo->value(key));
    for (const TextRow &row : rows())
        kmlPhoto->setValue(QLatin1String(row.key), row.raw);
    kmlPhoto->setKeywordStrings(RawKeywords);
    auto *worker = new ZMImageKeyholeFolderExportSheetViewController;
    worker->setImages(QList<Image *>{kmlPhoto});
    worker->setTemplatePath(kmlTemplate);
    worker->setRootCaption(QStringLiteral("Texts"));
    worker->setIncludeTrackLog(false);
    const QString kmlFolder = dir.filePath(QStringLiteral("Texts"));
    worker->setTargetFolder(kmlFolder);
    const QList<ZMSheetError> errors = runWorker(project, worker);
    EXPECT_TRUE(errors.isEmpty());
    const auto kml = VKXMLDocument::parse(zmtest::fileBytes(kmlFolder + QStringLiteral("/Texts.kml")), &error);
    ASSERT_TRUE(kml) << error.description().toStdString();
    const VKXMLNodePtr placemark = kml->rootElement()->childElements().value(0)->childElements().value(0);
    ASSERT_TRUE(placemark);
    for (const TextRow &row : rows())
        EXPECT_EQ(elementText(placemark, QLatin1String(row.templateKey)), row.written) << row.key;
    EXPECT_EQ(elementText(placemark, QStringLiteral("keywords")), WrittenKeywords.join(QLatin1Char(',')));
}

// The same texts pasted into the inspector (and a keyword given through the input method) are
// stored as they are shown: the program keeps no text it would write differently.
TEST_F(WrittenTextTest, PastedTextsAreStoredAsTheyAreShown)
{
    Image *photo = Image::insertInManagedObjectContext(context());
    photo->setName(QStringLiteral("IMG_1.jpg"));
    select(photo);
    for (const TextRow &row : rows()) {
        paste(QLatin1String(row.key), row.raw);
        EXPECT_EQ(photo->value(QLatin1String(row.key)).toString(), row.written) << row.key;
        EXPECT_EQ(shown(QLatin1String(row.key)), row.written) << row.key;
    }
    ZMTokenField *keywords = inspector->keywordsField();
    inspector->tabView()->setCurrentWidget(keywords->parentWidget());
    QTest::mouseClick(keywords, Qt::LeftButton);
    for (const QString &keyword : RawKeywords) {
        QInputMethodEvent event;
        event.setCommitString(keyword);
        QApplication::sendEvent(keywords, &event);
        QTest::keyClick(keywords, Qt::Key_Return);
    }
    settle(5);
    EXPECT_EQ(photo->keywordStrings(), WrittenKeywords);
    EXPECT_EQ(shownKeywords(), WrittenKeywords);
}
