#pragma once
// The Google Earth export into a folder on disk, optionally meant for a web server: the image
// addresses then begin with the base address followed by the folder's name.
//
// Delivery never deletes the user's files: the new folder is finished beside the target under a
// temporary name (copied when the temporary area is on another file system), an existing target
// goes to the trash, and the new folder is renamed into place. A target that holds the project
// file or one of the exported photos is refused. The wrap-up opens or reveals only what this run
// delivered.

#include "earth/ZMImageKeyholeExportSheetViewController.h"

#include <QStringList>

class ZMImageKeyholeFolderExportSheetViewController : public ZMImageKeyholeExportSheetViewController
{
    Q_OBJECT
public:
    explicit ZMImageKeyholeFolderExportSheetViewController(QWidget *parent = nullptr);

    QString baseURLString() const { return m_baseURLString; }
    void setBaseURLString(const QString &base) { m_baseURLString = base; }
    QString targetFolder() const { return m_targetFolder; }
    void setTargetFolder(const QString &path) { m_targetFolder = path; }
    bool openInGoogleEarth() const { return m_openInGoogleEarth; }
    void setOpenInGoogleEarth(bool on) { m_openInGoogleEarth = on; }

    QString pathPrefix() const override;

    // Moves (or copies) `workingFolder` to `target` as described above; `protectedPaths` are files
    // that must not be inside a replaced target. False with `error`; the old target then stays.
    static bool deliverFolder(const QString &workingFolder, const QString &target, const QStringList &protectedPaths,
                              QString *error);

    // Tests: answers the web-server notice instead of showing it.
    static void setUploadNoticeForTesting(std::function<void(const QString &message, const QString &informative)> notice);

protected:
    void processExport() override;
    std::shared_ptr<Operation> copyOperationWith(const QString &directory) override;
    void mainThreadWrapUp() override;

private:
    QString m_baseURLString;
    QString m_targetFolder;
    bool m_openInGoogleEarth = false;
    QStringList m_protectedPaths;
    std::atomic<bool> m_delivered{false};
};
