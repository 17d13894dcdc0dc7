/*
 * Lists one store's templates in a one-column table and turns button clicks and typed names into
 * changes of folders on disk. Duplicate, Delete and a rename do not rebuild the rows themselves:
 * they leave a path in m_filePathToEdit or m_filePathToSelect, and the next loadTemplates, run by
 * the store's notification or by showEvent, rebuilds the rows and uses that path up. The store is
 * observed from showEvent to hideEvent. While m_loading is set, changed cell texts are the
 * program's own and are not taken for renames. The selected rows decide through
 * updateSelectionRules which buttons are enabled.
 */
#include "export/ZMTemplatesPreferencesViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/SaveFile.h"
#include "platform/SystemError.h"
#include "util/FileViewer.h"
#include "util/Formatter.h"
#include "util/VKTemporary.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

void presentFileError(QWidget *pane, const QString &message, const QString &detail)
{
    presentZemlografError(Error(QStringLiteral("NSCocoaErrorDomain"), 512, message, detail), pane);
}

// A free path "<folder>/<name>", else "<folder>/<name> 1", " 2", ... (each from the typed name).
QString freePath(const QString &folder, const QString &name)
{
    QString candidate = folder + QLatin1Char('/') + name;
    // The link test is needed because exists() follows links: a link to a missing target counts as
    // not existing, yet still occupies the name. With “A” and “A 1” taken the loop tries 1, then
    // 2, and returns “A 2”. Both arguments go in with one arg() call, so a “%2” inside the name
    // stays as typed.
    for (qint64 counter = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++counter)
        candidate = folder + QLatin1Char('/') + QStringLiteral("%1 %2").arg(name, QString::number(counter));
    return candidate;
}

// "Cannot create “<path>”" and why.
QString cannotCreate(const QString &path, const QString &reason)
{
    return zm_localizedString("Cannot create “%@”").replace(QLatin1String("%@"), QDir::toNativeSeparators(path))
           + QStringLiteral(": ") + reason;
}

} // namespace

