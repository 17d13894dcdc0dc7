#pragma once
// How the master pane gets the photo and track import sheets without knowing their classes. The
// import features install a maker for their sheet at start-up; while none is installed, the
// master pane's import actions are disabled and its lists refuse drops, so nothing pretends to
// load.
//
// A maker returns a new first page for a navigation sheet (the caller owns it until the sheet is
// begun); the page's class also implements the matching interface below. A page that does not is
// deleted and no sheet is shown.

#include <QStringList>
#include <QVariantList>

#include <functional>

class ZMSheetController;
class ZMSheetViewController;

// The photo import sheet's page.
class ZMImageImportSheet
{
public:
    virtual ~ZMImageImportSheet() = default;
    // What to import; any of them is set before the sheet begins.
    virtual void setFileAndFolderPaths(const QStringList &paths) = 0;
    virtual void setMediaBrowserObjects(const QVariantList &objects) = 0;
    virtual void setPhotosPasteboardObjects(const QVariantList &objects) = 0;
    // Media items of the Photos application (the photo list's import of the Photos selection).
    virtual void setPhotosMediaItems(const QVariantList &items) { Q_UNUSED(items) }
    // True when track-log files were met among the given paths. Read once the page has been
    // replaced by a later page or the sheet has ended.
    virtual bool foundTrackLogFiles() const = 0;
    // Whether the sheet names the given files that no import takes (on unless the import follows
    // another of the same paths, which named them already).
    virtual void setReportsFilesNotTaken(bool reports) { Q_UNUSED(reports) }
};

// The track import sheet's page.
class ZMTrackImportSheet
{
public:
    virtual ~ZMTrackImportSheet() = default;
    virtual void setFilePaths(const QStringList &paths) = 0;
    // True when photo files were met among the given paths (read as foundTrackLogFiles is).
    virtual bool foundImageFiles() const = 0;
    // As ZMImageImportSheet's.
    virtual void setReportsFilesNotTaken(bool reports) { Q_UNUSED(reports) }
};

class ZMImportSheetFactory
{
public:
    using SheetMaker = std::function<ZMSheetViewController *()>;

    // An empty maker uninstalls.
    static void setImageImportSheetMaker(SheetMaker maker);
    static void setTrackImportSheetMaker(SheetMaker maker);
    static bool hasImageImportSheetMaker();
    static bool hasTrackImportSheetMaker();

    // A new page, or nullptr when no maker is installed or the page lacks the interface.
    static ZMSheetViewController *makeImageImportSheet();
    static ZMSheetViewController *makeTrackImportSheet();

    static ZMImageImportSheet *imageImportSheet(ZMSheetViewController *page);
    static ZMTrackImportSheet *trackImportSheet(ZMSheetViewController *page);

    // The files among `givenPaths` (as chosen or dropped; folders are not looked into) that
    // neither import takes: neither photos or videos nor track logs of a readable format. An
    // XMP sidecar beside a file of its name is read with that file and counts as taken. Any thread.
    static QStringList filesNotTaken(const QStringList &givenPaths);
    // Registers one error on `sheet` naming `files` (filesNotTaken) and why they were not loaded;
    // nothing when there are none.
    static void registerFilesNotTaken(ZMSheetController *sheet, const QStringList &files);
    // The folders among `givenPaths` that hold none of `takenFiles` (the files the scan of
    // `givenPaths` took). Any thread.
    static QStringList foldersWithNothingTaken(const QStringList &givenPaths, const QStringList &takenFiles);
    // Registers one error on `sheet` naming `folders` (foldersWithNothingTaken) as holding no
    // track log (`trackLogs`) or no photo or video; nothing when there are none.
    static void registerFoldersWithNothingTaken(ZMSheetController *sheet, const QStringList &folders, bool trackLogs);

    // The page a maker made, when it has `Interface`; otherwise the page is deleted (logged) and
    // the answer is nullptr. No maker: nullptr.
    template <class Interface> static ZMSheetViewController *makeCheckedPage(const SheetMaker &maker)
    {
        if (!maker)
            return nullptr;
        ZMSheetViewController *page = maker();
        return keepPageIf(page, !page || dynamic_cast<Interface *>(page));
    }

private:
    static ZMSheetViewController *keepPageIf(ZMSheetViewController *page, bool hasInterface);
};
