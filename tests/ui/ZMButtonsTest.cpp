// The small buttons: flag and lock toggles (cells and button), the action button with its menu,
// and the button that disappears while disabled.
#include "platform/NotificationCenter.h"
#include "ui/ZMActionButton.h"
#include "ui/ZMButtonCellState.h"
#include "ui/ZMFlagButtonCell.h"
#include "ui/ZMFlagOverlayButtonCell.h"
#include "ui/ZMHiddenUnlessEnabledCell.h"
#include "ui/ZMLockButton.h"
#include "ui/ZMLockButtonCell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Tests toggle cells, the lock button, the action button and the button that vanishes while
// disabled, by real clicks and by counting pixels or colours in what they paint. This one-cell
// table hosts a delegate in a shown view, so that a click travels from the viewport through the
// delegate into the model, where the new state is read back. The states are mixed, off and on; the
// model keeps them as check states, and ZMButtonCellState converts both ways. Pictures are
// compared by counts, not by exact pixels, which keeps the tests independent of the style's
// details.
struct ToggleTable
{
    QTableView view;
    QStandardItemModel model{1, 1};

    explicit ToggleTable(QAbstractItemDelegate *cell)
    {
        view.setModel(&model);
        view.setItemDelegate(cell);
        // A view does not take ownership of its delegate. Making it a child of the view has it
        // deleted with the table, so callers pass a cell made with new and must not delete it.
        cell->setParent(&view);
        view.resize(200, 100);
        view.show();
        view.activateWindow();
        QApplication::processEvents();
    }
    int state() const { return ZMButtonCellState::fromCheckState(model.index(0, 0).data(Qt::CheckStateRole)); }
    void setState(int state) { model.setData(model.index(0, 0), ZMButtonCellState::toCheckState(state), Qt::CheckStateRole); }
    // Item views receive mouse events on their viewport, and visualRect() is in its coordinates.
    void click() { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(0, 0)).center()); }
};

// Number of colours in a picture of a cell painted by `cell`.
int colourCount(QStyledItemDelegate &cell, int state)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), ZMButtonCellState::toCheckState(state), Qt::CheckStateRole);
    QImage image(24, 20, QImage::Format_ARGB32);
    // On an even background a cell that paints nothing gives exactly 1 colour, and a drawn symbol
    // gives more.
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled;
    cell.paint(&painter, option, model.index(0, 0));
    // Painting has to be finished before the pixels are read.
    painter.end();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

TEST(ZMButtonCellState, ClicksGoFromMixedToOnAndThenOff)
{
    using namespace ZMButtonCellState;
    EXPECT_EQ(nextState(Mixed), On);
    EXPECT_EQ(nextState(On), Off);
    EXPECT_EQ(nextState(Off), On);
    for (int state : {Mixed, Off, On})
        EXPECT_EQ(fromCheckState(toCheckState(state)), state);
    // A row without a check state reads as Off, so a model need not fill the role in beforehand.
    EXPECT_EQ(fromCheckState(QVariant()), Off);
}

TEST(ZMFlagButtonCell, ClickTogglesKeyboardDoesNot)
{
    // Both cells share the same click behaviour. The table made in the loop takes each cell over
    // and deletes it at the end of the round.
    for (QStyledItemDelegate *cell : std::initializer_list<QStyledItemDelegate *>{new ZMFlagButtonCell, new ZMLockButtonCell}) {
        ToggleTable table(cell);
        table.setState(ZMButtonCellState::Mixed);
        table.click();
        EXPECT_EQ(table.state(), ZMButtonCellState::On);
        table.click();
        EXPECT_EQ(table.state(), ZMButtonCellState::Off);

        table.view.setCurrentIndex(table.model.index(0, 0));
        table.view.setFocus();
        // Space is the key with which item views normally toggle a check box, so the state staying
        // Off shows that the cell leaves keys alone.
        QTest::keyClick(&table.view, Qt::Key_Space);
        EXPECT_EQ(table.state(), ZMButtonCellState::Off);
        // An open editor would be a child widget of the viewport.
        EXPECT_EQ(table.view.viewport()->findChildren<QWidget *>().size(), 0); // no editor either
    }
}

