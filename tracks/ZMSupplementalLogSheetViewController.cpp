/*
 * Drives the sheet that reads weather or dive logs and writes their values to the chosen photos.
 * Files picked in the panel are read one after another on an operation queue; each result is
 * handed to the main thread and gathered in a run, which replaces the sheet's logs once the last
 * file is done. The lists of logs, value keys, date formats and GPX flags are parallel, so one
 * index means the same log in each. Property rows come from the user defaults, are overlaid with
 * the set stored in the project, and decide what OK passes to the worker sheet. The weather and
 * scuba sheets differ only in the traits they hand to the common base.
 */
#include "tracks/ZMSupplementalLogSheetViewController.h"

#include "model/MetaAttribute.h"
#include "model/ZMTrackPointKeys.h"
#include "platform/KeyedArchive.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "tracks/ZMGPXParser.h"
#include "tracks/ZMImageSupplementalLogSheetViewController.h"
#include "tracks/ZMSupplementalLogReaders.h"
#include "ui/DialogFolders.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMTimeZoneMenus.h"
#include "ui/ZMPropertyTable.h"
#include "ui/ZMUserDefaults.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/ZMDateFormatter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace {

namespace K = ZMTrackPointKey;
const QString kKey = QStringLiteral("key");
const QString kName = QStringLiteral("name");
const QString kEnabled = QStringLiteral("enabled");
const QString kAvailable = QStringLiteral("available");
const QString kCoordinates = QStringLiteral("coordinates");

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Drops only the last suffix, so "reef.2.uddf" gives "reef.2"; logs without a name are numbered on
// this.
QString baseName(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

// Translation comes before the value goes in, so `format` must be the untranslated text holding
// "%@".
QString filled(const char *format, const QString &value)
{
    return zm_localizedString(format).replace(QLatin1String("%@"), value);
}

// A zone a reader stated, as the program names zones.
VKTimeZone programZone(const QTimeZone &zone)
{
    if (!zone.isValid())
        return {};
    VKTimeZone named = vk_timeZoneWithName(QString::fromUtf8(zone.id()));
    if (named.isValid())
        return named;
    // The program knows no zone by this id, so the offset is spelled out as a GMT name: -12600
    // seconds are 210 minutes, which gives "GMT-0330".
    const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
    const int minutes = std::abs(offset) / 60;
    return vk_timeZoneWithName(QStringLiteral("GMT%1%2%3")
                                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                   .arg(minutes % 60, 2, 10, QLatin1Char('0')));
}

// Stretches the range to take in one more log. An invalid begin or end counts as not set yet and
// takes the first valid date; a log's missing dates change nothing. Logs of 10:00 to 11:00 and
// 09:30 to 10:15 give 09:30 to 11:00.
void widen(QDateTime &begin, QDateTime &end, const QVariantMap &log)
{
    const QDateTime b = log.value(K::beginDate).toDateTime();
    const QDateTime e = log.value(K::endDate).toDateTime();
    if (b.isValid() && (!begin.isValid() || b < begin))
        begin = b;
    if (e.isValid() && (!end.isValid() || e > end))
        end = e;
}

} // namespace

// The results of one reading run, appended on the main thread only.
struct ZMSupplementalLogSheetViewController::Run
{
    // The five lists down to fromGPX get one entry per log in takeFileResult and must stay equally
    // long, since later code pairs them by index.
    QStringList names;
    QVariantList logs;
    QList<QSet<QString>> valueKeys;
    QStringList dateFormats;
    QList<bool> fromGPX;
    // Atomic because the main thread sets it while the queue's thread looks at it between files.
    // Besides a file that failed, it marks a run given up by cancel() or by a newer choice of
    // files.
    std::atomic<bool> failed = false;
    // The first zone stated by a file. It counts only while zonesDiffer is false, and zonesDiffer
    // is not taken back once set.
    VKTimeZone commonZone;
    bool zonesDiffer = false;
    QDateTime begin;
    QDateTime end;
    QList<std::shared_ptr<Operation>> operations;
};

// What readFile() brings back from the queue's thread. It carries the alert's texts rather than
// showing them, because widgets may only be used on the main thread, where takeFileResult() takes
// over.
struct ZMSupplementalLogSheetViewController::FileResult
{
    QString path;
    bool gpx = false;
    QString failure;     // the alert's message; empty: the file was read
    QString informative; // the alert's text
    QVariantList logs;
    // One set for each entry of logs; each log of a GPX file gets the set of the whole file.
    QList<QSet<QString>> valueKeys;
    QString dateFormat;
    VKTimeZone statedZone;
    // False for GPX files, which keeps them out of the comparison of stated zones.
    bool ranReader = false;
};

ZMSupplementalLogSheetViewController::ZMSupplementalLogSheetViewController(const Traits &traits, QWidget *parent)
    : ZMImagesSheetViewController(parent)
    , m_traits(traits)
{
    // GMT holds until sheetViewWillAppear() puts the project's stored zone in its place.
    m_timeZone = vk_timeZoneWithName(QStringLiteral("GMT"));
    m_timeZones = {m_timeZone};
}

// The operations hold a plain pointer to this sheet and call readFile() through it, so the queue
// must be drained before the members go. It is resumed first because an open file panel leaves it
// suspended.
ZMSupplementalLogSheetViewController::~ZMSupplementalLogSheetViewController()
{
    if (m_queue) {
        m_queue->setSuspended(false);
        m_queue->cancelAllOperations();
        m_queue->waitUntilAllOperationsAreFinished();
    }
}

