#pragma once
// The worker page of the CSV export: builds one template context from the photos (on the main
// thread), renders the template folder's "doc.mustache" with kainjow's Mustache engine straight
// into the file, and ends the sheet with OK.
//
// Context: label keys ("localizedLatitudeLabel" ...), "images" and "photos" (one list of photo
// entries), "zemlografVersion". A measured value appears as "<name>Value" (the shortest
// round-trip decimal), "localized<Name>" (the user's units) and "<name>" (POSIX text, long
// "0.00000###" or short "0.00##"); a missing value leaves its keys out. Texts are escaped for CSV
// by doubling '"' (the templates quote text fields themselves), never HTML-escaped; a text that
// begins with '=', '+', '-', '@', a tab or a carriage return, and is not a plain number, gets a
// leading "'" so that a spreadsheet shows it as text instead of running it as a formula.
//
// The file is replaced only by a complete new one: a template that fails to load or render, or a
// failed write, keeps the old file and lists "Failed to create CSV file".

#include "export/ZMSheetExportViewController.h"
#include "util/VKTimeZone.h"

#include <QVariantMap>

#include <string>

// True for a text that a spreadsheet would take for a formula (see above).
bool zm_csvCellRunsAsFormula(const std::string &text);

class ZMImageCSVExportSheetViewController : public ZMSheetExportViewController
{
    Q_OBJECT
public:
    explicit ZMImageCSVExportSheetViewController(QWidget *parent = nullptr);

    QString targetPath() const { return m_targetPath; }
    void setTargetPath(const QString &path) { m_targetPath = path; }
    QString templatePath() const { return m_templatePath; }
    void setTemplatePath(const QString &path) { m_templatePath = path; }
    QString baseURLString() const { return m_baseURLString; }
    void setBaseURLString(const QString &base) { m_baseURLString = base; }

    // The template context of the photos (main thread); `count` gets the number of photos with
    // at least one file (the others get no entry).
    static QVariantMap templateContext(const QList<Image *> &images, const VKTimeZone &displayZone, int *count = nullptr);
    // Renders "<templateFolder>/doc.mustache" with `context` into `target` (leading line breaks
    // dropped); false with `error`, the old file untouched.
    static bool renderTemplate(const QString &templateFolder, const QVariantMap &context, const QString &target,
                               QString *error);

protected:
    void viewDidLoad() override;
    void processExport() override;
    void finishProcessing() override;

private:
    QString m_targetPath;
    QString m_templatePath;
    QString m_baseURLString;
};