ZMTemplatesPreferencesViewController::ZMTemplatesPreferencesViewController(ZMTemplateManager *store,
                                                                           const QString &panelPath, QWidget *parent)
    : QWidget(parent), m_store(store), m_panelPath(panelPath)
{
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("templatesTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { updateSelectionRules(); });
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_loading)
            renameTemplateAtRow(item->row(), item->text());
    });
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    m_duplicateButton = new QPushButton(zm_localizedString("Duplicate"), this);
    m_deleteButton = new QPushButton(zm_localizedString("Delete"), this);
    m_revealButton = new QPushButton(zm_localizedString("Show in File Manager"), this);
    connect(m_duplicateButton, &QPushButton::clicked, this, [this] { duplicateTemplate(m_duplicateButton); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { deleteTemplate(m_deleteButton); });
    connect(m_revealButton, &QPushButton::clicked, this, [this] { revealInFinder(m_revealButton); });
    buttons->addWidget(m_duplicateButton);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(m_revealButton);
    layout->addLayout(buttons);
    auto *hint = new QLabel(zm_localizedString("Double-click a template of your own to give it another name."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    updateSelectionRules();
}

ZMTemplatesPreferencesViewController::~ZMTemplatesPreferencesViewController()
{
    NotificationCenter::defaultCenter()->removeObserver(m_observer);
}

void ZMTemplatesPreferencesViewController::showEvent(QShowEvent *event)
{
    // The test of m_observer keeps a second show event from registering a second observer, whose
    // number would overwrite the first and leave that one registered for good.
    if (!m_observer && m_store) {
        // The callback holds a QPointer and not a bare `this`, so a notification delivered after
        // the pane is gone does nothing.
        QPointer<ZMTemplatesPreferencesViewController> self(this);
        m_observer = NotificationCenter::defaultCenter()->addObserver(m_store->notificationName(), nullptr,
                                                                      [self](const Notification &) {
                                                                          if (self)
                                                                              self->loadTemplates();
                                                                      });
    }
    // Changes made while the pane was hidden were not observed, so the list is read again at every
    // show.
    loadTemplates();
    QWidget::showEvent(event);
}

void ZMTemplatesPreferencesViewController::hideEvent(QHideEvent *event)
{
    NotificationCenter::defaultCenter()->removeObserver(m_observer);
    m_observer = 0;
    QWidget::hideEvent(event);
}

QTableWidget *ZMTemplatesPreferencesViewController::tableView() const
{
    return m_table;
}

ZMTemplateItemPtr ZMTemplatesPreferencesViewController::itemAtRow(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

void ZMTemplatesPreferencesViewController::loadTemplates()
{
    // A store that has been destroyed (m_store is a QPointer) or that returns no list leaves the
    // table empty.
    m_items = m_store ? m_store->templates().value_or(QList<ZMTemplateItemPtr>()) : QList<ZMTemplateItemPtr>();
    m_loading = true;
    m_table->clearContents();
    m_table->setRowCount(int(m_items.size()));
    for (int row = 0; row < m_items.size(); ++row) {
        auto *cell = new QTableWidgetItem(m_items[row]->name());
        cell->setToolTip(m_items[row]->locked() ? zm_localizedString("Built-in template") : m_items[row]->filePath());
        m_table->setItem(row, 0, cell);
    }
    m_loading = false;
    // Both paths are taken and cleared before the search, so they act on one reload: if no row has
    // the path, a later reload will not jump to it.
    const QString edit = std::exchange(m_filePathToEdit, QString());
    const QString select = std::exchange(m_filePathToSelect, QString());
    for (int row = 0; row < m_items.size(); ++row) {
        // A path to edit wins over a path to select. Exact texts are compared, so the actions must
        // leave paths spelled as the store's filePath() spells them.
        if (!edit.isEmpty() && m_items[row]->filePath() == edit) {
            m_table->clearSelection();
            m_table->selectRow(row);
            m_table->scrollToItem(m_table->item(row, 0));
            // Finishing this editor emits itemChanged with m_loading already false, and so reaches
            // renameTemplateAtRow.
            m_table->editItem(m_table->item(row, 0));
            break;
        }
        if (edit.isEmpty() && !select.isEmpty() && m_items[row]->filePath() == select) {
            m_table->clearSelection();
            m_table->selectRow(row);
            m_table->scrollToItem(m_table->item(row, 0));
            break;
        }
    }
    updateSelectionRules();
}

void ZMTemplatesPreferencesViewController::updateSelectionRules()
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    bool anyLocked = false;
    for (int row : rows)
        if (ZMTemplateItemPtr item = itemAtRow(row); item && item->locked())
            anyLocked = true;
    // A locked row still allows Duplicate, which reads the template and writes elsewhere, but
    // rules out the other two. One locked row selected gives m_canAdd true, m_canRemove and
    // m_canReveal false.
    m_canRemove = !rows.isEmpty() && !anyLocked;
    m_canAdd = rows.size() == 1;
    m_canReveal = rows.size() == 1 && !anyLocked;
    m_duplicateButton->setEnabled(m_canAdd);
    m_deleteButton->setEnabled(m_canRemove);
    m_revealButton->setEnabled(m_canReveal);
}

QString ZMTemplatesPreferencesViewController::duplicatePath(const QString &userFolder, const QString &name)
{
    return freePath(userFolder, zm_localizedString("%@ copy").replace(QLatin1String("%@"), name));
}

// Stops at the first failure and leaves what it has copied so far; duplicateTemplate then removes
// the partial folder.
bool ZMTemplatesPreferencesViewController::copyFolder(const QString &from, const QString &to, QString *error)
{
    QString reason;
    if (!zm_makeFolder(to, &reason)) {
        *error = cannotCreate(to, reason);
        return false;
    }
    // Owner rights are added before the folder is filled, since entries cannot be created in a
    // folder its owner may not write to or enter.
    QFile::setPermissions(to, QFile::permissions(to) | QFile::WriteOwner | QFile::ReadOwner | QFile::ExeOwner);
    // With Subdirectories the iterator returns a folder before its contents, so the target folder
    // exists when its files are copied. Linked folders are not entered, as FollowSymlinks is not
    // given.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Cuts `from` off and keeps the slash: with `from` “/t/Hike”, the source
        // “/t/Hike/img/a.png” leaves “/img/a.png”. This needs a `from` without a trailing slash.
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            if (!zm_makeFolder(target, &reason)) {
                *error = cannotCreate(target, reason);
                return false;
            }
            continue;
        }
        QFile file(source);
        if (!file.copy(target)) {
            *error = cannotCreate(target, file.errorString());
            return false;
        }
        // Copies out of the program's resources are read-only: the user's copy is the user's.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner | QFile::ReadOwner);
    }
    return true;
}

bool ZMTemplatesPreferencesViewController::isValidName(const QString &name) { return whyNotAName(name).isEmpty(); }

