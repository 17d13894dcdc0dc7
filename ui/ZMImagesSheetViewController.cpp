/*
 * Computes the photo list of a settings page and keeps its filter pop-up in step with it. A
 * changed setting runs setupImages, which fetches the photos, narrows them and hands them to
 * setImages, and that refreshes the count and the button. m_selectedOnly and m_imagesFilter hold
 * the choice; the menu's check marks and the button's title are derived from them. Both
 * viewDidLoad and sheetViewWillAppear ask for the defaults, and the first to run loads them, so a
 * later appearance keeps the user's choice.
 */
#include "ui/ZMImagesSheetViewController.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMUserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include <algorithm>

namespace {

// A stored 0 counts as a number, so a photo on the equator still has its latitude.
bool hasNumber(const Image *image, const char *key)
{
    const QVariant value = image->value(QLatin1String(key));
    return value.isValid() && !value.isNull();
}

bool hasCoordinates(const Image *image)
{
    return hasNumber(image, "latitude") && hasNumber(image, "longitude");
}

} // namespace

ZMImagesSheetViewController::ZMImagesSheetViewController(QWidget *parent) : ZMSheetViewController(parent) {}

void ZMImagesSheetViewController::setImagesProvider(ImagesProvider provider)
{
    m_provider = std::move(provider);
}

void ZMImagesSheetViewController::ensureDefaultsLoaded()
{
    if (!m_defaultsLoaded)
        loadDefaults();
}

void ZMImagesSheetViewController::loadDefaults()
{
    loadDefaults(UserDefaults::standard());
}

void ZMImagesSheetViewController::loadDefaults(UserDefaults *defaults)
{
    // Set before the setters run, so they return early for a value the page already has. A first
    // load that yields the initial true and 0 computes no list here; sheetViewWillAppear does it
    // afterwards.
    m_defaultsLoaded = true;
    setSelectedOnly(initialSelectedOnlyValue(defaults));
    setImagesFilter(initialImagesFilterValue(defaults));
}

// The base ignores the defaults; a subclass that stores this setting overrides the hook.
bool ZMImagesSheetViewController::initialSelectedOnlyValue(UserDefaults *)
{
    return true;
}

int ZMImagesSheetViewController::initialImagesFilterValue(UserDefaults *)
{
    return 0;
}

void ZMImagesSheetViewController::setSelectedOnly(bool selectedOnly)
{
    if (selectedOnly == m_selectedOnly && m_defaultsLoaded)
        return;
    m_selectedOnly = selectedOnly;
    // setChecked does not emit triggered, the signal the menu is wired to, so this never comes
    // back through toggleSelectedOnly.
    if (m_selectedOnlyAction)
        m_selectedOnlyAction->setChecked(selectedOnly);
    setupImages();
}

void ZMImagesSheetViewController::setImagesFilter(int filter)
{
    // A number outside 0 to 4, say 7, becomes 0.
    if (filter < AllImages || filter > StillImagesWithCoordinates)
        filter = AllImages;
    if (filter == m_imagesFilter && m_defaultsLoaded) {
        updateFilterPopUpButton();
        return;
    }
    m_imagesFilter = filter;
    setupImages();
}

void ZMImagesSheetViewController::setImages(const QList<Image *> &images)
{
    m_images = images;
    updateImagesCountDisplay();
    // Called here as well because an override of updateImagesCountDisplay need not call the base.
    updateFilterPopUpButton();
}

QList<Image *> ZMImagesSheetViewController::filteredImages(const QList<Image *> &images, int filter)
{
    // This shortcut returns the list untouched; null entries are dropped only by filters 1 to 4.
    if (filter < WithCoordinates || filter > StillImagesWithCoordinates)
        return images;
    QList<Image *> result;
    for (Image *image : images) {
        if (!image)
            continue;
        bool keep = false;
        switch (filter) {
        case WithCoordinates: keep = hasCoordinates(image); break;
        // A photo with a latitude but no longitude passes here too.
        case WithoutCoordinates: keep = !hasCoordinates(image); break;
        case CoordinatesNeedExport: keep = image->value(QStringLiteral("coordinatesNeedExport")).toBool(); break;
        case StillImagesWithCoordinates:
            keep = image->value(QStringLiteral("mediaType")).toLongLong() == 1 && hasCoordinates(image);
            break;
        }
        if (keep)
            result.append(image);
    }
    return result;
}

ZMProjectWindow *ZMImagesSheetViewController::projectWindowController() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return ZMProjectWindow::of(sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr);
}

void ZMImagesSheetViewController::setupImages()
{
    QList<Image *> list;
    if (m_provider) {
        list = m_provider(m_selectedOnly);
    } else if (ZMProjectWindow *window = projectWindowController()) {
        // A page begun by other code than the window's commands still shows the window's photos.
        list = window->imagesForSheet(m_selectedOnly);
    }
    // The page's filter runs before the subclass's: if 3 of 5 selected photos have coordinates,
    // filter 1 passes those 3 on to filterImages.
    list = filteredImages(list, m_imagesFilter);
    setImages(filterImages(list));
}