// Made on first use. With one operation at a time, a file's result is taken on the main thread
// before the next file is opened, so a failure keeps the remaining files from being read.
OperationQueue *ZMSupplementalLogSheetViewController::operationQueue()
{
    if (!m_queue) {
        m_queue = std::make_unique<OperationQueue>();
        m_queue->setName(m_traits.className);
        m_queue->setMaxConcurrentOperationCount(1);
    }
    return m_queue.get();
}

// Null while the sheet is in no navigation controller; the callers then skip reading or storing
// project attributes.
ManagedObjectContext *ZMSupplementalLogSheetViewController::projectContext() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

// ---- Defaults and properties ----------------------------------------------------------------------

bool ZMSupplementalLogSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(m_traits.selectedOnlyKey);
}

int ZMSupplementalLogSheetViewController::initialImagesFilterValue(UserDefaults *defaults)
{
    return int(defaults->integerForKey(m_traits.imagesFilterKey));
}

// Rebuilds the rows in the order of the defaults. Rows without a key are dropped, a key without a
// display name is shown as the key itself, and the enabled flag is made a real bool. The
// availability flag is added by updateDerived(), so that call has to come last.
void ZMSupplementalLogSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMImagesSheetViewController::loadDefaults(defaults);
    const QVariantMap names = ZMPropertyTable::displayNames(m_traits.namesResource);
    m_properties.clear();
    for (const QVariant &item : defaults->arrayForKey(m_traits.propertiesKey)) {
        QVariantMap row = item.toMap();
        const QString key = row.value(kKey).toString();
        if (key.isEmpty())
            continue;
        const QVariant name = names.value(key);
        row.insert(kName, name.typeId() == QMetaType::QString ? name.toString() : key);
        row.insert(kEnabled, row.value(kEnabled).toBool());
        m_properties.append(row);
    }
    updateDerived();
}

// One row can stand for several values of a log: "coordinates" for two and "place" for four. Other
// keys name their value directly. Availability, the GPX check and the keys given to the worker
// sheet all go through this mapping, so a new compound row needs its entry here.
QStringList ZMSupplementalLogSheetViewController::valueKeysForPropertyKey(const QString &key)
{
    if (key == kCoordinates)
        return {K::latitude, K::longitude};
    if (key == QLatin1String("place"))
        return {QStringLiteral("location"), QStringLiteral("city"), QStringLiteral("province"), QStringLiteral("country")};
    return {key};
}

// An unknown key changes no row. Availability is not looked at, so a row the logs carry nothing
// for can be enabled too.
void ZMSupplementalLogSheetViewController::setPropertyEnabled(const QString &key, bool enabled)
{
    for (QVariant &item : m_properties) {
        QVariantMap row = item.toMap();
        if (row.value(kKey).toString() == key) {
            row.insert(kEnabled, enabled);
            item = row;
        }
    }
    syncControls();
}

// Recomputes what follows from the chosen files and the loaded logs, and so has to run after a
// change to m_filePaths, m_valueKeys or the rows. For a.csv and b.csv the untranslated name is
// "a.csv,…".
void ZMSupplementalLogSheetViewController::updateDerived()
{
    if (m_filePaths.isEmpty())
        m_displayName.clear();
    else if (m_filePaths.size() == 1)
        m_displayName = fileName(m_filePaths.first());
    else
        m_displayName = zm_localizedString("%@,\u2026").replace(QLatin1String("%@"), fileName(m_filePaths.first()));
    QSet<QString> carried;
    for (const QSet<QString> &keys : std::as_const(m_valueKeys))
        carried.unite(keys);
    for (QVariant &item : m_properties) {
        QVariantMap row = item.toMap();
        const QStringList keys = valueKeysForPropertyKey(row.value(kKey).toString());
        // One carried value in one log is enough: a "place" row is available when some log has a
        // city but no country. With no logs loaded every row is unavailable.
        row.insert(kAvailable, std::any_of(keys.begin(), keys.end(), [&carried](const QString &k) { return carried.contains(k); }));
        item = row;
    }
    syncControls();
}

// Needs photos, loaded logs and at least one enabled row, and no reading under way. Availability
// plays no part, so an enabled row without values in the logs still counts.
bool ZMSupplementalLogSheetViewController::okButtonEnabled() const
{
    if (m_loading || images().isEmpty() || m_logs.isEmpty() || m_properties.isEmpty())
        return false;
    return std::any_of(m_properties.begin(), m_properties.end(), [](const QVariant &row) { return row.toMap().value(kEnabled).toBool(); });
}

// The count is part of the header, and OK depends on there being photos, so both are refreshed
// together.
void ZMSupplementalLogSheetViewController::updateImagesCountDisplay()
{
    ZMImagesSheetViewController::updateImagesCountDisplay();
    m_headerMessage = zm_localizedCountString(images().size(), m_traits.headingForOne, m_traits.heading);
    syncControls();
}

// Lays the set of enabled keys that okSheet() stored in the project over the flags from the user
// defaults. It works on the rows already in m_properties. Without a context, an attribute or a
// readable archive the defaults' flags stay as they are.
void ZMSupplementalLogSheetViewController::restoreEnabledSet()
{
    ManagedObjectContext *context = projectContext();
    if (!context)
        return;
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(m_traits.enabledPropertiesKey, context, false);
    const QByteArray data = row ? row->value(QStringLiteral("attributeValue")).toByteArray() : QByteArray();
    if (data.isEmpty())
        return;
    Error error;
    const QVariant value = KeyedArchive::unarchive(data, &error);
    // Only a set of strings is taken.
    bool valid = !error && value.metaType() == QMetaType::fromType<KeyedArchiveSet>();
    QSet<QString> enabled;
    if (valid) {
        for (const QVariant &member : value.value<KeyedArchiveSet>().values) {
            // One member of another type rejects the whole set. Rows are touched only after all
            // members have passed, so a bad archive cannot leave them half changed.
            if (member.typeId() != QMetaType::QString) {
                valid = false;
                break;
            }
            enabled.insert(member.toString());
        }
    }
    if (!valid) {
        const QString reason = error ? error.description() : QStringLiteral("not a set of strings (%1)").arg(QString::fromLatin1(value.typeName()));
        qWarning().noquote() << QString::fromLatin1(m_traits.unarchiverLogLine).replace(QLatin1String("%@"), reason);
        return;
    }
    for (QVariant &item : m_properties) {
        QVariantMap row = item.toMap();
        const QString key = row.value(kKey).toString();
        // The coordinates row keeps its flag from the user defaults, whatever the project's set
        // says of it.
        if (key == kCoordinates)
            continue;
        row.insert(kEnabled, enabled.contains(key));
        item = row;
    }
}

