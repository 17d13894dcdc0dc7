#pragma once
// Lift and stamp: copies chosen attributes of one photo into others, in any open project. Lifting
// reads up to 19 attributes of a photo and lists those with a value in a small floating panel,
// each with a check box; stamping writes the ticked values into photos. One controller (and
// panel) for the whole run; the choices last the run (at first all but title, description and
// keywords are ticked) and are kept across lifts, also for attributes a photo lacks.
//
// A stamp goes through the photo's property load (Image::loadImageProperties); a stamp that
// changes a photo's position also flags the photo's coordinates for export, so that the new
// position is written out like any other edit.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>

class Image;
#include <QListWidget>

class QWidget;

class ZMLiftAndStampWindowController : public QObject
{
    Q_OBJECT
public:
    struct Record
    {
        QString attribute;
        bool active = false;
        QString title;
        QVariant value;
        QString displayValue;
    };

    static ZMLiftAndStampWindowController *sharedLiftAndStampWindowController();

    // The 19 attributes in list order, and the 16 ticked at first.
    static const QStringList &attributeKeys();
    static const QSet<QString> &defaultAttributeKeys();
    // The attribute's value as the panel shows it (units as set now).
    static QString displayValue(const QString &attribute, const QVariant &value);
    static QString titleForAttribute(const QString &attribute);

    // Reads the photo's values and shows the panel.
    void liftMetadataFromImage(Image *image);
    bool canStampMetadata() const;
    // Writes the ticked values into each photo, in order.
    void stampMetadataOnImages(const QList<Image *> &images);

    QList<Record> metadataRecords() const { return m_records; }
    QSet<QString> activeAttributeKeys() const { return m_activeAttributeKeys; }
    QSet<QString> availableAttributeKeys() const { return m_availableAttributeKeys; }
    // Ticks or unticks a record (as the panel's check box does).
    void setRecordActive(const QString &attribute, bool active);

    // The panel (made at the first lift; nullptr before).
    QWidget *window() const { return m_window; }
    QListWidget *listView() const { return m_list; }

    // Back to the start of a run (tests).
    void reset();

private:
    ZMLiftAndStampWindowController();
    void loadWindow();
    void reloadList();
    void recordsActiveChanged();

    QList<Record> m_records;
    QSet<QString> m_activeAttributeKeys;
    bool m_hasActiveAttributeKeys = false;
    QSet<QString> m_availableAttributeKeys;
    QPointer<QWidget> m_window;
    QPointer<QListWidget> m_list;
    bool m_reloading = false;
};
