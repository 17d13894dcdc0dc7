#pragma once
// The media browser window's content: a picker between the image and the video library above the
// chosen library's tree (left, at least 240 wide), and the selected container (right, at least 340
// wide, growing): the factory's header view, a separator, the object grid (150-point thumbnails),
// a separator, the factory's footer view. The grid reports to the package's shared statistics
// controller. Photos albums offer "Beep" and "Bop" in their context
// menu; other containers the package's own. Star ratings are off. Main thread.

#include "platform/mediabrowser/MediaBrowserViews.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QStackedWidget;
class QVBoxLayout;
class ImageLibrary;
class VideoLibrary;

class CustomViewFactory : public MediaBrowserViewFactory
{
public:
    CellType objectCellType(MediaBrowserContainer *container) override;
    QMenu *containerContextMenu(MediaBrowserContainer *container, QWidget *parent) override;
};

class BrowserView : public QWidget
{
    Q_OBJECT
public:
    // What the view is given by its maker.
    struct Environment
    {
        ImageLibrary *imageLibrary = nullptr;
        VideoLibrary *videoLibrary = nullptr;
        // Where the grid reports what it lists and loads; none: no reports.
        MediaBrowserStatisticsController *statisticsController = nullptr;
        MediaBrowserViewFactory *viewFactory = nullptr;
    };
    explicit BrowserView(const Environment &environment, QWidget *parent = nullptr);

    // 0 images, 1 videos.
    int mediaType() const { return m_mediaType; }
    void setMediaType(int type);
    MediaBrowserLibrary *currentLibrary() const;
    MediaBrowserLibraryView *libraryView(int type) const { return type == 0 ? m_imageView : m_videoView; }
    MediaBrowserObjectGrid *objectGrid() const { return m_grid; }
    const MediaBrowserUIState &imageUIState() const { return m_imageUIState; }
    const MediaBrowserUIState &videoUIState() const { return m_videoUIState; }
    MediaBrowserStatisticsController *statisticsController() const { return m_statisticsController; }

private:
    void showContainer(MediaBrowserContainer *container);

    int m_mediaType = 0;
    ImageLibrary *m_imageLibrary;
    VideoLibrary *m_videoLibrary;
    QPointer<MediaBrowserStatisticsController> m_statisticsController;
    MediaBrowserViewFactory *m_viewFactory;
    MediaBrowserUIState m_imageUIState;
    MediaBrowserUIState m_videoUIState;
    QButtonGroup *m_picker = nullptr;
    QStackedWidget *m_libraries = nullptr;
    MediaBrowserLibraryView *m_imageView = nullptr;
    MediaBrowserLibraryView *m_videoView = nullptr;
    QVBoxLayout *m_containerLayout = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_footer = nullptr;
    MediaBrowserObjectGrid *m_grid = nullptr;
};

class MediaBrowserViewController : public QWidget
{
    Q_OBJECT
public:
    explicit MediaBrowserViewController(QWidget *parent = nullptr);
    ~MediaBrowserViewController() override;
    BrowserView *browserView() const { return m_browserView; }

    // Shows the window in front (logs "Current Photos Library: %@"; access to the photo library is
    // always granted here). The window is installed under "showMediaBrowserWindow".
    Q_INVOKABLE void showWindow(QObject *sender = nullptr);
    static void install();

private:
    void viewDidLoad();
    std::unique_ptr<CustomViewFactory> m_viewFactory;
    BrowserView *m_browserView = nullptr;
};
