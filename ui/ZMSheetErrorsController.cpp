/*
 * Builds the dialog that lists a sheet's errors: a warning icon with a bold heading, a one-column
 * table and an OK button. The error list is fixed at construction, so the table is filled once, in
 * createWindow, and has no refresh path. Each row carries the message as its text and the detail
 * under a separate role, and OK ends the sheet through the base class.
 */
#include "ui/ZMSheetErrorsController.h"

#include "ui/ZMErrorMessageCell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

ZMSheetErrorsController::ZMSheetErrorsController(const ZMSheetContext &context, const QList<ZMSheetError> &sheetErrors,
                                                 QObject *parent)
    : ZMSheetController(context, parent), m_sheetErrors(sheetErrors)
{
}

QDialog *ZMSheetErrorsController::createWindow()
{
    QDialog *dialog = newSheetWindow();
    dialog->setWindowTitle(tr("Errors"));
    auto *layout = new QVBoxLayout(dialog);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, dialog).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    header->addWidget(icon);
    auto *title = new QLabel(tr("Some items could not be processed:"), dialog);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    layout->addLayout(header);

    // An empty list gives a table without rows, and the fill loop below does nothing.
    auto *table = new QTableWidget(int(m_sheetErrors.size()), 1, dialog);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    // setItemDelegate does not take ownership, so the table is made the delegate's parent and
    // deletes it.
    table->setItemDelegate(new ZMErrorMessageCell(table));
    for (int row = 0; row < m_sheetErrors.size(); ++row) {
        auto *item = new QTableWidgetItem(m_sheetErrors.at(row).message());
        item->setData(ZMErrorMessageCell::DetailRole, m_sheetErrors.at(row).detail());
        item->setToolTip(m_sheetErrors.at(row).detail());
        // Replaces the default flags, so a row is neither selectable nor editable but still paints
        // as enabled.
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
    }
    // Must follow the loop, because the row heights are measured from the items' contents.
    table->resizeRowsToContents();
    // Wide enough for the longest message (up to most of the screen): a line number at the end
    // of a message is the part that matters.
    int needed = static_cast<QAbstractItemView *>(table)->sizeHintForColumn(0) + 2 * table->frameWidth()
               + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    // Without a parent window the primary screen sets the limit; with no screen at all the width
    // stays uncapped.
    if (QScreen *screen = sheetContext().window ? sheetContext().window->screen() : QGuiApplication::primaryScreen())
        needed = std::min(needed, screen->availableGeometry().width() * 9 / 10);
    // With 1920 pixels available the cap is 1728: a needed width of 2000 becomes 1728, and one of
    // 300 becomes 480. The floor of 480 is applied last, so it wins over the cap on a very narrow
    // screen.
    table->setMinimumSize(std::max(480, needed), 200);
    m_tableView = table;
    layout->addWidget(table, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { dismissSheetWithReturnCode(OK); });
    layout->addWidget(buttons);
    return dialog;
}
