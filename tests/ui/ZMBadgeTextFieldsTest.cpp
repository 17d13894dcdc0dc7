// Badges in text fields and table cells: where the badge sits, when its button comes and goes,
// and which clicks send the badge action.
#include "ui/ZMBadgeButtonTextField.h"
#include "ui/ZMBadgedTextFieldCell.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Covers two ways to show a badge: a text field that holds a real tool button, and an item
// delegate that places its badge by computed rectangles and handles mouse events of the view. Both
// are given an image, a target and the name of an action, and this receiver records the sender
// passed to that action. The sender differs: the field passes its badge button, the cell passes
// the view, and the row is then read from clickedIndex().
class BadgeReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QObject *> senders;
public slots:
    void showZone(QObject *sender) { senders.append(sender); }
};

QPixmap image(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::red);
    return pixmap;
}

} // namespace

TEST(ZMBadgeButtonTextField, BadgeSitsFourPixelsInsideTheTopRightCorner)
{
    ZMBadgeButtonTextField field;
    field.resize(100, 22);
    // Without an image the badge has no size and sits at the right edge, with no margin taken off.
    EXPECT_EQ(field.badgeRectForBounds(), QRect(100, 0, 0, 0)); // no image
    field.setBadgeImage(image(16, 16));
    // x = 100 - 16 - 4 = 80, and y is the same margin of 4 from the top.
    EXPECT_EQ(field.badgeRectForBounds(), QRect(80, 4, 16, 16));
    EXPECT_EQ(field.badgeRectForBounds(QRect(0, 0, 10, 10)), QRect(80, 4, 16, 16)); // argument ignored
    ASSERT_TRUE(field.button(false));
    EXPECT_EQ(field.button(false)->geometry(), QRect(80, 4, 16, 16));
    EXPECT_EQ(field.button(false)->focusPolicy(), Qt::NoFocus);
    // The text stops before the badge.
    EXPECT_GE(field.textMargins().right(), 16 + ZMBadgeButtonTextField::BadgeMargin);

    field.show();
    field.resize(150, 22); // the badge follows the right edge
    // The button has to be moved on resize: 150 - 16 - 4 = 130.
    EXPECT_EQ(field.button(false)->geometry(), QRect(130, 4, 16, 16));
}

TEST(ZMBadgeButtonTextField, NullImageRemovesTheButtonAndANewOneBringsItBack)
{
    QWidget window;
    auto *field = new ZMBadgeButtonTextField(&window);
    field->resize(100, 22);
    window.show();
    // With false the call just looks the button up, so a field without a badge yields null instead
    // of getting a button.
    EXPECT_EQ(field->button(false), nullptr); // made on demand
    field->setBadgeImage(image(16, 16));
    QToolButton *button = field->button(false);
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());

    field->setBadgeImage(QPixmap());
    // The button is hidden, not deleted, so the pointer taken above stays valid and the next image
    // gets the same button back.
    EXPECT_FALSE(button->isVisible());
    // The room kept for the badge goes with it, giving the text the full width again.
    EXPECT_EQ(field->textMargins().right(), 0);

    field->setBadgeImage(image(10, 12));
    EXPECT_EQ(field->button(false), button);
    EXPECT_TRUE(button->isVisible());
    // The place is worked out anew from the new image's size: x = 100 - 10 - 4 = 86.
    EXPECT_EQ(button->geometry(), QRect(86, 4, 10, 12));
}

