/*
 * Turns a list of photos into a CSV file by filling a Mustache template. processExport() first
 * builds the whole context with templateContext(), while it may still read the photos, and then
 * queues an operation that gives copies of the context and the paths to renderTemplate(). A
 * wrap-up operation depends on the rendering, so the sheet does not end before the file is done.
 * Each value is made fit for a CSV cell only when it is written; the context holds the plain text.
 */
#include "export/ZMImageCSVExportSheetViewController.h"

#include "export/ZMExportSavePanel.h"
#include "export/ZMPhotoTemplateValues.h"
#include "export/ZMTemplateRendering.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/NumberFormatter.h"
#include "util/ZMFormatterFactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QUrl>

#include <string_view>


namespace {

QString fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// Looks at the first character, and only when that is suspicious at the whole text. "Paris" is
// cleared by the first test, "-122.4" by the number pattern, while "-5 km" begins with '-' and is
// no plain number, so the answer is true. An empty text is not a formula.
bool zm_csvCellRunsAsFormula(const std::string &text)
{
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos)
        return false;
    // A plain decimal number ("-122.4", "+3", "-1.5e-07") is a number, not a formula.
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    return !number.match(QString::fromStdString(text)).hasMatch();
}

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
    // Only the keys and English words are static; the translation is looked up at each call. The
    // keys are the names a template uses, so renaming one breaks the templates that refer to it.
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

    ZMPhotoTemplateValues values(displayZone);
    NumberFormatter longText = createPosixDoubleNumberFormatter();
    // A 0 in the pattern is a digit that is always written and a # one written only if needed, so
    // 12.5 becomes "12.50000" here and "12.50" in the short format.
    longText.setFormat(QStringLiteral("0.00000###"));
    NumberFormatter shortText = createPosixDoubleNumberFormatter();
    shortText.setFormat(QStringLiteral("0.00##"));
    // Coordinates, depth and ambient values get the long format, altitude and directions the short
    // one. This must be set before the first addPhotoValues() call below.
    values.coordinate = values.depth = values.ambient = longText;
    values.altitude = values.direction = shortText;

    QVariantList entries;
    for (Image *image : images) {
        // The paths go into the file as the project stores them ("~" for the home folder); the
        // names and the URLs are those of the files.
        const QString master = image->masterPath();
        const QString alternate = image->alternateMasterPath();
        const QString preview = image->previewPath();
        // A photo without any stored path gets no entry, so the list and the count can be shorter
        // than `images`.
        if (master.isEmpty() && alternate.isEmpty() && preview.isEmpty())
            continue;
        const QString masterFile = ZMStoredPath::masterFilePath(image);
        const QString alternateFile = ZMStoredPath::alternateMasterFilePath(image);
        const QString previewFile = ZMStoredPath::previewFilePath(image);
        QVariantMap entry;
        values.addPhotoValues(image, &entry);
        // Leaves out null texts only. An empty text that is not null would still be inserted,
        // which is why the optional paths are tested with isEmpty() before the calls below.
        auto text = [&](const char *key, const QString &value) {
            if (!value.isNull())
                entry.insert(QLatin1String(key), value);
        };
        // The general path is the first one present in the order master, alternate, preview.
        // Without a master and with the alternate "~/b.jpg", imagePath is "~/b.jpg" and
        // imageFilename is "b.jpg".
        const QString file = !master.isEmpty() ? master : !alternate.isEmpty() ? alternate : preview;
        // Tests the stored paths, not the file paths, so that this choice cannot differ from the
        // one above and both describe the same file.
        const QString filePath = !master.isEmpty() ? masterFile : !alternate.isEmpty() ? alternateFile : previewFile;
        text("imagePath", file);
        text("photoPath", file);
        if (!master.isEmpty())
            text("masterPath", master);
        if (!alternate.isEmpty())
            text("alternatePath", alternate);
        if (!preview.isEmpty())
            text("previewPath", preview);
        text("imageFilename", fileName(filePath));
        text("photoFilename", fileName(filePath));
        if (!master.isEmpty())
            text("masterFilename", fileName(masterFile));
        if (!alternate.isEmpty())
            text("alternateFilename", fileName(alternateFile));
        if (!preview.isEmpty())
            text("previewFilename", fileName(previewFile));
        text("imageURL", fileURL(filePath));
        text("photoURL", fileURL(filePath));
        if (!master.isEmpty())
            text("masterURL", fileURL(masterFile));
        if (!alternate.isEmpty())
            text("alternateURL", fileURL(alternateFile));
        if (!preview.isEmpty())
            text("previewURL", fileURL(previewFile));
        entries.append(entry);
    }
    // Both keys get the same list, so a template may loop over either name.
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
    // CSV quoting: a '"' inside a quoted field is written twice. A text that a spreadsheet would
    // take for a formula gets a leading "'", so that it shows as text; numbers stay as they are.
    return zm_renderTemplateFile(templateFolder + QStringLiteral("/doc.mustache"), context, target,
                                 [](const std::string &value) {
                                     // The value is brought to its written form first, so that the
                                     // formula test judges the very text that lands in the cell.
                                     const std::string text = zm_writtenTemplateText(value);
                                     std::string escaped;
                                     escaped.reserve(text.size() + 1);
                                     // The apostrophe goes in before the text is copied, so it
                                     // stands first in the cell: =A"1 is written as '=A""1.
                                     if (zm_csvCellRunsAsFormula(text))
                                         escaped += '\'';
                                     // Working byte by byte is fine for UTF-8, where the byte of
                                     // '"' does not occur inside a longer character.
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
    // An empty range makes the bar show activity without a percentage, since the rendering reports
    // no steps.
    progressBar()->setRange(0, 0);
    VKTimeZone zone;
    auto *document = qobject_cast<ZMDocument *>(masterDocument());
    // The zone keeps its default value when the document has no project window.
    if (ZMProjectWindow *window = ZMProjectWindow::of(document))
        zone = window->displayTimeZone();
    int count = 0;
    // The photos are read here, before anything is queued; the operation sees only the finished
    // map.
    const QVariantMap context = templateContext(photos, zone, &count);

    QPointer<ZMImageCSVExportSheetViewController> self(this);
    const QString folder = m_templatePath;
    const QString target = m_targetPath;
    // Rendering uses only the captured copies. The page itself is needed just to list a failure,
    // and is tested for that first.
    std::shared_ptr<Operation> render = Operation::blockOperation([self, folder, context, target] {
        QString error;
        if (!renderTemplate(folder, context, target, &error) && self)
            self->registerErrorWithMessage(zm_localizedString("Failed to create CSV file"), error);
    });
    render->setName(zm_localizedString("Generating CSV"));
    // Shows the number of entries, not of photos passed in: five photos of which one has no path
    // are announced as 4.
    titleField()->setText(zm_localizedCountString(count, "Exporting %1 photo", "Exporting %1 photos"));
    std::shared_ptr<Operation> wrapUp = makeWrapUpOperation();
    // The dependency is set before either operation is queued, so the wrap-up cannot start ahead
    // of the rendering.
    wrapUp->addDependency(render);
    operationQueue()->addOperation(render);
    operationQueue()->addOperation(wrapUp);
}

void ZMImageCSVExportSheetViewController::finishProcessing()
{
    ZMSheetExportViewController::finishProcessing();
    dismissSheetWithReturnCode(1);
}