// The checks run in order and the first that fails gives the message. Spaces are trimmed for the
// empty test alone, so “ A ” is accepted and keeps its spaces.
QString ZMTemplatesPreferencesViewController::whyNotAName(const QString &name)
{
    // A template is a folder: its name is one folder name, one that can be seen in a list.
    if (name.trimmed().isEmpty())
        return zm_localizedString("A template needs a name.");
    // A slash would turn the name into a path, and the rename would aim at another folder.
    if (name.contains(QLatin1Char('/')))
        return zm_localizedString("A template’s name cannot contain “/”.");
    // The name later goes to std::rename as a C string, which ends at the first null, so the rest
    // of the name would be lost.
    if (name.contains(QChar(0)))
        return zm_localizedString("A template’s name cannot contain a null character.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return zm_localizedString("A template cannot be named “%@”.").replace(QLatin1String("%@"), name);
    return {};
}

void ZMTemplatesPreferencesViewController::duplicateTemplate(QObject *)
{
    const QList<QModelIndex> rows = m_table->selectionModel()->selectedRows();
    if (rows.size() != 1 || !m_store)
        return;
    const ZMTemplateItemPtr item = itemAtRow(rows.first().row());
    if (!item)
        return;
    const QString folder = m_store->templatesDirectory();
    QDir().mkpath(folder);
    const QString target = duplicatePath(folder, item->name());
    // Set before copying starts, so that it is in place whenever the store's notification arrives.
    m_filePathToEdit = target;
    QString error;
    if (!copyFolder(item->filePath(), target, &error)) {
        // The target was a free path, so removing it whole takes away just the partial copy. The
        // path to edit is withdrawn because no such row will come.
        QDir(target).removeRecursively();
        m_filePathToEdit.clear();
        presentFileError(this, zm_localizedString("The template “%@” couldn’t be copied.").replace(QLatin1String("%@"), item->name()), error);
    }
}

void ZMTemplatesPreferencesViewController::deleteTemplate(QObject *)
{
    const QList<QModelIndex> rows = m_table->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.first().row();
    const ZMTemplateItemPtr item = itemAtRow(row);
    // The slot can be called without the button, so the rule for locked templates is checked again
    // here.
    if (!item || item->locked())
        return;
    // The row above takes the selection after the reload: deleting row 3 leaves the path of row 2,
    // deleting row 0 leaves none.
    m_filePathToSelect = row > 0 ? itemAtRow(row - 1)->filePath() : QString();
    // A linked template: the link goes, what it points to stays.
    std::error_code failure;
    // This overload reports a failure in `failure` instead of throwing, and a folder that is
    // already gone counts as removed.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(item->filePath()).toStdString()), failure);
    // On POSIX systems the numbers of the generic and system categories are errno values, which
    // the message needs; for another category EIO stands in.
    if (failure)
        presentFileError(this, zm_localizedString("The template “%@” couldn’t be removed.").replace(QLatin1String("%@"), item->name()),
                         zm_failureMessage(QStringLiteral("\u201c%1\u201d could not be removed").arg(QDir::toNativeSeparators(item->filePath())),
                                           failure.category() == std::generic_category() || failure.category() == std::system_category()
                                               ? failure.value()
                                               : EIO));
}

void ZMTemplatesPreferencesViewController::revealInFinder(QObject *)
{
    const QList<QModelIndex> rows = m_table->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return;
    const ZMTemplateItemPtr item = itemAtRow(rows.first().row());
    if (item && !item->locked())
        FileViewer::revealFiles({item->filePath()});
}

void ZMTemplatesPreferencesViewController::renameTemplateAtRow(int row, const QString &text)
{
    const ZMTemplateItemPtr item = itemAtRow(row);
    if (!item)
        return;
    // Puts the old name back with m_loading set, since setText emits itemChanged and would start
    // this method again.
    auto restore = [&] {
        m_loading = true;
        if (QTableWidgetItem *cell = m_table->item(row, 0))
            cell->setText(item->name());
        m_loading = false;
    };
    // The table's edit triggers apply to locked rows too, so the typed text is undone here.
    if (item->locked()) {
        restore();
        return;
    }
    // A name the template cannot take goes back, and the user is told why.
    if (const QString why = whyNotAName(text); !why.isEmpty()) {
        restore();
        presentFileError(this, zm_localizedString("The template “%@” couldn’t be renamed.").replace(QLatin1String("%@"), item->name()), why);
        return;
    }
    const QString parent = QFileInfo(item->filePath()).path();
    // For an unchanged name: without this return freePath would find the template's own folder in
    // the way and “Hike” would become “Hike 1”.
    if (parent + QLatin1Char('/') + text == item->filePath())
        return;
    // A name already taken gets a number: “Hike” typed while another “Hike” exists becomes “Hike
    // 1”, which the row shows after the reload.
    const QString target = freePath(parent, text);
    if (std::rename(QFile::encodeName(item->filePath()).constData(), QFile::encodeName(target).constData()) == 0) {
        m_filePathToSelect = target;
    } else {
        // errno is saved at once, since the calls that follow may change it.
        const int failure = errno;
        m_filePathToSelect = item->filePath();
        restore();
        presentFileError(this, zm_localizedString("The template “%@” couldn’t be renamed.").replace(QLatin1String("%@"), item->name()),
                         zm_failureMessage(QStringLiteral("\u201c%1\u201d could not be moved to \u201c%2\u201d")
                                               .arg(QDir::toNativeSeparators(item->filePath()), QDir::toNativeSeparators(target)),
                                           failure));
    }
}

// The two panes differ in the store they show and in the panel path; the behaviour is the base
// class's.
ZMCSVTemplatesPreferencesViewController::ZMCSVTemplatesPreferencesViewController(QWidget *parent)
    : ZMTemplatesPreferencesViewController(ZMCSVTemplateManager::sharedTemplateManager(), QStringLiteral("csv-templates"), parent)
{
}

ZMKMLTemplatesPreferencesViewController::ZMKMLTemplatesPreferencesViewController(QWidget *parent)
    : ZMTemplatesPreferencesViewController(ZMKMLTemplateManager::sharedTemplateManager(), QStringLiteral("kml-templates"), parent)
{
}
