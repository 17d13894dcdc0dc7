#pragma once
// The weather and dive log sheets: the user picks photos (selected only or all, the photo
// filter), chooses log files (weather: Kestrel CSV or Garmin GPX; dives: UDDF or Garmin GPX),
// the time zone the logs' times are read in, and which properties to write; OK pushes
// ZMImageSupplementalLogSheetViewController, which writes the readings into the photos.
//
// ZMSupplementalLogSheetViewController is the shared page; ZMWeatherSheetViewController and
// ZMScubaSheetViewController give it their Traits (settings keys, reader, texts).
//
// Settings: the property table in the user defaults ("weProperties7" / "sdProperties7": rows
// {"key", "enabled"}), with display names from the resources "WeatherProperties" /
// "ScubaProperties"; in the project, the enabled property keys (a keyed archive of a set of
// strings under "weEnabledProperties" / "sdEnabledProperties"; it decides every row but
// "coordinates") and the log time zone ("<class>.timeZone", its preferred name under
// "<class>.timeZone.preferredName"). Both go into the project only on OK.
//
// Files are read one after another on the page's own queue (suspended while the file panel is
// up); the first unusable file is reported in an alert and the run yields no logs. When all
// reader logs state one zone, that zone is adopted and the zone pop-up is disabled. Another zone
// re-reads the loaded logs from their raw times; logs from GPX files keep their times.

#include "tracks/ZMSupplementalLogReaders.h"
#include "ui/ZMImagesSheetViewController.h"
#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <memory>

class ManagedObjectContext;
class OperationQueue;
class QLabel;
class QPushButton;
class ZMPropertyTable;

class ZMSupplementalLogSheetViewController : public ZMImagesSheetViewController
{
    Q_OBJECT
public:
    // The kind of log the page reads: its row in ZMSupplementalLogReaders.
    using Reader = ZMSupplementalLogReader::Kind;
    struct Traits
    {
        QString className;          // "ZMWeatherSheetViewController"
        Reader reader = Reader::Kestrel;
        QString propertiesKey;      // "weProperties7" (the reader's property rows)
        QString logsPathKey;        // "weLogsPath"
        QString selectedOnlyKey;    // "weSelectedImagesOnly"
        QString imagesFilterKey;    // "weImagesFilter"
        QString enabledPropertiesKey; // "weEnabledProperties"
        QString namesResource;      // "WeatherProperties"
        const char *heading = "";        // "Apply weather log information to %1 photos"
        const char *headingForOne = "";  // "Apply weather log information to %1 photo"
        const char *unarchiverLogLine = ""; // "Weather unarchiver error: %@"
        const char *panelMessage = "";
        const char *noLogText = "";
        uint matchingMode = 0;
    };

    ZMSupplementalLogSheetViewController(const Traits &traits, QWidget *parent = nullptr);
    // Installs the makers of the window's weatherLogAction and scubaDiveLogAction.
    static void installSheetMakers();
    ~ZMSupplementalLogSheetViewController() override;
    const Traits &traits() const { return m_traits; }
    const ZMSupplementalLogReader &logReader() const { return ZMSupplementalLogReaders::forKind(m_traits.reader); }

    // ---- Time zone ----
    VKTimeZone timeZone() const { return m_timeZone; }
    // Registers and takes the zone; another zone re-reads the loaded logs.
    void setTimeZone(const VKTimeZone &zone);
    QList<VKTimeZone> timeZones() const { return m_timeZones; }
    void registerTimeZone(const VKTimeZone &zone);
    // A pop-up item: its VKTimeZone, or a name or abbreviation to look up.
    Q_INVOKABLE void switchTimeZoneAction(QObject *sender);
    QString timeZoneAttributeKey() const { return m_traits.className + QStringLiteral(".timeZone"); }
    VKTimeZone storedTimeZone() const;
    void storeTimeZone(const VKTimeZone &zone);
    // "<date> (<display zone>)" in the window's date format; empty for no date.
    QString stringFromDate(const QDateTime &date) const;

