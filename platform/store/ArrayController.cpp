#include "platform/store/ArrayController.h"

#include "platform/store/ManagedObjectContext.h"

ArrayController::ArrayController(const QString &entityName, QObject *parent) : QObject(parent), m_entityName(entityName) {}
ArrayController::~ArrayController() = default;
ManagedObjectContext *ArrayController::managedObjectContext() const { return m_context; }
void ArrayController::setManagedObjectContext(ManagedObjectContext *context) { m_context = context; }
void ArrayController::setFetchPredicate(const Predicate &predicate) { m_fetchPredicate = predicate; }
bool ArrayController::fetch(Error *) { return true; }
void ArrayController::setSortDescriptors(const SortDescriptors &sortDescriptors) { m_sortDescriptors = sortDescriptors; }
void ArrayController::setAutomaticallyRearrangesObjects(bool flag) { m_automaticallyRearrangesObjects = flag; }
void ArrayController::rearrangeObjects() {}
ManagedObject *ArrayController::objectAt(qsizetype index) const { return m_arranged.value(index); }
qsizetype ArrayController::indexOf(const ManagedObject *object) const { return m_arranged.indexOf(object); }
ManagedObjectList ArrayController::selectedObjects() const { return m_selection; }
QList<qsizetype> ArrayController::selectionIndexes() const { return {}; }
void ArrayController::setSelectedObjects(const ManagedObjectList &objects) { m_selection = objects; }
void ArrayController::setSelectionIndexes(const QList<qsizetype> &) {}
void ArrayController::selectAll() {}
void ArrayController::clearSelection() {}
ManagedObject *ArrayController::insertNewObject() { return nullptr; }
void ArrayController::removeObjects(const ManagedObjectList &) {}
void ArrayController::contextObjectsDidChange() {}
void ArrayController::contextObjectValueChanged(ManagedObject *, const QString &) {}
void ArrayController::setArranged(const ManagedObjectList &arranged) { m_arranged = arranged; }

ArrayControllerModel::ArrayControllerModel(ArrayController *controller, QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller), m_columns(std::move(columns)) {}
int ArrayControllerModel::rowCount(const QModelIndex &) const { return m_controller ? int(m_controller->count()) : 0; }
int ArrayControllerModel::columnCount(const QModelIndex &) const { return int(m_columns.size()); }
QVariant ArrayControllerModel::data(const QModelIndex &, int) const { return {}; }
QVariant ArrayControllerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns.at(section).title;
    return {};
}
void ArrayControllerModel::sort(int, Qt::SortOrder) {}
void ArrayControllerModel::bindSelectionModel(QItemSelectionModel *selectionModel) { m_selectionModel = selectionModel; }
Qt::ItemFlags ArrayControllerModel::flags(const QModelIndex &index) const { return QAbstractTableModel::flags(index); }
bool ArrayControllerModel::setData(const QModelIndex &, const QVariant &, int) { return false; }
