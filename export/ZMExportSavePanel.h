#pragma once
// The save dialog of the file exports (CSV, GPX, Google Earth): a window-modal QFileDialog on the
// sheet asking for one file, with the export's types as filters; folders may be created and the
// extension of the first filter is added when the name has none. It starts in the folder last
// chosen for the same kind of export (by extension; "folder" for folder exports), or in the
// user's Pictures folder, with the proposed name filled in. The chosen path, or an empty text when
// cancelled, goes to `done`. Tests replace the dialog with a chooser of their own.

#include <QStringList>

#include <functional>

#include "platform/SaveFile.h"

class QWidget;

class ZMExportSavePanel
{
public:
    using Chooser = std::function<void(QWidget *parent, const QStringList &filters, std::function<void(QString)> done)>;
    // A chooser that is also told the path the dialog would propose.
    using ProposingChooser = std::function<void(QWidget *parent, const QStringList &filters, const QString &proposedPath,
                                                std::function<void(QString)> done)>;

    // `filters` as QFileDialog name filters ("GPX files (*.gpx)"); `proposedName` the file name
    // offered (without folder; may be empty).
    static void run(QWidget *parent, const QStringList &filters, const QString &defaultSuffix,
                    std::function<void(QString)> done, const QString &proposedName = QString());
    static void setChooser(Chooser chooser);
    static void setProposingChooser(ProposingChooser chooser);
    // The user-defaults key of the folder remembered for exports with `defaultSuffix`.
    static QString folderKey(const QString &defaultSuffix);
};
