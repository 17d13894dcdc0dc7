#pragma once
// The Google Earth export into a KMZ archive: the working folder is compressed with `zip` (found on
// PATH; the KML file first, as Google Earth reads the first KML of an archive) into the temporary
// area, the tool's status and the archive are checked, entries named in UTF-8 beyond ASCII get the
// zip format's UTF-8 flag (zip sets it on none), and the archive replaces the target
// through an atomic save. A failure lists "Failed to save KMZ file" and leaves an existing target
// as it was.

#include "earth/ZMImageKeyholeExportSheetViewController.h"

class ZMImageKeyholeKMZExportSheetViewController : public ZMImageKeyholeExportSheetViewController
{
    Q_OBJECT
public:
    explicit ZMImageKeyholeKMZExportSheetViewController(QWidget *parent = nullptr);

    QString kmzPath() const { return m_kmzPath; }
    void setKmzPath(const QString &path) { m_kmzPath = path; }
    bool openInGoogleEarth() const { return m_openInGoogleEarth; }
    void setOpenInGoogleEarth(bool on) { m_openInGoogleEarth = on; }

    // Compresses `workingFolder` (its `kmlFilename` first) and saves the archive at `target`.
    static bool writeKMZ(const QString &workingFolder, const QString &kmlFilename, const QString &target, QString *error);

protected:
    void viewDidLoad() override;
    std::shared_ptr<Operation> copyOperationWith(const QString &directory) override;
    void mainThreadWrapUp() override;

private:
    QString m_kmzPath;
    bool m_openInGoogleEarth = false;
    std::atomic<bool> m_delivered{false};
};