// ---- Time zone ------------------------------------------------------------------------------------

void ZMSupplementalLogSheetViewController::registerTimeZone(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return;
    // Equal zones with different preferred names are both listed, since the menu shows them under
    // different names.
    for (const VKTimeZone &listed : std::as_const(m_timeZones))
        if (listed == zone && listed.zemlografPreferredName() == zone.zemlografPreferredName())
            return;
    m_timeZones.append(zone);
    // Sorted by the name shown, because rebuildTimeZoneMenu() lists the zones in this order.
    std::stable_sort(m_timeZones.begin(), m_timeZones.end(), [](const VKTimeZone &a, const VKTimeZone &b) {
        return a.zemlografDisplayName() < b.zemlografDisplayName();
    });
}

// Makes `zone` the one that logs are read in and adds it to the menu. Logs already loaded are
// converted on the spot and the date range is built anew; with no logs, or with the zone
// unchanged, only the menu and the controls are refreshed.
void ZMSupplementalLogSheetViewController::setTimeZone(const VKTimeZone &zone)
{
    const VKTimeZone previous = m_timeZone;
    registerTimeZone(zone);
    m_timeZone = zone;
    if (!m_logs.isEmpty() && zone.isValid() && zone != previous) {
        // The logs' own times read again in the new zone; GPX times are absolute and stay.
        QVariantList logs;
        QDateTime begin;
        QDateTime end;
        for (int i = 0; i < m_logs.size(); ++i) {
            QVariantMap log = m_logs.at(i).toMap();
            // The log goes in as it now stands, with earlier zone changes applied, together with
            // the date format found in its file.
            if (!m_logsFromGPX.value(i))
                log = logReader().reprocess(log, zone.timeZone(), m_dateFormats.value(i));
            // GPX logs are widened over as well: their times stay, but the range starts from
            // nothing and must cover all logs.
            widen(begin, end, log);
            logs.append(log);
        }
        m_beginDate = begin;
        m_endDate = end;
        m_logs = logs;
    }
    syncControls();
}

// Menu items carry their zone in one of two forms: the zone itself, with its preferred name, for
// the listed zones, or a name or abbreviation as text. Text that names no zone leaves the current
// one in place.
void ZMSupplementalLogSheetViewController::switchTimeZoneAction(QObject *sender)
{
    auto *item = qobject_cast<QAction *>(sender);
    if (!item)
        return;
    const QVariant data = item->data();
    if (data.metaType() == QMetaType::fromType<VKTimeZone>()) {
        setTimeZone(data.value<VKTimeZone>());
        return;
    }
    const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(data.toString());
    if (zone.isValid())
        setTimeZone(zone);
}

// The zone in brackets is the project window's display zone, not the log zone chosen in this
// sheet. Without a project window the formatter keeps its own settings and the system zone is
// named.
QString ZMSupplementalLogSheetViewController::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return {};
    ZMDateFormatter formatter;
    VKTimeZone display = VKTimeZone::systemTimeZone();
    if (ZMProjectWindow *controller = projectWindowController()) {
        controller->configureDateFormatter(&formatter);
        display = controller->displayTimeZone();
    }
    return QStringLiteral("%1 (%2)").arg(formatter.stringFromDate(date), display.zemlografDisplayName());
}

// The zone lies in two attributes: its name or abbreviation under the key, and the preferred name
// under the key with ".preferredName" added. An invalid result means nothing usable is stored, and
// the caller picks the fallback.
VKTimeZone ZMSupplementalLogSheetViewController::storedTimeZone() const
{
    ManagedObjectContext *context = projectContext();
    if (!context)
        return {};
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(timeZoneAttributeKey(), context, false);
    if (!row)
        return {};
    VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(QString::fromUtf8(row->value(QStringLiteral("attributeValue")).toByteArray()));
    if (!zone.isValid())
        return {};
    MetaAttribute *preferred =
        MetaAttribute::metaAttributeWithKey(timeZoneAttributeKey() + QStringLiteral(".preferredName"), context, false);
    const QString name = preferred ? QString::fromUtf8(preferred->value(QStringLiteral("attributeValue")).toByteArray()) : QString();
    if (!name.isEmpty())
        zone.setZemlografPreferredName(name);
    return zone;
}

// Stores the name, or the abbreviation if the zone has no name; storedTimeZone() accepts both. The
// bytes are compared first, so pressing OK with the stored zone sets no attribute again.
void ZMSupplementalLogSheetViewController::storeTimeZone(const VKTimeZone &zone)
{
    ManagedObjectContext *context = projectContext();
    const QString text = zone.name().isEmpty() ? zone.abbreviation() : zone.name();
    if (!context || !zone.isValid() || text.isEmpty())
        return;
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(timeZoneAttributeKey(), context, true);
    if (!row || row->value(QStringLiteral("attributeValue")).toByteArray() == text.toUtf8())
        return;
    row->setValue(QStringLiteral("attributeValue"), text.toUtf8());
    if (!zone.zemlografPreferredName().isEmpty()) {
        MetaAttribute *preferred =
            MetaAttribute::metaAttributeWithKey(timeZoneAttributeKey() + QStringLiteral(".preferredName"), context, true);
        if (preferred && preferred->value(QStringLiteral("attributeValue")).toByteArray() != zone.zemlografPreferredName().toUtf8())
            preferred->setValue(QStringLiteral("attributeValue"), zone.zemlografPreferredName().toUtf8());
    }
}

