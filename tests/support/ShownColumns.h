#pragma once
// Where a table's shown columns lie: each begins where the shown one before it (in the header's
// order) ends and has a width, the header is as long as they are together, and each, once the
// table is scrolled to it, begins inside the view. A column that is switched on but drawn beyond
// the header's end (or with no width) fails here although the header calls it shown.

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QString>
#include <QTableView>

#include <gtest/gtest.h>

inline void expectShownColumnsInView(QTableView *table, const QString &when)
{
    ASSERT_TRUE(table && table->model());
    QHeaderView *header = table->horizontalHeader();
    int end = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const QString title = table->model()->headerData(logical, Qt::Horizontal).toString();
        EXPECT_GT(header->sectionSize(logical), 0) << when.toStdString() << ": " << title.toStdString();
        EXPECT_EQ(header->sectionPosition(logical), end) << when.toStdString() << ": " << title.toStdString();
        end += header->sectionSize(logical);
    }
    EXPECT_EQ(header->length(), end) << when.toStdString();
    if (table->model()->rowCount() == 0 || table->viewport()->width() <= 0)
        return;
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical))
            continue;
        table->scrollTo(table->model()->index(0, logical));
        const int x = header->sectionViewportPosition(logical);
        const QString title = table->model()->headerData(logical, Qt::Horizontal).toString();
        EXPECT_GE(x, 0) << when.toStdString() << ": " << title.toStdString();
        EXPECT_LT(x, table->viewport()->width()) << when.toStdString() << ": " << title.toStdString();
    }
    table->horizontalScrollBar()->setValue(0);
}