TEST(ZMFlagButtonCell, OffDrawsNothingMixedAnOutlineOnAFilledFlag)
{
    ZMFlagButtonCell cell;
    EXPECT_TRUE(cell.forceDarkTemplateImages());
    EXPECT_EQ(colourCount(cell, ZMButtonCellState::Off), 1);
    EXPECT_GT(colourCount(cell, ZMButtonCellState::Mixed), 1);
    EXPECT_GT(colourCount(cell, ZMButtonCellState::On), 1);
    EXPECT_EQ(ZMFlagButtonCell::flagDescription(), QStringLiteral("Flagged"));

    // The filled flag covers more than the outline.
    QImage filled(40, 40, QImage::Format_ARGB32), outlined(40, 40, QImage::Format_ARGB32);
    // Index 0 counts the filled flag and index 1 the outline, in the order of the states below.
    int counts[2] = {0, 0};
    QImage *images[2] = {&filled, &outlined};
    const int states[2] = {ZMButtonCellState::On, ZMButtonCellState::Mixed};
    for (int i = 0; i < 2; ++i) {
        images[i]->fill(Qt::transparent);
        QPainter painter(images[i]);
        // Drawn on a transparent image, the flag can be measured by alpha alone: pixels above 128
        // of 255 count as covered, which drops the faint edge pixels of smooth drawing.
        ZMFlagButtonCell::drawFlag(&painter, QRectF(2, 2, 36, 36), states[i], Qt::black);
        painter.end();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                counts[i] += qAlpha(images[i]->pixel(x, y)) > 128;
    }
    EXPECT_GT(counts[0], counts[1] * 2);

    EXPECT_FALSE(ZMFlagOverlayButtonCell().forceDarkTemplateImages());
    // The overlay image keeps its size and moves half a pixel to the left, from 10 to 9.5.
    EXPECT_EQ(ZMFlagOverlayButtonCell::imageRectForBounds(QRectF(10, 4, 16, 16)), QRectF(9.5, 4, 16, 16));
}

TEST(ZMLockButton, ImagesFollowTheState)
{
    ZMLockButton button;
    EXPECT_EQ(button.imageName(), ZMLockButtonCell::UnlockedImageName);
    button.setDown(true);
    EXPECT_EQ(button.imageName(), ZMLockButtonCell::LockedImageName); // pressed shows the alternate
    button.setDown(false);

    button.setState(-1);
    // In the mixed state the mixed image is the alternate one, so the button shows it while
    // pressed, in place of the locked image that a press shows in the off state.
    EXPECT_EQ(button.alternateImageName(), ZMLockButtonCell::MixedImageName);
    button.setDown(true);
    EXPECT_EQ(button.imageName(), ZMLockButtonCell::MixedImageName);
    button.setDown(false);
    button.setState(1);
    EXPECT_EQ(button.imageName(), ZMLockButtonCell::LockedImageName);
    // State 1 and the button's own checked flag have to agree, as code using the plain button
    // interface reads the latter.
    EXPECT_TRUE(button.isChecked());

    // Clicks: mixed goes to on, on to off.
    button.setState(-1);
    button.click();
    EXPECT_EQ(button.state(), 1);
    button.click();
    EXPECT_EQ(button.state(), 0);
    EXPECT_EQ(button.imageName(), ZMLockButtonCell::UnlockedImageName);

    // The three images are resources of the program.
    for (const QString &name : {ZMLockButtonCell::UnlockedImageName, ZMLockButtonCell::LockedImageName, ZMLockButtonCell::MixedImageName})
        EXPECT_FALSE(ZMLockButtonCell::templateImage(name, QSize(16, 16), Qt::black).isNull()) << name.toStdString();
    // The 16 by 16 image is centred: (20 - 16) / 2 = 2 on both axes.
    EXPECT_EQ(ZMLockButtonCell::imageRectForBounds(QRect(0, 0, 20, 20)), QRect(2, 2, 16, 16));
    EXPECT_FALSE(ZMLockButtonCell().forceDarkTemplateImages());
}