// The system zone and GMT are registered so that the menu offers them whatever the project holds.
// The stored zone, or else GMT, becomes the one that loadLogs() passes to the readers.
void ZMSupplementalLogSheetViewController::sheetViewWillAppear(bool animated)
{
    restoreEnabledSet();
    ZMImagesSheetViewController::sheetViewWillAppear(animated);
    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithName(QStringLiteral("GMT")));
    const VKTimeZone stored = storedTimeZone();
    setTimeZone(stored.isValid() ? stored : vk_timeZoneWithName(QStringLiteral("GMT")));
    updateDerived();
}

// ---- Files ----------------------------------------------------------------------------------------

void ZMSupplementalLogSheetViewController::selectFiles(QObject *)
{
    OperationQueue *queue = operationQueue();
    // Files still waiting from an earlier choice must not start while the panel is open, as the
    // new choice may replace them. The handler below resumes the queue for both outcomes.
    queue->setSuspended(true);
    auto *panel = new QFileDialog(window());
    panel->setObjectName(QStringLiteral("logsOpenPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowModality(Qt::WindowModal);
    panel->setLabelText(QFileDialog::Accept, zm_localizedString("Load"));
    panel->setWindowTitle(zm_localizedString(m_traits.panelMessage));
    panel->setNameFilter(logReader().nameFilter());
    panel->setDirectory(DialogFolders::startFolder(m_traits.logsPathKey));
    QPointer<ZMSupplementalLogSheetViewController> self(this);
    connect(panel, &QDialog::finished, this, [self, panel](int result) {
        const QStringList paths = result == QDialog::Accepted ? panel->selectedFiles() : QStringList();
        panel->deleteLater();
        if (!self)
            return;
        // Closing the panel without a choice keeps the earlier files and logs, and their reading
        // goes on.
        if (result == QDialog::Accepted)
            self->loadFilePaths(paths);
        // Resumed only after loadFilePaths() has cancelled the earlier operations; the other way
        // round, one of them could still start.
        self->operationQueue()->setSuspended(false);
    });
    panel->open();
}

// Gives up any reading under way, empties everything that came from the earlier files, and
// schedules loadLogs(). An empty list therefore just clears the logs.
void ZMSupplementalLogSheetViewController::loadFilePaths(const QStringList &paths)
{
    OperationQueue *queue = operationQueue();
    queue->cancelAllOperations();
    if (m_run)
        m_run->failed = true; // the pending run's files are skipped
    m_enableTimeZoneMenu = true;
    m_saveTimeZone = true;
    m_filePaths = paths;
    m_beginDate = QDateTime();
    m_endDate = QDateTime();
    m_logNames.clear();
    m_logs.clear();
    m_valueKeys.clear();
    m_dateFormats.clear();
    m_logsFromGPX.clear();
    // With the value keys emptied, this marks every row unavailable and shows the new file name
    // before reading starts.
    updateDerived();
    if (paths.isEmpty())
        return;
    // The folder of the first file is kept under the key that selectFiles() uses for the panel's
    // start folder.
    UserDefaults::standard()->setValue(m_traits.logsPathKey, QFileInfo(paths.first()).absolutePath());
    setLoading(true);
    QPointer<ZMSupplementalLogSheetViewController> self(this);
    // Reading starts on a later turn of the event loop, once the caller has returned; after a
    // choice in the panel, the queue has been resumed by then.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->loadLogs();
    });
}

// The controls are brought up to date before the signal goes out, so a listener finds the OK
// button already in its new state. Setting the same value again emits nothing.
void ZMSupplementalLogSheetViewController::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    syncControls();
    emit loadingChanged(loading);
}

// Queues one operation per file and a last one that ends the run. Zone, paths and row keys are
// copied here on the main thread, so a change in the sheet does not reach into a reading that has
// begun.
void ZMSupplementalLogSheetViewController::loadLogs()
{
    const QTimeZone zone = m_timeZone.timeZone();
    const QStringList paths = m_filePaths;
    auto run = std::make_shared<Run>();
    m_run = run;
    // What the rows can write: a weather GPX file must carry one of these.
    QSet<QString> rowValueKeys;
    // Disabled rows count as well: the check asks whether the file could fill a row, not whether
    // it fills a chosen one.
    for (const QVariant &row : std::as_const(m_properties))
        for (const QString &key : valueKeysForPropertyKey(row.toMap().value(kKey).toString()))
            rowValueKeys.insert(key);
    QPointer<ZMSupplementalLogSheetViewController> self(this);
    const ZMSupplementalLogSheetViewController *reader = this;
    // Ends the run on the main thread. The call is posted to the application object rather than
    // the sheet, because the sheet may be gone by then; `self` is null in that case.
    std::shared_ptr<Operation> finish = Operation::blockOperation([self, run] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run] {
                // A newer run may have replaced this one while the call was waiting, and its state
                // must not be overwritten with old logs.
                if (self && self->m_run == run)
                    self->finishRun(run);
            },
            Qt::QueuedConnection);
    });
    for (const QString &path : paths) {
        std::weak_ptr<Run> weakRun = run;
        auto operation = Operation::blockOperation([self, reader, run, path, zone, rowValueKeys] {
            // A run that has failed or been given up lets its remaining operations pass without
            // opening their files.
            if (run->failed || !self)
                return;
            FileResult result = reader->readFile(path, zone, rowValueKeys);
            // The block uses `result` by reference, so this thread has to wait until it has run.
            performOnMainThreadWait(true, [&] {
                // Asked again on the main thread, as the run may have been given up while the file
                // was being read.
                if (self && !run->failed)
                    self->takeFileResult(run, result);
            });
        });
        run->operations << operation;
        // Depending on every file's operation keeps the run from being finished while a file is
        // still unread.
        finish->addDependency(operation);
    }
    OperationQueue *queue = operationQueue();
    for (const std::shared_ptr<Operation> &operation : std::as_const(run->operations))
        queue->addOperation(operation);
    queue->addOperation(finish);
}

