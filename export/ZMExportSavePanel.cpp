/*
 * Asks for an export target and passes the answer on through a callback. A replacement chooser, if
 * set, takes the place of the dialog, the proposing kind before the plain one. Whichever is used,
 * the path goes through the same closing step, which notes the folder and then calls `done`.
 */
#include "export/ZMExportSavePanel.h"

#include "ui/DialogFolders.h"
#include "util/Formatter.h"

#include <QFileDialog>
#include <QSaveFile>

namespace {

// Returned by reference so that the setter can assign to it; an empty function brings the dialog
// back.
ZMExportSavePanel::Chooser &chooser()
{
    static ZMExportSavePanel::Chooser c;
    return c;
}

ZMExportSavePanel::ProposingChooser &proposingChooser()
{
    static ZMExportSavePanel::ProposingChooser c;
    return c;
}

} // namespace

void ZMExportSavePanel::setChooser(Chooser c)
{
    chooser() = std::move(c);
}

void ZMExportSavePanel::setProposingChooser(ProposingChooser c)
{
    proposingChooser() = std::move(c);
}

QString ZMExportSavePanel::folderKey(const QString &defaultSuffix)
{
    return QStringLiteral("exportPath_") + (defaultSuffix.isEmpty() ? QStringLiteral("folder") : defaultSuffix.toLower());
}

void ZMExportSavePanel::run(QWidget *parent, const QStringList &filters, const QString &defaultSuffix,
                            std::function<void(QString)> done, const QString &proposedName)
{
    const QString key = folderKey(defaultSuffix);
    QString name = proposedName;
    // With suffix "csv", "trip" becomes "trip.csv", "Trip.CSV" stays, and "trip.gpx" becomes
    // "trip.gpx.csv".
    if (!name.isEmpty() && !defaultSuffix.isEmpty() && !name.endsWith(QLatin1Char('.') + defaultSuffix, Qt::CaseInsensitive))
        name += QLatin1Char('.') + defaultSuffix;
    const QString proposed = DialogFolders::proposedPath(key, name);
    // The chosen folder is kept for the next export of the same kind.
    auto finish = [key, done = std::move(done)](const QString &path) {
        // Comes before `done`, so an export started from there already finds the new folder.
        DialogFolders::remember(key, path);
        done(path);
    };
    if (proposingChooser()) {
        proposingChooser()(parent, filters, proposed, std::move(finish));
        return;
    }
    if (chooser()) {
        chooser()(parent, filters, std::move(finish));
        return;
    }
    auto *dialog = new QFileDialog(parent, zm_localizedString("Export"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->setDirectory(DialogFolders::startFolder(key));
    if (!name.isEmpty())
        dialog->selectFile(proposed);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not wait, so run() returns before the user answers; the connection therefore
    // holds its own copy of `finish`.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish](int result) {
        const QStringList files = dialog->selectedFiles();
        finish(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}
