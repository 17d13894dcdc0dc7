#include "export/ZMExportSavePanel.h"

#include "util/Formatter.h"

#include <QFileDialog>
#include <QSaveFile>

namespace {

ZMExportSavePanel::Chooser &chooser()
{
    static ZMExportSavePanel::Chooser c;
    return c;
}

} // namespace

void ZMExportSavePanel::setChooser(Chooser c)
{
    chooser() = std::move(c);
}

void ZMExportSavePanel::run(QWidget *parent, const QStringList &filters, const QString &defaultSuffix,
                            std::function<void(QString)> done)
{
    if (chooser()) {
        chooser()(parent, filters, std::move(done));
        return;
    }
    auto *dialog = new QFileDialog(parent, zm_localizedString("Export"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}