// Reads one file on the queue's thread and touches neither the sheet's lists nor any widget. GPX
// files take the first branch for every kind of log; other files go to the reader of the sheet's
// kind. A non-empty failure makes takeFileResult() ignore everything else in the result.
ZMSupplementalLogSheetViewController::FileResult
ZMSupplementalLogSheetViewController::readFile(const QString &path, const QTimeZone &zone, const QSet<QString> &rowValueKeys) const
{
    FileResult result;
    result.path = path;
    const QString name = fileName(path);
    const QUrl url = QUrl::fromLocalFile(path);
    const ZMSupplementalLogReader &kind = logReader();
    if (QFileInfo(path).suffix().toLower() == QLatin1String("gpx")) {
        result.gpx = true;
        ZMGPXParser parser(url);
        if (!parser.parseGPXFile()) {
            result.failure = filled("Failed to read “%@”", name);
            // Tells a GPX file with broken contents, where the parser's message helps, from a file
            // that is no GPX at all.
            result.informative = parser.isGPXDocument()
                                     ? zm_localizedString("Damaged GPX file: %1").arg(parser.parseError().message())
                                     : zm_localizedString("Unknown file format");
            return result;
        }
        const QSet<QString> fileKeys = parser.trackValueKeys();
        int unnamedTracks = 0;
        for (const QVariant &trackItem : parser.trackProperties()) {
            const QVariantMap track = trackItem.toMap();
            QString trackName = track.value(K::name).toString();
            // In hike.gpx, two tracks without names become "hike #1" and "hike #2"; named tracks
            // do not use up a number.
            if (trackName.isEmpty())
                trackName = QStringLiteral("%1 #%2").arg(baseName(path), QString::number(++unnamedTracks));
            const QVariantList segments = track.value(QStringLiteral("segments")).toList();
            int unnamedSegments = 0;
            // Each segment becomes a log of its own. The only segment of a track takes the track's
            // name as it is.
            for (const QVariant &segmentItem : segments) {
                QVariantMap segment = segmentItem.toMap();
                if (segment.value(K::name).toString().isEmpty())
                    segment.insert(K::name, segments.size() == 1 ? trackName : QStringLiteral("%1 #%2").arg(trackName, QString::number(unnamedSegments++)));
                QVariantList timed;
                for (const QVariant &pointItem : segment.value(K::points).toList()) {
                    QVariantMap point = pointItem.toMap();
                    if (!point.value(K::timestamp).toDateTime().isValid())
                        continue;
                    // An ambient temperature without a water temperature is removed, so that an
                    // air reading is not written as the water's.
                    if (kind.gpxTemperatureIsWater) {
                        // A dive computer's temperature is the water's.
                        if (point.contains(K::waterTemperature))
                            point.insert(K::ambientTemperature, point.value(K::waterTemperature));
                        else
                            point.remove(K::ambientTemperature);
                    }
                    timed.append(point);
                }
                // A segment without a single timed point cannot be matched to photos by time, so
                // it gives no log.
                if (timed.isEmpty())
                    continue;
                // Only here do the filtered points replace the segment's own. For other kinds the
                // segment keeps all its points, and `timed` has merely shown that some carry a
                // time.
                if (kind.gpxTemperatureIsWater)
                    segment.insert(K::points, timed);
                result.logs.append(segment);
                result.valueKeys.append(fileKeys);
            }
        }
        if (result.logs.isEmpty()) {
            result.failure = filled("Found no usable data in file “%@”", name);
            // The logs are there but hold nothing the rows can write, as with a plain track where
            // no row asks for its values. They stay in the result, yet the failure set here keeps
            // them out of the run.
            result.informative = zm_localizedString(m_traits.noLogText);
        } else if (kind.gpxNeedsRowValue
                   && std::none_of(fileKeys.begin(), fileKeys.end(), [&rowValueKeys](const QString &k) { return rowValueKeys.contains(k); })) {
            result.failure = filled("Found no usable data in file “%@”", name);
            result.informative = zm_localizedString("File contains no weather information.");
        }
        return result;
    }
    const std::unique_ptr<ZMSupplementalLogParser> parser = kind.makeParser(url, zone);
    result.ranReader = true;
    if (!parser->parseFile()) {
        // The special message needs a check that exists and says no. A kind without such a check,
        // or a damaged file of the right kind, gets the general one.
        result.failure = kind.isFileOfKind && !kind.isFileOfKind(path) ? filled(kind.notOfKindMessage, name)
                                                                       : filled("Failed to read “%@”", name);
        result.informative = parser->parserError().description();
        if (result.informative.isEmpty())
            result.informative = zm_localizedString("Unknown file format");
        return result;
    }
    const QVariantList logs = parser->supplementalLogPropertyArray();
    const QList<QSet<QString>> keys = parser->valueKeyArray();
    // Cut to the shorter list so that each log has its key set: three logs with two sets leave two
    // logs.
    const qsizetype n = std::min(logs.size(), keys.size());
    result.logs = logs.mid(0, n);
    result.valueKeys = keys.mid(0, n);
    // programZone() turns an invalid zone into an invalid one, so statedZone is valid only if the
    // reader found a usable zone.
    if (parser->didSetParsedTimeZone() || parser->parsedTimeZone().isValid())
        result.statedZone = programZone(parser->parsedTimeZone());
    if (kind.dateFormat)
        result.dateFormat = kind.dateFormat(*parser);
    if (n == 0) {
        result.failure = filled("Found no usable data in file “%@”", name);
        result.informative = zm_localizedString(m_traits.noLogText);
    }
    return result;
}

