#pragma once
// Small pieces the geotagging sheets share: committing the field being edited before OK, the
// button row at the bottom of a settings page, the project objects of a page's sheet, and a
// service's attribution.

#include <QList>
#include <QString>

class Configuration;
class Image;
class ManagedObjectContext;
class QBoxLayout;
class QPushButton;
class QWidget;
class ZMSheetViewController;

namespace ZMGeotagSheetSupport {

// Commits pending text edits of the page's fields; false when a field holds text it refuses (it
// gets the focus, the page stays).
bool commitEditing(QWidget *page);

// The project's object context of the page's navigation sheet, or nullptr.
ManagedObjectContext *projectContext(const ZMSheetViewController *page);

// Adds the page's bottom row to `layout`: `leading` (may be null), a stretch, then Cancel and OK
// (OK is the default button; Cancel is the page's escape button). The buttons are returned
// through the pointers.
void addButtonRow(QBoxLayout *layout, ZMSheetViewController *page, QWidget *leading, QPushButton **cancelButton,
                  QPushButton **okButton, const QString &okTitle = QString());

// `images` sorted by timestamp ascending (photos without a time first, list order kept among
// equals).
QList<Image *> sortedByTimestamp(QList<Image *> images);

// The photos a gap-fill or great-circle run places: `given`, or (none given) the photos of `all`
// with neither latitude nor longitude; sorted by timestamp.
QList<Image *> targetPhotos(const QList<Image *> &given, const QList<Image *> &all);
// The photos of `images` that have a timestamp (only those get an operation).
QList<Image *> timedPhotos(const QList<Image *> &images);

// The attribution text of the geocoding service named `serviceName` (its class's license); empty
// when no service class has exactly that name.
QString serviceLicense(const QString &serviceName);

} // namespace ZMGeotagSheetSupport
