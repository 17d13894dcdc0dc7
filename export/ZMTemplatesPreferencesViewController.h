#pragma once
// The preferences panes of the templates ("csv-templates", "kml-templates"): the templates of one
// store, with Duplicate (into the user folder as "<name> copy", "<name> copy 1", ...), Delete and
// Reveal, and a new folder name typed into a row. The pane changes folders only; the store
// notices, rebuilds and notifies, and the pane then reloads and selects (or starts editing) the row
// concerned.
//
// Names holding "/" or being "." or ".." are refused (the row shows the old name again); deleting
// a template that is a symbolic link removes the link, never what it points to; a copy of a
// built-in template (read-only resources) gets write permission for its owner.

#include "export/ZMTemplateManager.h"
#include "ui/ZMPreferencesViewController.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class ZMTemplatesPreferencesViewController : public QWidget, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    ZMTemplatesPreferencesViewController(ZMTemplateManager *store, const QString &panelPath, QWidget *parent = nullptr);
    ~ZMTemplatesPreferencesViewController() override;

    QString panelPath() const override { return m_panelPath; }
    QTableWidget *tableView() const;
    ZMTemplateItemPtr itemAtRow(int row) const;

    bool canAdd() const { return m_canAdd; }
    bool canRemove() const { return m_canRemove; }
    bool canReveal() const { return m_canReveal; }

    void loadTemplates();
    // The copied folder: "<user folder>/<name> copy", or with " 1", " 2", ... when taken.
    static QString duplicatePath(const QString &userFolder, const QString &name);
    // Copies a folder with everything in it (also out of the resources); false with `error`.
    static bool copyFolder(const QString &from, const QString &to, QString *error);
    // A typed folder name that may be used.
    static bool isValidName(const QString &name);
    // Why `name` cannot name a template ("A template’s name cannot contain “/”."); empty when it can.
    static QString whyNotAName(const QString &name);

public slots:
    void duplicateTemplate(QObject *sender = nullptr);
    void deleteTemplate(QObject *sender = nullptr);
    void revealInFinder(QObject *sender = nullptr);
    // End of editing of a row (the rename).
    void renameTemplateAtRow(int row, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateSelectionRules();

    QPointer<ZMTemplateManager> m_store;
    QString m_panelPath;
    QList<ZMTemplateItemPtr> m_items;
    QString m_filePathToSelect;
    QString m_filePathToEdit;
    quint64 m_observer = 0;
    bool m_canAdd = false, m_canRemove = false, m_canReveal = false;
    bool m_loading = false;
    QPointer<QTableWidget> m_table;
    QPointer<QPushButton> m_duplicateButton, m_deleteButton, m_revealButton;
};

class ZMCSVTemplatesPreferencesViewController : public ZMTemplatesPreferencesViewController
{
    Q_OBJECT
public:
    explicit ZMCSVTemplatesPreferencesViewController(QWidget *parent = nullptr);
};

class ZMKMLTemplatesPreferencesViewController : public ZMTemplatesPreferencesViewController
{
    Q_OBJECT
public:
    explicit ZMKMLTemplatesPreferencesViewController(QWidget *parent = nullptr);
};