// Runs on the main thread while the queue's thread waits. The first failure shows its alert and
// marks the run failed, so a run shows one alert at most.
void ZMSupplementalLogSheetViewController::takeFileResult(const std::shared_ptr<Run> &run, FileResult &result)
{
    if (!result.failure.isEmpty()) {
        run->failed = true;
        QMessageBox alert(QMessageBox::Warning, QString(), result.failure, QMessageBox::Ok, window());
        alert.setObjectName(QStringLiteral("logAlert"));
        alert.setInformativeText(result.informative);
        alert.exec();
        return;
    }
    // Compares the zones of files read by the kind's own reader. Two files stating GMT+0200 share
    // a common zone; a third that states none, or GMT+0100, sets zonesDiffer and leaves the choice
    // to the user.
    if (result.ranReader) {
        if (!result.statedZone.isValid())
            run->zonesDiffer = true;
        else if (!run->commonZone.isValid())
            run->commonZone = result.statedZone;
        else if (result.statedZone != run->commonZone)
            run->zonesDiffer = true;
    }
    // Counts anew for each file: two unnamed logs in reef.uddf become "reef #1" and "reef #2".
    int unnamed = 0;
    for (int i = 0; i < result.logs.size(); ++i) {
        QVariantMap log = result.logs.at(i).toMap();
        QString name = log.value(K::name).toString();
        if (name.isEmpty()) {
            name = QStringLiteral("%1 #%2").arg(baseName(result.path), QString::number(++unnamed));
            log.insert(K::name, name);
        }
        run->names << name;
        run->logs << log;
        run->valueKeys << result.valueKeys.value(i);
        // The empty format keeps this list in step with the others; GPX logs are not reprocessed
        // and need none.
        run->dateFormats << (result.gpx ? QString() : result.dateFormat);
        run->fromGPX << result.gpx;
        widen(run->begin, run->end, log);
    }
}

// Moves the run's lists into the sheet in one go, so logs of a run still under way are not seen
// there. A failed run leaves no logs, not even those of files read before the failure, while the
// chosen files' name stays on show.
void ZMSupplementalLogSheetViewController::finishRun(const std::shared_ptr<Run> &run)
{
    m_run.reset();
    if (run->failed) {
        m_logNames.clear();
        m_logs.clear();
        m_valueKeys.clear();
        m_dateFormats.clear();
        m_logsFromGPX.clear();
    } else {
        m_logNames = run->names;
        m_logs = run->logs;
        m_valueKeys = run->valueKeys;
        // One per log; empty for the logs of a reader that keeps none and for GPX logs.
        m_dateFormats = run->dateFormats;
        m_logsFromGPX = run->fromGPX;
        // Set before the zone, because setTimeZone() works the range out again only if the zone
        // really changes.
        m_beginDate = run->begin;
        m_endDate = run->end;
        // All files read by the kind's reader agree on one zone, so it is adopted and the menu is
        // locked. Files that state none, files that disagree and runs of GPX files alone leave the
        // choice open.
        if (!run->zonesDiffer && run->commonZone.isValid()) {
            m_enableTimeZoneMenu = false;
            // The lists above must be in place already: the logs were read in the former zone and
            // are converted here if the common one differs.
            setTimeZone(run->commonZone);
            m_saveTimeZone = false;
        } else {
            m_enableTimeZoneMenu = true;
            m_saveTimeZone = true;
        }
    }
    // Names and availability are settled before loadingChanged goes out.
    updateDerived();
    setLoading(false);
}

// ---- OK and Cancel ----------------------------------------------------------------------------------

void ZMSupplementalLogSheetViewController::okSheet(QObject *)
{
    // Stores the choices in the user defaults and the project, then pushes the worker sheet that
    // applies the logs. Nothing is stored if the conditions for OK do not hold, even when called
    // without the button.
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet || !okButtonEnabled())
        return;
    QSet<QString> enabledKeys;
    QHash<QString, bool> enabledByKey;
    for (const QVariant &item : std::as_const(m_properties)) {
        const QVariantMap row = item.toMap();
        enabledByKey.insert(row.value(kKey).toString(), row.value(kEnabled).toBool());
        if (row.value(kEnabled).toBool())
            enabledKeys.insert(row.value(kKey).toString());
    }
    storeTimeZone(m_timeZone);
    UserDefaults *defaults = UserDefaults::standard();
    defaults->setValue(m_traits.selectedOnlyKey, selectedOnly());
    defaults->setValue(m_traits.imagesFilterKey, imagesFilter());
    // The stored table starts from the factory rows and takes only the flags from the sheet, since
    // the sheet's rows also carry display names and availability.
    const QVariantList factoryRows = ZMUserDefaults::factoryDefaults().value(m_traits.propertiesKey).toList();
    defaults->setValue(m_traits.propertiesKey, ZMPropertyTable::rowsWithEnabledFlags(factoryRows, enabledByKey));
    if (ManagedObjectContext *context = projectContext()) {
        KeyedArchiveSet set;
        // The set holds row keys such as "place", not the value keys they stand for, because
        // restoreEnabledSet() compares it with the rows.
        for (const QString &key : std::as_const(enabledKeys))
            set.values << key;
        Error error;
        const QByteArray data = KeyedArchive::archive(QVariant::fromValue(set), &error);
        if (!error && !data.isEmpty())
            MetaAttribute::setAttributeData(data, m_traits.enabledPropertiesKey, context);
    }
    if (images().isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // The worker sheet wants the values behind the rows: "coordinates" and "place" enabled
    // together give six keys.
    QSet<QString> valueKeys;
    for (const QString &key : std::as_const(enabledKeys))
        for (const QString &valueKey : valueKeysForPropertyKey(key))
            valueKeys.insert(valueKey);
    auto *worker = new ZMImageSupplementalLogSheetViewController;
    worker->setImages(images());
    worker->setSupplementalLogs(m_logs);
    worker->setValueKeys(valueKeys);
    worker->setMatchingMode(m_traits.matchingMode);
    sheet->pushSheetViewController(worker);
}

