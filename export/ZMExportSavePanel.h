#pragma once
// The save dialog of the file exports (CSV, GPX): a window-modal QFileDialog on the sheet asking
// for one file, with the export's types as filters; folders may be created and the extension of the
// first filter is added when the name has none. The chosen path, or an empty text when cancelled,
// goes to `done`. Tests replace the dialog with a chooser of their own.

#include <QStringList>

#include <functional>

#include "platform/SaveFile.h"

class QWidget;

class ZMExportSavePanel
{
public:
    using Chooser = std::function<void(QWidget *parent, const QStringList &filters, std::function<void(QString)> done)>;

    // `filters` as QFileDialog name filters ("GPX files (*.gpx)").
    static void run(QWidget *parent, const QStringList &filters, const QString &defaultSuffix,
                    std::function<void(QString)> done);
    static void setChooser(Chooser chooser);
};