    // ---- Properties ----
    // Rows {"key", "name", "enabled", "available"}.
    QVariantList properties() const { return m_properties; }
    void setPropertyEnabled(const QString &key, bool enabled);
    // "coordinates" -> latitude, longitude; "place" -> location, city, province, country; else
    // the key itself.
    static QStringList valueKeysForPropertyKey(const QString &key);
    void updateDerived();
    bool okButtonEnabled() const;
    QString headerMessage() const { return m_headerMessage; }

    // ---- Logs ----
    QStringList filePaths() const { return m_filePaths; }
    // The chosen file's name, or "<first>,…" for several; empty for none.
    QString displayName() const { return m_displayName; }
    QStringList supplementalLogNames() const { return m_logNames; }
    QVariantList supplementalLogProperties() const { return m_logs; }
    QList<QSet<QString>> supplementalLogValueKeys() const { return m_valueKeys; }
    QStringList supplementalLogDateFormats() const { return m_dateFormats; }
    QDateTime beginDate() const { return m_beginDate; }
    QDateTime endDate() const { return m_endDate; }
    bool isLoading() const { return m_loading; }
    bool enableTimeZoneMenu() const { return m_enableTimeZoneMenu; }
    bool saveTimeZone() const { return m_saveTimeZone; }
    OperationQueue *operationQueue();

    // The file button: the file panel on the sheet, then loadFilePaths with what was chosen.
    Q_INVOKABLE void selectFiles(QObject *sender);
    // What confirming the panel does: the pending reading stops, the results are cleared and
    // `paths` are read (on the next pass of the event loop).
    void loadFilePaths(const QStringList &paths);
    void loadLogs();

    Q_INVOKABLE void okSheet(QObject *sender);
    void cancel() override;
    using ZMSheetViewController::cancel;

    void sheetViewWillAppear(bool animated) override;
    using ZMImagesSheetViewController::loadDefaults;

    QPushButton *okButton() { loadViewIfNeeded(); return m_okButton; }
    QPushButton *timeZonePopUpButton() { loadViewIfNeeded(); return m_timeZoneButton; }
    ZMPropertyTable *propertyTable();

signals:
    void loadingChanged(bool loading);

protected:
    void loadView() override;
    void viewDidLoad() override;
    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    int initialImagesFilterValue(UserDefaults *defaults) override;
    void loadDefaults(UserDefaults *defaults) override;
    void updateImagesCountDisplay() override;

private:
    struct Run;
    struct FileResult;
    FileResult readFile(const QString &path, const QTimeZone &zone, const QSet<QString> &rowValueKeys) const;
    void takeFileResult(const std::shared_ptr<Run> &run, FileResult &result);
    void finishRun(const std::shared_ptr<Run> &run);
    void setLoading(bool loading);
    ManagedObjectContext *projectContext() const;
    void restoreEnabledSet();
    void rebuildTimeZoneMenu();
    void syncControls();

    Traits m_traits;
    VKTimeZone m_timeZone;
    QList<VKTimeZone> m_timeZones;
    QVariantList m_properties;
    QString m_headerMessage;
    QStringList m_filePaths;
    QString m_displayName;
    QStringList m_logNames;
    QVariantList m_logs;
    QList<QSet<QString>> m_valueKeys;
    QStringList m_dateFormats;
    QList<bool> m_logsFromGPX;
    QDateTime m_beginDate;
    QDateTime m_endDate;
    bool m_loading = false;
    bool m_enableTimeZoneMenu = true;
    bool m_saveTimeZone = false;
    std::unique_ptr<OperationQueue> m_queue;
    std::shared_ptr<Run> m_run;

    QPointer<QLabel> m_headerLabel;
    QPointer<QLabel> m_filesLabel;
    QPointer<QLabel> m_logsLabel;
    QPointer<QLabel> m_rangeLabel;
    QPointer<QPushButton> m_timeZoneButton;
    QPointer<QPushButton> m_okButton;
    QPointer<ZMPropertyTable> m_table;
};

class ZMWeatherSheetViewController : public ZMSupplementalLogSheetViewController
{
    Q_OBJECT
public:
    explicit ZMWeatherSheetViewController(QWidget *parent = nullptr);
    static Traits weatherTraits();
};

class ZMScubaSheetViewController : public ZMSupplementalLogSheetViewController
{
    Q_OBJECT
public:
    explicit ZMScubaSheetViewController(QWidget *parent = nullptr);
    static Traits scubaTraits();
};
