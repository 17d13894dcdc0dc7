// The photo-set settings base: filters, selected-only, the pop-up title, settings hooks and the
// factory reset, on a real sheet over project photos.
#include "ZMSheetTestSupport.h"

#include "platform/UserDefaults.h"
#include "ui/ZMImagesSheetViewController.h"
#include "ui/ZMNavigationSheetController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

// A settings page the way features make them: its own keys, its own controls.
class TrackSettingsPage : public ZMImagesSheetViewController
{
public:
    int countUpdates = 0;
    // Null until loadView has built the button box, so code that can run earlier has to test it
    // first.
    QPushButton *okButton = nullptr;

protected:
    bool initialSelectedOnlyValue(UserDefaults *defaults) override { return defaults->boolForKey(QStringLiteral("gcSelectedImagesOnly")); }
    int initialImagesFilterValue(UserDefaults *defaults) override { return int(defaults->integerForKey(QStringLiteral("testImagesFilter"))); }
    void updateImagesCountDisplay() override
    {
        ++countUpdates;
        if (okButton)
            okButton->setEnabled(!images().isEmpty());
        // The base class still has to do its own part of the count display. This override only
        // adds that OK follows the list: no photos left by the filter, nothing to geotag.
        ZMImagesSheetViewController::updateImagesCountDisplay();
    }
    void loadView() override
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 18, 20, 14);
        auto *title = new QLabel(tr("Geotag Photos from Track Logs"), this);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        layout->addWidget(title);
        auto *form = new QFormLayout;
        form->addRow(tr("Photos:"), createItemFilterPopUpButton(this));
        form->addRow(QString(), new QCheckBox(tr("Write the altitude too"), this));
        layout->addLayout(form);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        okButton = buttons->button(QDialogButtonBox::Ok);
        okButton->setText(tr("Geotag"));
        layout->addWidget(buttons);
    }
};

// Holds the photos of one test in two lists, all and selected, between which the page's provider
// switches. The fixture has to be declared before the page so that it outlives it.
struct ImagesFixture
{
    Project project;
    QTemporaryDir dir;
    // Members are built in declaration order, so dir must stay above defaults, whose path comes
    // from it.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    QList<Image *> all;
    QList<Image *> selected;

    // An invalid QVariant stands for a missing coordinate. Each photo joins all in call order,
    // which is the order the filter tests expect back; selected is left for the test to fill.
    Image *photo(const QString &name, QVariant latitude, QVariant longitude, int mediaType = 1, bool needsExport = false)
    {
        Image *image = project.insertPhoto(name);
        image->setValue(QStringLiteral("latitude"), latitude);
        image->setValue(QStringLiteral("longitude"), longitude);
        image->setValue(QStringLiteral("mediaType"), mediaType);
        image->setValue(QStringLiteral("coordinatesNeedExport"), needsExport);
        all.append(image);
        return image;
    }

    void wire(ZMImagesSheetViewController *page)
    {
        // The lambda holds the fixture's address and reads the lists at each call, so a test may
        // fill selected before or after wiring.
        page->setImagesProvider([this](bool selectedOnly) { return selectedOnly ? selected : all; });
    }
};

QStringList names(const QList<Image *> &images)
{
    QStringList result;
    for (Image *image : images)
        result.append(image->value(QStringLiteral("name")).toString());
    return result;
}

} // namespace