// Cancelling the queue is not enough for a file already being read; the failed flag stops its
// result from being taken and its alert from being shown.
void ZMSupplementalLogSheetViewController::cancel()
{
    if (m_queue)
        m_queue->cancelAllOperations();
    if (m_run)
        m_run->failed = true;
    ZMImagesSheetViewController::cancel();
}

// ---- View -------------------------------------------------------------------------------------------

void ZMSupplementalLogSheetViewController::loadView()
{
    // Only builds the controls and their connections; their contents come from syncControls(),
    // which viewDidLoad() calls.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    auto *top = new QHBoxLayout;
    m_headerLabel = new QLabel(this);
    m_headerLabel->setObjectName(QStringLiteral("headerMessage"));
    QFont bold = m_headerLabel->font();
    bold.setBold(true);
    m_headerLabel->setFont(bold);
    top->addWidget(m_headerLabel, 1);
    top->addWidget(createItemFilterPopUpButton(this));
    layout->addLayout(top);

    auto *files = new QHBoxLayout;
    auto *choose = new QPushButton(zm_localizedString("Choose Log Files\u2026"), this);
    choose->setObjectName(QStringLiteral("selectFilesButton"));
    connect(choose, &QPushButton::clicked, this, [this, choose] { selectFiles(choose); });
    files->addWidget(choose);
    m_filesLabel = new QLabel(this);
    m_filesLabel->setObjectName(QStringLiteral("displayName"));
    files->addWidget(m_filesLabel, 1);
    layout->addLayout(files);
    m_logsLabel = new QLabel(this);
    m_logsLabel->setObjectName(QStringLiteral("logNames"));
    m_logsLabel->setWordWrap(true);
    layout->addWidget(m_logsLabel);
    m_rangeLabel = new QLabel(this);
    m_rangeLabel->setObjectName(QStringLiteral("logRange"));
    layout->addWidget(m_rangeLabel);

    auto *zoneRow = new QHBoxLayout;
    zoneRow->addWidget(new QLabel(zm_localizedString("Log time zone:"), this));
    m_timeZoneButton = new QPushButton(this);
    m_timeZoneButton->setObjectName(QStringLiteral("timeZonePopUpButton"));
    auto *zoneMenu = new QMenu(m_timeZoneButton);
    m_timeZoneButton->setMenu(zoneMenu);
    // Filled each time it opens, so zones registered since the last time appear and the check mark
    // follows the current zone.
    connect(zoneMenu, &QMenu::aboutToShow, this, &ZMSupplementalLogSheetViewController::rebuildTimeZoneMenu);
    zoneRow->addWidget(m_timeZoneButton);
    zoneRow->addStretch(1);
    layout->addLayout(zoneRow);

    layout->addWidget(new QLabel(zm_localizedString("Write these properties:"), this));
    m_table = new ZMPropertyTable(this);
    m_table->setObjectName(QStringLiteral("propertyTable"));
    // Copies the check boxes into the rows and updates only the OK button. A full syncControls()
    // would set the table's rows again in the middle of an edit.
    connect(m_table, &ZMPropertyTable::rowsEdited, this, [this] {
        const QHash<QString, bool> flags = m_table->enabledByKey();
        for (QVariant &item : m_properties) {
            QVariantMap row = item.toMap();
            row.insert(kEnabled, flags.value(row.value(kKey).toString()));
            item = row;
        }
        if (m_okButton)
            m_okButton->setEnabled(okButtonEnabled());
    });
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(zm_localizedString("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, [this, cancelButton] { cancel(cancelButton); });
    setEscapeButton(cancelButton);
    buttons->addWidget(cancelButton);
    m_okButton = new QPushButton(zm_localizedString("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { okSheet(m_okButton); });
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    setMinimumSize(520, 440);
}

// Loads the view first, since the table is created in loadView().
ZMPropertyTable *ZMSupplementalLogSheetViewController::propertyTable()
{
    loadViewIfNeeded();
    return m_table;
}

// Calls to syncControls() made before the view existed did nothing, so the state gathered until
// then is shown here.
void ZMSupplementalLogSheetViewController::viewDidLoad()
{
    ZMImagesSheetViewController::viewDidLoad();
    updateImagesCountDisplay();
    syncControls();
}

// Lists the registered zones first and the general zone submenus below. Both end in
// switchTimeZoneAction(), which registers the chosen zone, so one picked from a submenu appears in
// the upper list next time.
void ZMSupplementalLogSheetViewController::rebuildTimeZoneMenu()
{
    QMenu *menu = m_timeZoneButton ? m_timeZoneButton->menu() : nullptr;
    if (!menu)
        return;
    menu->clear();
    for (const VKTimeZone &zone : std::as_const(m_timeZones)) {
        QAction *item = menu->addAction(zone.zemlografDisplayName());
        item->setCheckable(true);
        item->setChecked(zone == m_timeZone);
        item->setData(QVariant::fromValue(zone));
        connect(item, &QAction::triggered, this, [this, item] { switchTimeZoneAction(item); });
    }
    menu->addSeparator();
    zm_addTimeZoneSubMenus(menu, this, [this](QAction *item) { switchTimeZoneAction(item); });
}

// Shows the members' state in the controls and may be called at any time, as it returns while the
// view is not loaded. Methods that change what is shown end here instead of setting single labels.
void ZMSupplementalLogSheetViewController::syncControls()
{
    if (!isViewLoaded())
        return;
    m_headerLabel->setText(m_headerMessage);
    m_filesLabel->setText(m_loading ? zm_localizedString("Reading\u2026") : m_displayName);
    m_logsLabel->setText(m_logNames.join(QStringLiteral(", ")));
    m_rangeLabel->setText(m_beginDate.isValid() ? QStringLiteral("%1 \u2013 %2").arg(stringFromDate(m_beginDate), stringFromDate(m_endDate))
                                                : QString());
    m_timeZoneButton->setText(m_timeZone.zemlografDisplayName());
    m_timeZoneButton->setEnabled(m_enableTimeZoneMenu);
    m_table->setRows(m_properties);
    // Comes after setRows(), because the look is set on the table's items; table row and index in
    // m_properties are the same. Grey text and the tool tip only inform, the row can still be
    // checked.
    for (int row = 0; row < m_properties.size(); ++row)
        if (QTableWidgetItem *item = m_table->item(row, 0)) {
            const bool available = m_properties.at(row).toMap().value(kAvailable).toBool();
            item->setForeground(available ? palette().color(QPalette::Text) : palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(available ? QString() : zm_localizedString("The chosen logs carry no value for this property."));
        }
    m_okButton->setEnabled(okButtonEnabled());
}

// Ties the two feature actions to their sheets; each call of a maker creates a new sheet.
void ZMSupplementalLogSheetViewController::installSheetMakers()
{
    ZMFeatureSheetFactory::setSheetMaker("weatherLogAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMWeatherSheetViewController;
    });
    ZMFeatureSheetFactory::setSheetMaker("scubaDiveLogAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMScubaSheetViewController;
    });
}

// ---- The twins -------------------------------------------------------------------------------------

ZMSupplementalLogSheetViewController::Traits ZMWeatherSheetViewController::weatherTraits()
{
    Traits traits;
    traits.className = QStringLiteral("ZMWeatherSheetViewController");
    // Must be set before the two forKind() lookups below, which take the rows' defaults key and
    // names resource from the reader table, so that the sheet and its reader use the same rows.
    traits.reader = Reader::Kestrel;
    traits.propertiesKey = ZMSupplementalLogReaders::forKind(traits.reader).propertiesKey;
    traits.logsPathKey = QStringLiteral("weLogsPath");
    traits.selectedOnlyKey = QStringLiteral("weSelectedImagesOnly");
    traits.imagesFilterKey = QStringLiteral("weImagesFilter");
    traits.enabledPropertiesKey = QStringLiteral("weEnabledProperties");
    traits.namesResource = ZMSupplementalLogReaders::forKind(traits.reader).namesResource;
    // The headings carry "%1" for the photo count, while the log line below uses "%@", which
    // restoreEnabledSet() replaces with the reason.
    traits.heading = "Apply weather log information to %1 photos";
    traits.headingForOne = "Apply weather log information to %1 photo";
    traits.unarchiverLogLine = "Weather unarchiver error: %@";
    traits.panelMessage = "Select Garmin GPX or Kestrel CSV weather log files";
    traits.noLogText = "File contains no weather log or weather logs lack time information.";
    traits.matchingMode = 1;
    return traits;
}

ZMWeatherSheetViewController::ZMWeatherSheetViewController(QWidget *parent)
    : ZMSupplementalLogSheetViewController(weatherTraits(), parent)
{
}

ZMSupplementalLogSheetViewController::Traits ZMScubaSheetViewController::scubaTraits()
{
    Traits traits;
    traits.className = QStringLiteral("ZMScubaSheetViewController");
    // Chooses the dive reader and with it the rows looked up below, so it has to precede them. The
    // "sd" keys keep this sheet's folder, filters and enabled rows apart from those of the weather
    // sheet.
    traits.reader = Reader::UDDF;
    traits.propertiesKey = ZMSupplementalLogReaders::forKind(traits.reader).propertiesKey;
    traits.logsPathKey = QStringLiteral("sdLogsPath");
    traits.selectedOnlyKey = QStringLiteral("sdSelectedImagesOnly");
    traits.imagesFilterKey = QStringLiteral("sdImagesFilter");
    traits.enabledPropertiesKey = QStringLiteral("sdEnabledProperties");
    traits.namesResource = ZMSupplementalLogReaders::forKind(traits.reader).namesResource;
    traits.heading = "Apply dive log information to %1 photos";
    traits.headingForOne = "Apply dive log information to %1 photo";
    traits.unarchiverLogLine = "Scuba unarchiver error: %@";
    traits.panelMessage = "Select Garmin GPX or UDDF dive log files";
    traits.noLogText = "File contains no dive log or dive logs lack time information.";
    traits.matchingMode = 0;
    return traits;
}

ZMScubaSheetViewController::ZMScubaSheetViewController(QWidget *parent)
    : ZMSupplementalLogSheetViewController(scubaTraits(), parent)
{
}
