// The camera set-up sheet as it first appears: a photo list that shows a handful of photos, and
// buttons that say what they are. Before, the list showed 4 rows and the time-zone button of a
// photo without a badge was titled just "–".

#include "CameraSheetFixture.h"

#include <QListView>
#include <QPushButton>

using namespace geotagtest;

TEST_F(CameraSheetTest, ThePhotoListShowsEightRowsAndEveryButtonSaysWhatItIs)
{
    QList<Image *> photos;
    for (int i = 0; i < 12; ++i) {
        Image *image = recordedPhoto(QStringLiteral("photo-%1.jpg").arg(i), QStringLiteral("2024:06:01 14:%1:00").arg(i, 2, 10, QLatin1Char('0')));
        photos << image;
    }
    auto *page = new ZMCameraSheetViewController;
    page->setImages(photos);
    QPointer<ZMNavigationSheetController> sheet = show(page);
    ASSERT_TRUE(sheet);
    auto *list = page->findChild<QListView *>(QStringLiteral("imagesList"));
    ASSERT_TRUE(list && list->model() && list->model()->rowCount() == 12);
    const int rowHeight = list->sizeHintForRow(0);
    ASSERT_GT(rowHeight, 0);
    EXPECT_GE(list->viewport()->height() / rowHeight, 8);

    // The badge button with and without a photo's badge: a picture or words, never a lone dash.
    auto *badge = page->findChild<QPushButton *>(QStringLiteral("timeZoneBadgeButton"));
    ASSERT_TRUE(badge);
    const auto saysWhatItIs = [](const QPushButton *button) {
        const QString text = button->text();
        return !button->icon().isNull() || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
    };
    EXPECT_TRUE(saysWhatItIs(badge)) << qPrintable(badge->text());
    page->selectImage(nullptr);
    EXPECT_TRUE(saysWhatItIs(badge)) << qPrintable(badge->text());
    for (const QPushButton *button : page->findChildren<QPushButton *>())
        EXPECT_NE(button->text(), QStringLiteral("\u2013")) << qPrintable(button->objectName());
}
