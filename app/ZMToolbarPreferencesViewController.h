#pragma once
// The Toolbar pane of the preferences window: one row per toolbar item of the project window,
// under four group headings, each item with a check box that shows or hides it in every project
// window ("toolbarItems7": identifier -> boolean; an identifier without a number counts as shown).
// Rows can't be selected. The rows are rebuilt from the setting whenever the pane is loaded or
// about to be shown; a click is stored at once.
//
// A row: "identifier" (string), "title" (from the "ToolbarItems" table, else the identifier),
// "enabled" (the stored boolean when it is a number, else YES), "group" (the identifier begins
// with "toolbar.group.").

#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMViewController.h"

#include <QVariantList>
#include <QVariantMap>

class QTableWidget;

class ZMToolbarPreferencesViewController : public ZMViewController, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    static inline const QString PanelPath = QStringLiteral("toolbar");

    explicit ZMToolbarPreferencesViewController(QWidget *parent = nullptr);
    ~ZMToolbarPreferencesViewController() override;

    QString panelPath() const override { return PanelPath; }

    // The 22 identifiers of the rows, in order (four of them group headings).
    static const QStringList &toolbarItemIdentifiers();
    // New rows for the stored setting, built anew on each call.
    static QVariantList toolbarItemArray();

    // Rebuilds the rows from the setting.
    void loadPreferences();
    // The row at `row`, or an empty map outside the rows.
    QVariantMap itemAtRow(int row) const;
    int numberOfRows() const { return int(m_items.size()); }
    // The check box of row `row` was clicked to `enabled`: stores it under the row's identifier,
    // keeping the other entries.
    void toggleEnabledAction(int row, bool enabled);

    QTableWidget *tableView();

protected:
    void loadView() override;
    void showEvent(QShowEvent *event) override;

private:
    void reloadTable();

    QTableWidget *m_tableView = nullptr;
    QVariantList m_items;
    bool m_reloading = false;
};
