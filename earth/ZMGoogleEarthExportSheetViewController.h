#pragma once
// The first page of the Google Earth export: the photos (selected only, photo filter), a KML
// template of the template store, how photos and videos are written, the track logs, and the
// destination: a folder, a folder for a web server (with its base address), Dropbox or a KMZ
// archive. OK stores the choices ("gee…"; a built-in template as "$APP_BUNDLE/…"), asks for the
// target (a window-modal save dialog, or the Dropbox folder-name page) and pushes the worker.

#include "export/ZMExportSettingsSheetViewController.h"
#include "export/ZMTemplateChoice.h"

#include <QPointer>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;
class ZMImageKeyholeExportSheetViewController;

class ZMGoogleEarthExportSheetViewController : public ZMExportSettingsSheetViewController
{
    Q_OBJECT
public:
    enum Destination { DestinationFolder = 0, DestinationWebServer = 1, DestinationDropbox = 2, DestinationKMZ = 3 };

    explicit ZMGoogleEarthExportSheetViewController(QWidget *parent = nullptr);
    ~ZMGoogleEarthExportSheetViewController() override;

    // [{"altitudeMode": "clampToGround", "name": "Clamp to ground"}, {"absolute", "Absolute"}].
    static QVariantList loadAltitudeModes();
    // The base address as stored: trimmed, "http://" in front when it names no scheme, "/" at the
    // end; empty stays empty.
    static QString normalizedBaseURL(const QString &text);

    QList<ZMTemplateItemPtr> templates() const { return m_templateChoice.templates(); }
    ZMTemplateItemPtr selectedTemplate() const { return m_templateChoice.selected(); }
    void setSelectedTemplate(const ZMTemplateItemPtr &item);
    QString altitudeMode() const { return m_altitudeMode; }
    void setAltitudeMode(const QString &mode);
    QString rootCaption() const { return m_rootCaption; }
    void setRootCaption(const QString &caption);
    bool useStills() const { return m_useStills; }
    void setUseStills(bool on);
    // NO for still images only; YES for KMZ; else useStills.
    bool useStillsForCurrentExport() const;
    bool useThumbnails() const { return m_useThumbnails; }
    void setUseThumbnails(bool on);
    int imageSize() const { return m_imageSize; }
    void setImageSize(int pixels);
    bool includeTrackLog() const { return m_includeTrackLog; }
    void setIncludeTrackLog(bool on);
    int prefixMinutes() const { return m_prefixMinutes; }
    void setPrefixMinutes(int minutes);
    int suffixMinutes() const { return m_suffixMinutes; }
    void setSuffixMinutes(int minutes);
    int destination() const { return m_destination; }
    void setDestination(int destination);
    QString baseURLString() const { return m_baseURLString; }
    void setBaseURLString(const QString &base);
    bool openInGoogleEarth() const { return m_openInGoogleEarth; }
    void setOpenInGoogleEarth(bool on);
    bool okButtonEnabled() const { return m_okButtonEnabled; }

    // Who answers for the Dropbox destination (installed by the Dropbox part): whether it is
    // configured and signed in, link or unlink, and the page that asks for the folder name.
    struct DropboxHooks
    {
        std::function<bool()> isConfigured;
        std::function<bool()> isSignedIn;
        std::function<void(QWidget *parent)> link;
        std::function<void()> unlink;
        std::function<ZMSheetViewController *(ZMImageKeyholeExportSheetViewController *worker, const QString &caption)> namePage;
        std::function<ZMImageKeyholeExportSheetViewController *()> makeWorker;
    };
    static void setDropboxHooks(const DropboxHooks &hooks);

public slots:
    void okSheet(QObject *sender = nullptr);
    void manageTemplates(QObject *sender = nullptr);
    void linkDropboxAccount(QObject *sender = nullptr);
    // The state of the Dropbox account changed (sign-in result, activation).
    void dropboxAuthHelperStateChanged();

protected:
    void loadDefaults(UserDefaults *defaults) override;
    void updateImagesCountDisplay() override;
    void sheetViewWillAppear(bool animated) override;
    void loadView() override;
    void viewDidLoad() override;

private:
    void setupRootCaption();
    // The caption the project's own name gives (its file's name, "Untitled" before it is saved).
    QString projectNameCaption() const;
    // Keeps the caption in the project for its next export: only once the export goes ahead, and
    // only when it is not what the project would show anyway.
    void storeRootCaption();
    // The caption as the name the save dialog offers (empty without a caption).
    QString proposedFileName() const;
    void setupOkButtonEnabled();
    void setupDropboxControls();
    void refreshControls();
    void configureWorker(ZMImageKeyholeExportSheetViewController *worker, const QList<Image *> &photos, bool useMeCard);

    ZMTemplateChoice m_templateChoice;
    QString m_altitudeMode;
    QString m_rootCaption;
    bool m_captionSet = false;
    bool m_useStills = false;
    bool m_useThumbnails = false;
    int m_imageSize = 800;
    bool m_includeTrackLog = false;
    int m_prefixMinutes = 0;
    int m_suffixMinutes = 0;
    int m_destination = DestinationFolder;
    QString m_baseURLString;
    bool m_openInGoogleEarth = false;
    bool m_okButtonEnabled = false;
    bool m_refreshing = false;
    quint64 m_dropboxObserver = 0;

    QPointer<QComboBox> m_templatePopUp;
    QPointer<QComboBox> m_altitudePopUp;
    QPointer<QLineEdit> m_captionField;
    QPointer<QCheckBox> m_stillsCheckBox;
    QPointer<QCheckBox> m_thumbnailsCheckBox;
    QPointer<QComboBox> m_sizePopUp;
    QPointer<QCheckBox> m_trackCheckBox;
    QPointer<QSpinBox> m_prefixField;
    QPointer<QSpinBox> m_suffixField;
    QPointer<QComboBox> m_destinationPopUp;
    QPointer<QWidget> m_baseURLRow;
    QPointer<QLineEdit> m_baseURLField;
    QPointer<QCheckBox> m_openCheckBox;
    QPointer<QWidget> m_dropboxRow;
    QPointer<QPushButton> m_dropboxLinkButton;
    QPointer<QLabel> m_privacyPolicyLinkTextField;
    QPointer<QPushButton> m_okButton;
};