TEST(ZMBadgeButtonTextField, ClickOnTheBadgeSendsTheBadgeAction)
{
    QWidget window;
    BadgeReceiver receiver;
    auto *field = new ZMBadgeButtonTextField(&window);
    field->resize(100, 22);
    // The action is given as the bare slot name, without a signature. Target, action and image can
    // be set in this order, with the button made before there is a target or an image.
    field->setBadgeAction("showZone");
    ASSERT_TRUE(field->button(false)); // setting the action makes the button
    field->setBadgeTarget(&receiver);
    field->setBadgeImage(image(16, 16));
    window.show();
    QTest::mouseClick(field->button(false), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(receiver.senders, (QList<QObject *>{field->button(false)}));
}

TEST(ZMBadgedTextFieldCell, BadgeFrame)
{
    struct Case
    {
        QRectF bounds;
        QSizeF image;
        QRectF expected;
    };
    // The badge is fitted into the height and a width of 20, keeping its proportions, and put at
    // the right end. For 16 by 16 in (10, 20, 100, 22): x = 110 - 16 = 94, y = 20 + (22 - 16) / 2
    // = 23. The 40 by 10 image becomes 20 by 5, and its offset of 17.5 is rounded down to 17. An
    // offset below one pixel is kept as it is, hence 0.5 in the row 17 high.
    const QList<Case> cases = {
        {QRectF(0, 0, 100, 16), QSizeF(32, 32), QRectF(84, 0, 16, 16)}, // scaled down to the height
        {QRectF(10, 20, 100, 22), QSizeF(16, 16), QRectF(94, 23, 16, 16)}, // centred, whole pixels
        {QRectF(0, 0, 100, 17), QSizeF(16, 16), QRectF(84, 0.5, 16, 16)}, // less than a pixel to spare
        {QRectF(0, 0, 100, 40), QSizeF(40, 10), QRectF(80, 17, 20, 5)},   // at most 20 wide
        {QRectF(0, 0, 19, 16), QSizeF(16, 16), QRectF()},                 // too narrow: no badge
        {QRectF(0, 0, 100, 16), QSizeF(), QRectF()},                      // no image
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMBadgedTextFieldCell::badgeRectForBounds(c.bounds, c.image), c.expected)
            << c.bounds.width() << "x" << c.bounds.height() << " image " << c.image.width();
    // With a badge the title area comes out 23 wider than the bounds passed in; without one the
    // bounds are returned unchanged.
    EXPECT_EQ(ZMBadgedTextFieldCell::titleRectForBounds(QRect(0, 0, 50, 16), true), QRect(0, 0, 73, 16));
    EXPECT_EQ(ZMBadgedTextFieldCell::titleRectForBounds(QRect(0, 0, 50, 16), false), QRect(0, 0, 50, 16));
}

TEST(ZMBadgedTextFieldCell, OnlyAClickReleasedOnTheBadgeSendsTheAction)
{
    QTableView view;
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QStringLiteral("10:15"));
    model.setData(model.index(1, 0), QStringLiteral("11:20"));
    model.setData(model.index(1, 0), QVariant(), ZMBadgedTextFieldCell::BadgeImageRole); // no role value: the cell's image
    view.setModel(&model);
    auto *cell = new ZMBadgedTextFieldCell(&view);
    cell->setBadgeImage(image(16, 16));
    BadgeReceiver receiver;
    cell->setBadgeTarget(&receiver);
    cell->setBadgeAction("showZone");
    view.setItemDelegate(cell);
    view.setColumnWidth(0, 120);
    view.resize(300, 200);
    view.show();
    // The rows need their final layout before visualRect() is asked for the click positions below.
    QApplication::processEvents();

    const QRect cellRect = view.visualRect(model.index(1, 0));
    // The same function that places the badge gives the point to click, in viewport coordinates,
    // which is why the events go to the viewport.
    const QPoint onBadge = cell->badgeRectForBounds(cellRect, QSizeF(16, 16)).center().toPoint();
    const QPoint onText = cellRect.topLeft() + QPoint(5, cellRect.height() / 2);

    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onBadge);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onBadge);
    EXPECT_EQ(receiver.senders, (QList<QObject *>{&view}));
    EXPECT_EQ(cell->clickedIndex(), model.index(1, 0));

    // The delay of 500 ms keeps this press apart from the click before it, so that the two are not
    // taken for a double click.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onBadge, 500);
    QTest::mouseMove(view.viewport(), onText);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onText); // dragged off the badge
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onText, 500);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onText); // on the text
    // Still the one sender from the first click: neither the drag off the badge nor the click on
    // the text added another.
    EXPECT_EQ(receiver.senders.size(), 1);

    // A model that says "no badge" for a row has none there.
    model.setData(model.index(0, 0), QPixmap(), ZMBadgedTextFieldCell::BadgeImageRole);
    // An empty pixmap under the role is a valid value and overrides the cell's own image. Row 1
    // holds an invalid QVariant there, which counts as no answer, so the cell's image is used.
    EXPECT_TRUE(cell->badgeImageForIndex(model.index(0, 0)).isNull());
    EXPECT_FALSE(cell->badgeImageForIndex(model.index(1, 0)).isNull());
}

#include "ZMBadgeTextFieldsTest.moc"