TEST(ZMActionButton, PressDropsTheMenuBelowAndPostsFirst)
{
    QWidget window;
    auto *button = new ZMActionButton(&window);
    button->setGeometry(10, 10, 40, 24);
    QMenu menu;
    menu.addAction(QStringLiteral("Rename"));
    button->setActionMenu(&menu);
    window.show();
    QApplication::processEvents();

    // Holds the senders of the notifications. The sender is the menu, not the button, so an
    // observer can tell which menu is about to open.
    QList<const void *> posted;
    bool downWhilePosting = false;
    // The callback captures local variables by reference, so the observer must be removed before
    // this test returns.
    const quint64 token = NotificationCenter::defaultCenter()->addObserver(ZMActionButton::WillPopUpNotification, nullptr,
                                                                           [&](const Notification &n) {
                                                                               posted.append(n.sender);
                                                                               downWhilePosting = button->isDown();
                                                                           });
    bool downWhileOpen = false;
    QPoint menuAt;
    // An open menu runs its own event loop, and the click below does not return until the menu
    // closes. The timer is therefore set beforehand: it fires inside that loop, notes the button
    // and the menu's place, and closes the menu. Without it the test would hang.
    QTimer::singleShot(0, &menu, [&] {
        downWhileOpen = button->isDown();
        menuAt = menu.pos();
        menu.close();
    });
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(posted, (QList<const void *>{&menu}));
    // The button is already down when the notification goes out, stays down while the menu is open
    // and comes up once it has closed.
    EXPECT_TRUE(downWhilePosting);
    EXPECT_TRUE(downWhileOpen);
    EXPECT_FALSE(button->isDown());
    // The menu's top left lines up with the button's left edge, below its height of 24 plus the
    // gap, in screen coordinates.
    EXPECT_EQ(menuAt, button->mapToGlobal(QPoint(0, 24 + ZMActionButton::MenuGap)));
    // Opening the menu takes the place of the click, so code connected to clicked() does not run
    // as well.
    EXPECT_EQ(clicked.size(), 0);

    // Disabled: no menu, no notification.
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(posted.size(), 1);

    // Without a menu it is a plain button.
    button->setEnabled(true);
    button->setActionMenu(nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.size(), 1);
    // The count stays at 1 from the first press, since without a menu there is nothing to
    // announce.
    EXPECT_EQ(posted.size(), 1);
    NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(ZMHiddenUnlessEnabledCell, DisabledDisappearsAndKeepsItsPlace)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *button = new ZMHiddenUnlessEnabledCell(&window);
    button->setText(QStringLiteral("Reveal"));
    auto *neighbour = new QLabel(QStringLiteral("neighbour"), &window);
    layout->addWidget(button);
    layout->addWidget(neighbour);
    window.show();
    QApplication::processEvents();
    // Kept to show later that the layout did not close the gap.
    const QRect before = neighbour->geometry();

    auto colours = [&] {
        // The window is grabbed, not the button, so that the picture includes the background
        // behind a button that paints nothing.
        const QImage image = window.grab(button->geometry()).toImage();
        QSet<QRgb> set;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                set.insert(image.pixel(x, y));
        return set.size();
    };
    EXPECT_GT(colours(), 1);
    button->setEnabled(false);
    // Lets a pending layout change take effect; otherwise the neighbour could look unmoved just
    // because it had not been moved yet.
    QApplication::processEvents();
    // One colour means that just the window's background is left in the button's place.
    EXPECT_EQ(colours(), 1);
    // A widget hidden with hide() would give up its room in the layout and the label would shift,
    // so the button has to stay visible to the layout and merely paint nothing.
    EXPECT_EQ(neighbour->geometry(), before);
}
