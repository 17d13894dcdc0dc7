#pragma once
// The save dialog of the file exports (CSV, GPX): a window-modal QFileDialog on the sheet asking
// for one file, with the export's types as filters; folders may be created and the extension of the
// first filter is added when the name has none. The chosen path, or an empty text when cancelled,
// goes to `done`. Tests replace the dialog with a chooser of their own.

#include <QStringList>

#include <functional>

class QSaveFile;
class QWidget;

// Commits a QSaveFile only when everything written reached the disk: Qt 6.4's commit() renames
// the new file over the old one even when the last buffered write failed (a full disk leaves an
// empty file in place of the old one). False with `error`; the old file is then untouched.
bool zm_commitSaveFile(QSaveFile &file, QString *error);

class ZMExportSavePanel
{
public:
    using Chooser = std::function<void(QWidget *parent, const QStringList &filters, std::function<void(QString)> done)>;

    // `filters` as QFileDialog name filters ("GPX files (*.gpx)").
    static void run(QWidget *parent, const QStringList &filters, const QString &defaultSuffix,
                    std::function<void(QString)> done);
    static void setChooser(Chooser chooser);
};
