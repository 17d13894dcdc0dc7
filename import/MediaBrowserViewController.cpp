/*
 * Builds the content of a window for browsing an image library and a video library side by side.
 * The left column switches between the two library trees, and the right column shows whichever
 * container is selected in the tree in front. A click on the picker or a selection change in the
 * current library ends in showContainer(), which rebuilds the right column around one long-lived
 * grid. The media type, 0 or 1, decides which library, tree and thumbnail state are used. The view
 * factory supplies the header, footer, cell type and context menu, so it has to exist before the
 * view is built.
 */
#include "import/MediaBrowserViewController.h"

#include "import/MediaBrowserLibraries.h"
#include "library/PhotoLibraryManager.h"
#include "ui/ZMFeatureSheetFactory.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// A line 1 point high in the text colour at 15 % opacity.
QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // A widget does not paint its palette background by itself; without this the line would be
    // invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.15f);
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

// Called once for images and once for videos, so each media type gets an identifier and a
// thumbnail size of its own.
MediaBrowserUIState newUIState()
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), 150};
}

} // namespace

// ---- View factory ----------------------------------------------------------------------------

MediaBrowserViewFactory::CellType CustomViewFactory::objectCellType(MediaBrowserContainer *container)
{
    // A null container falls through to image cells, so callers need not check for it.
    if (container && (container->kind() == QLatin1String("audioFolder") || container->kind() == QLatin1String("music")))
        return CellType::Audio;
    return CellType::Image;
}

QMenu *CustomViewFactory::containerContextMenu(MediaBrowserContainer *container, QWidget *parent)
{
    if (container && container->kind() == QLatin1String("photosAlbum")) {
        auto *menu = new QMenu(parent);
        menu->addAction(QStringLiteral("Beep"), [] { QApplication::beep(); });
        menu->addAction(QStringLiteral("Bop"), [] { QApplication::beep(); });
        return menu;
    }
    // Null containers and those of other kinds get the base class's menu.
    return MediaBrowserViewFactory::containerContextMenu(container, parent);
}

// ---- Browser view ----------------------------------------------------------------------------

BrowserView::BrowserView(const Environment &environment, QWidget *parent)
    : QWidget(parent), m_imageLibrary(environment.imageLibrary), m_videoLibrary(environment.videoLibrary),
      m_statisticsController(environment.statisticsController), m_viewFactory(environment.viewFactory),
      m_imageUIState(newUIState()), m_videoUIState(newUIState())
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split);

    auto *left = new QWidget(split);
    left->setMinimumWidth(240);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(10, 10, 10, 10);
    pickerRow->setSpacing(0);
    m_picker = new QButtonGroup(this);
    const QString names[] = {MediaBrowserLibrary::localizedImagesName(), MediaBrowserLibrary::localizedVideosName()};
    // The tag serves as button id, as media type and as page index of the stack. The image view
    // must therefore be added to the stack before the video view, further down.
    for (int tag = 0; tag < 2; ++tag) {
        auto *button = new QPushButton(names[tag], left);
        button->setObjectName(tag == 0 ? QStringLiteral("imagesPicker") : QStringLiteral("videosPicker"));
        button->setCheckable(true);
        m_picker->addButton(button, tag);
        pickerRow->addWidget(button);
    }
    m_picker->button(0)->setChecked(true);
    connect(m_picker, &QButtonGroup::idClicked, this, &BrowserView::setMediaType);
    leftLayout->addLayout(pickerRow);
    m_libraries = new QStackedWidget(left);
    m_imageView = new MediaBrowserLibraryView(m_imageLibrary, m_viewFactory, m_libraries);
    m_videoView = new MediaBrowserLibraryView(m_videoLibrary, m_viewFactory, m_libraries);
    m_libraries->addWidget(m_imageView);
    m_libraries->addWidget(m_videoView);
    leftLayout->addWidget(m_libraries, 1);

    auto *right = new QWidget(split);
    right->setMinimumWidth(340);
    m_containerLayout = new QVBoxLayout(right);
    m_containerLayout->setContentsMargins(0, 0, 0, 0);
    m_containerLayout->setSpacing(0);
    // Made once and kept for the life of the view. It is put into the layout by showContainer(),
    // not here.
    m_grid = new MediaBrowserObjectGrid(right);
    split->addWidget(left);
    split->addWidget(right);
    // The left column keeps its width when the window grows, and the right one takes the extra
    // space. The indexes follow the order of the two addWidget() calls.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);

    // Both libraries stay connected, but a change in the one behind is ignored. Nothing is lost,
    // as setMediaType() asks the library for its selection when it comes to the front.
    connect(m_imageLibrary, &MediaBrowserLibrary::selectionChanged, this, [this](MediaBrowserContainer *container) {
        if (m_mediaType == 0)
            showContainer(container);
    });
    connect(m_videoLibrary, &MediaBrowserLibrary::selectionChanged, this, [this](MediaBrowserContainer *container) {
        if (m_mediaType == 1)
            showContainer(container);
    });
    // No signal announces a selection that already exists, so the first content is placed by hand.
    showContainer(m_imageLibrary->selectedContainer());
}

