/*
 * Keeps a second, softer selection beside the map model's own: pins drawn as selected with no
 * callout. Every change goes through setSoftSelection, which compares the new list with the stored
 * one, updates the views and then stores the result as a list for order and a set for lookup. Full
 * selections, whether made through selectAnnotation or reported by the model's signal, are added
 * to the soft one. Clicks on the map are passed to the delegate.
 */
#include "map/ZMAppleMapView.h"

ZMAppleMapView::ZMAppleMapView(QWidget *parent, MapModel *model) : MapView(parent, model)
{
    connect(this, &MapView::mapClicked, this, [this](const QPointF &point) {
        // The click arrives in this view's coordinates, while the delegate expects window ones.
        // Without a delegate the click is dropped.
        if (m_appleDelegate)
            m_appleDelegate->handleMapClick(mapTo(window(), point));
    });
    // A pin selected in the full sense, by the user or the program, is softly selected too.
    connect(this->model(), &MapModel::didSelectAnnotation, this, [this](const MapAnnotationPtr &annotation) {
        if (!m_softSelected.contains(annotation.get())) {
            QList<MapAnnotationPtr> with = m_softSelection;
            with.append(annotation);
            setSoftSelection(with);
        }
    });
}

ZMAppleMapView::~ZMAppleMapView() = default;

void ZMAppleMapView::setAppleDelegate(ZMAppleMapViewDelegate *delegate)
{
    m_appleDelegate = delegate;
    setDelegate(delegate);
}

bool ZMAppleMapView::isSoftSelected(const MapAnnotationPtr &annotation) const
{
    return annotation && m_softSelected.contains(annotation.get());
}

void ZMAppleMapView::showSelectedWithoutCallout(MapAnnotationView *view)
{
    // The map shows a callout only for its own selection, so marking the view is enough.
    const bool canShow = view->canShowCallout();
    view->setCanShowCallout(false);
    view->setSelected(true);
    view->setCanShowCallout(canShow);
}

// Replaces the whole soft selection, skipping nulls and repeats. With A and B stored, a request
// for B, C, C gives B, C: A is unmarked, B is left as it is and C is marked.
void ZMAppleMapView::setSoftSelection(const QList<MapAnnotationPtr> &selection)
{
    const QList<MapAnnotationPtr> selected = model()->selectedAnnotations(); // one at the most
    const QList<MapAnnotationPtr> previous = m_softSelection;
    // Looked up in a set: a selection may hold every photo of the project.
    QList<MapAnnotationPtr> next;
    next.reserve(selection.size());
    QSet<const MapAnnotation *> nextSet;
    nextSet.reserve(selection.size());
    for (const MapAnnotationPtr &annotation : selection)
        if (annotation && !nextSet.contains(annotation.get())) {
            nextSet.insert(annotation.get());
            next.append(annotation);
        }
    for (const MapAnnotationPtr &annotation : previous) {
        if (nextSet.contains(annotation.get()))
            continue;
        // Unmarking the view alone would leave the model still holding this pin as its full
        // selection.
        if (selected.contains(annotation))
            model()->deselectAnnotation(annotation);
        if (MapAnnotationView *view = viewForAnnotation(annotation))
            view->setSelected(false);
    }
    for (const MapAnnotationPtr &annotation : std::as_const(next)) {
        MapAnnotationView *view = viewForAnnotation(annotation);
        // A view already selected is skipped, so a pin that is fully selected keeps its state.
        if (view && !view->isSelected())
            showSelectedWithoutCallout(view);
    }
    m_softSelection = next;
    m_softSelected = std::move(nextSet);
}

void ZMAppleMapView::removeAnnotation(const MapAnnotationPtr &annotation)
{
    model()->removeAnnotation(annotation);
    if (annotation) {
        QList<MapAnnotationPtr> without = m_softSelection;
        without.removeAll(annotation);
        setSoftSelection(without);
    }
}

void ZMAppleMapView::selectAnnotation(const MapAnnotationPtr &annotation, bool animated)
{
    MapView::selectAnnotation(annotation, animated);
    if (annotation && !annotation->isCluster()) {
        // The signal handler may have added the pin already; setSoftSelection drops the repeat.
        QList<MapAnnotationPtr> with = m_softSelection;
        with.append(annotation);
        setSoftSelection(with);
    }
}