void ZMImagesSheetViewController::sheetViewWillAppear(bool animated)
{
    ZMSheetViewController::sheetViewWillAppear(animated);
    ensureDefaultsLoaded();
    // Runs at each appearance, even with unchanged settings, because the selection may differ by
    // then.
    setupImages();
}

void ZMImagesSheetViewController::viewDidLoad()
{
    ZMSheetViewController::viewDidLoad();
    ensureDefaultsLoaded();
    updateFilterPopUpButton();
}

void ZMImagesSheetViewController::updateImagesCountDisplay()
{
    updateFilterPopUpButton();
}

void ZMImagesSheetViewController::setItemFilterPopUpButton(QPushButton *button)
{
    m_itemFilterPopUpButton = button;
    updateFilterPopUpButton();
}

QLabel *ZMImagesSheetViewController::addHeaderWithItemFilter(QBoxLayout *layout)
{
    auto *top = new QHBoxLayout;
    auto *header = new QLabel(this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    top->addWidget(header, 1);
    top->addWidget(createItemFilterPopUpButton(this));
    layout->addLayout(top);
    return header;
}

QPushButton *ZMImagesSheetViewController::createItemFilterPopUpButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    // The button owns the menu, and the menu owns the group and the actions, so deleting the
    // button removes them all and the QPointers turn null.
    auto *menu = new QMenu(button);
    auto *group = new QActionGroup(menu);
    const QList<std::pair<int, QString>> items = {
        {AllImages, tr("All Photos")},
        {WithCoordinates, tr("Photos with Coordinates")},
        {WithoutCoordinates, tr("Photos without Coordinates")},
        {CoordinatesNeedExport, tr("Photos with Unsaved Coordinates")},
        {StillImagesWithCoordinates, tr("Still Photos with Coordinates")},
    };
    for (const auto &[tag, title] : items) {
        QAction *action = menu->addAction(title);
        action->setData(tag);
        action->setCheckable(true);
        group->addAction(action);
        // The init capture copies the number, because C++17 does not let a lambda capture a
        // structured binding directly.
        connect(action, &QAction::triggered, this, [this, tag = tag] { setImagesFilter(tag); });
    }
    menu->addSeparator();
    m_selectedOnlyAction = menu->addAction(tr("Selected Photos Only"));
    m_selectedOnlyAction->setCheckable(true);
    m_selectedOnlyAction->setChecked(m_selectedOnly);
    // The action has already flipped its own mark when triggered arrives; the page then flips its
    // value and sets the mark to match.
    connect(m_selectedOnlyAction, &QAction::triggered, this, [this] { toggleSelectedOnly(m_selectedOnlyAction); });
    button->setMenu(menu);
    // Wide enough for the longest title it can show, so the sheet never clips it.
    int widest = 0;
    for (const auto &[tag, title] : items)
        widest = std::max(widest, button->fontMetrics().horizontalAdvance(tr("%1 - Selected Photos Only").arg(title)));
    button->setMinimumWidth(widest + 48);
    setItemFilterPopUpButton(button);
    return button;
}

QString ZMImagesSheetViewController::itemFilterPopUpButtonTitle() const
{
    QString title;
    if (m_itemFilterPopUpButton && m_itemFilterPopUpButton->menu()) {
        for (QAction *action : m_itemFilterPopUpButton->menu()->actions()) {
            // An action without data would convert to 0 and pass for AllImages, hence the isValid
            // test. Filter 1 with selected photos only gives "Photos with Coordinates - Selected
            // Photos Only".
            if (action != m_selectedOnlyAction && action->data().isValid() && action->data().toInt() == m_imagesFilter) {
                title = action->text();
                break;
            }
        }
    }
    if (m_selectedOnly)
        return tr("%1 - Selected Photos Only").arg(title);
    return title;
}

void ZMImagesSheetViewController::updateFilterPopUpButton()
{
    if (!m_itemFilterPopUpButton)
        return;
    if (QMenu *menu = m_itemFilterPopUpButton->menu()) {
        for (QAction *action : menu->actions())
            if (action != m_selectedOnlyAction && action->data().isValid())
                action->setChecked(action->data().toInt() == m_imagesFilter);
    }
    if (m_selectedOnlyAction)
        m_selectedOnlyAction->setChecked(m_selectedOnly);
    m_itemFilterPopUpButton->setText(itemFilterPopUpButtonTitle());
}

void ZMImagesSheetViewController::toggleSelectedOnly(QObject *)
{
    setSelectedOnly(!m_selectedOnly);
}

void ZMImagesSheetViewController::resetDefaults(QObject *)
{
    // This temporary object goes through the virtual loadDefaults, so a subclass's override reads
    // the factory values too. It is destroyed on return, so an override must not keep the pointer.
    UserDefaults factory{QString()};
    factory.registerDefaults(ZMUserDefaults::factoryDefaults());
    loadDefaults(&factory);
}