MediaBrowserLibrary *BrowserView::currentLibrary() const
{
    return m_mediaType == 0 ? static_cast<MediaBrowserLibrary *>(m_imageLibrary) : static_cast<MediaBrowserLibrary *>(m_videoLibrary);
}

void BrowserView::setMediaType(int type)
{
    // Values other than 1 count as images, which keeps the index valid for the picker and the
    // stack.
    m_mediaType = type == 1 ? 1 : 0;
    // Keeps the picker in step when the type is set from code. The group's idClicked signal comes
    // from user clicks only, so this does not call back into setMediaType().
    m_picker->button(m_mediaType)->setChecked(true);
    m_libraries->setCurrentIndex(m_mediaType);
    showContainer(currentLibrary()->selectedContainer());
}

void BrowserView::showContainer(MediaBrowserContainer *container)
{
    // The stack is made again for each container: header, line, grid, line, footer.
    while (QLayoutItem *item = m_containerLayout->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the old header, lines and footer
        // are deleted separately. The grid is spared because it goes back into the new stack.
        if (item->widget() && item->widget() != m_grid)
            item->widget()->deleteLater();
        // takeAt() hands the item over to the caller, including the one that held the grid.
        delete item;
    }
    // The factory may return no header, and the row is then left out; the footer is treated the
    // same way.
    m_header = m_viewFactory->containerView(container, m_grid->parentWidget());
    if (m_header)
        m_containerLayout->addWidget(m_header);
    m_containerLayout->addWidget(separator(m_grid->parentWidget()));
    const MediaBrowserUIState &state = m_mediaType == 0 ? m_imageUIState : m_videoUIState;
    // Size, cell type and statistics are set before the container, so the grid already has the
    // right settings when setContainer() runs.
    m_grid->setThumbnailSize(state.thumbnailSize);
    m_grid->setCellType(m_viewFactory->objectCellType(container));
    m_grid->setStatistics(m_statisticsController, currentLibrary()->identifier());
    m_grid->setContainer(container);
    m_containerLayout->addWidget(m_grid, 1);
    m_containerLayout->addWidget(separator(m_grid->parentWidget()));
    m_footer = m_viewFactory->footerView(container, m_grid->parentWidget());
    if (m_footer)
        m_containerLayout->addWidget(m_footer);
}

// ---- Window content --------------------------------------------------------------------------

MediaBrowserViewController::MediaBrowserViewController(QWidget *parent) : QWidget(parent, Qt::Window) { viewDidLoad(); }

MediaBrowserViewController::~MediaBrowserViewController() = default;

void MediaBrowserViewController::viewDidLoad()
{
    setObjectName(QStringLiteral("MediaBrowser"));
    setWindowTitle(tr("Media Browser"));
    resize(900, 600);
    MediaBrowserSettings::setShowsRatings(false);
    // The browser view keeps only a plain pointer to the factory, which this window owns, so the
    // factory is made first.
    m_viewFactory = std::make_unique<CustomViewFactory>();
    m_browserView = new BrowserView({ImageLibrary::sharedInstance(), VideoLibrary::sharedInstance(),
                                     MediaBrowserStatisticsController::shared(), m_viewFactory.get()},
                                    this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browserView);
}

void MediaBrowserViewController::showWindow(QObject *)
{
    // The same line as at start-up: the library's path, or "none" and why.
    ZMPhotosLibraryManager::load();
    show();
    raise();
    activateWindow();
}

void MediaBrowserViewController::install()
{
    // Nothing is built at installation; each call of the maker creates a new window without a
    // parent.
    ZMFeatureSheetFactory::setWindowMaker("showMediaBrowserWindow", [] { return new MediaBrowserViewController; });
}