TEST(ZMImagesSheetViewController, FiltersKeepListOrder)
{
    ImagesFixture f;
    f.photo(QStringLiteral("both"), 48.1, 11.5);
    f.photo(QStringLiteral("latOnly"), 48.1, QVariant());
    f.photo(QStringLiteral("none"), QVariant(), QVariant(), 1, true);
    f.photo(QStringLiteral("video"), 48.2, 11.6, 2, true);
    struct Case
    {
        int filter;
        QStringList expected;
    };
    // Filter 1 wants both coordinates, and 2 takes a photo that lacks either one, so latOnly falls
    // under 2. Filter 3 looks at the export flag alone: none has no coordinates and still passes.
    // Filter 4 drops video, which has coordinates but differs from both in media type and export
    // flag. The unknown 7 lets the whole list through.
    const Case cases[] = {
        {0, {"both", "latOnly", "none", "video"}},
        {1, {"both", "video"}},
        {2, {"latOnly", "none"}},
        {3, {"none", "video"}},
        {4, {"both"}},
        {7, {"both", "latOnly", "none", "video"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(names(ZMImagesSheetViewController::filteredImages(f.all, c.filter)), c.expected);
    }
}

TEST(ZMImagesSheetViewController, StoredFilterOutOfRangeLoadsAsZero)
{
    ImagesFixture f;
    for (int stored : {7, -1, 3}) {
        SCOPED_TRACE(stored);
        f.defaults.setValue(QStringLiteral("testImagesFilter"), stored);
        // A new page for each stored value, so a filter loaded in one pass cannot carry over into
        // the next.
        TrackSettingsPage page;
        page.loadDefaults(&f.defaults);
        // 7 and -1 lie outside the known filters and load as 0. The valid 3 shows that the stored
        // value is really read.
        EXPECT_EQ(page.imagesFilter(), stored == 3 ? 3 : 0);
    }
}

TEST(ZMImagesSheetViewController, SelectedOnlyWithoutCoordinatesOnASheet)
{
    ImagesFixture f;
    Image *a = f.photo(QStringLiteral("a"), QVariant(), QVariant());
    f.photo(QStringLiteral("unselected"), QVariant(), QVariant());
    Image *b = f.photo(QStringLiteral("b"), 10.0, 20.0);
    Image *c = f.photo(QStringLiteral("c"), QVariant(), 20.0);
    // The photo named unselected also lacks coordinates, so only the selected-only choice can keep
    // it out of the result.
    f.selected = {a, b, c};

    auto *page = new TrackSettingsPage;
    f.wire(page);
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(f.project.sheetContext(), page);
    sheet->beginSheetWithCompletionHandler();
    page->setSelectedOnly(true);
    page->setImagesFilter(ZMImagesSheetViewController::WithoutCoordinates);
    // From a, b and c the filter drops b, the one photo with both coordinates; c stays because its
    // latitude is missing.
    EXPECT_EQ(names(page->images()), (QStringList{"a", "c"}));
    EXPECT_EQ(page->itemFilterPopUpButton()->text(), QStringLiteral("Photos without Coordinates - Selected Photos Only"));
    EXPECT_TRUE(page->selectedOnlyAction()->isChecked());
    settle();
    saveScreenshot(sheet->window(), QStringLiteral("settings-sheet"));

    // The menu item flips the choice and the photos follow.
    page->selectedOnlyAction()->trigger();
    EXPECT_FALSE(page->selectedOnly());
    EXPECT_EQ(names(page->images()), (QStringList{"a", "unselected", "c"}));
    EXPECT_EQ(page->itemFilterPopUpButton()->text(), QStringLiteral("Photos without Coordinates"));
    // Choosing a filter in the pop-up.
    for (QAction *action : page->itemFilterPopUpButton()->menu()->actions())
        if (action->data() == 4)
            action->trigger();
    EXPECT_EQ(page->imagesFilter(), 4);
    // With selected-only off, filter 4 sees all four photos, and b alone has both coordinates.
    EXPECT_EQ(names(page->images()), (QStringList{"b"}));
    EXPECT_TRUE(page->okButton->isEnabled());
    // No photo here was made with the export flag, so the list becomes empty and the page's count
    // hook has to disable OK.
    page->setImagesFilter(ZMImagesSheetViewController::CoordinatesNeedExport);
    EXPECT_FALSE(page->okButton->isEnabled());
    sheet->dismissSheetWithReturnCode(0);
    waitFor([&] { return sheet.isNull(); });
}

TEST(ZMImagesSheetViewController, ResetShowsFactoryValuesWithoutTouchingStoredSettings)
{
    ImagesFixture f;
    // The standard defaults are shared by the whole process, so the key set here is removed again
    // at the end of the test.
    UserDefaults::standard()->setValue(QStringLiteral("gcSelectedImagesOnly"), true);
    TrackSettingsPage page;
    f.wire(&page);
    // Without an argument the page loads from the standard defaults, which is why the value set
    // above shows up in it.
    page.loadDefaults();
    EXPECT_TRUE(page.selectedOnly());
    page.setImagesFilter(2);
    page.resetDefaults(nullptr);
    EXPECT_FALSE(page.selectedOnly()); // the factory value
    EXPECT_EQ(page.imagesFilter(), 0);
    // The reset changed what the page shows, while the stored choice is still true.
    EXPECT_TRUE(UserDefaults::standard()->boolForKey(QStringLiteral("gcSelectedImagesOnly")));
    UserDefaults::standard()->removeObjectForKey(QStringLiteral("gcSelectedImagesOnly"));
}
