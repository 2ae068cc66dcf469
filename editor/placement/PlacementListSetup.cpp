/*
 * Configures a view's selection and header, then connects two handlers: the press handler records
 * the sort mark, and the click handler derives the new order from it, moves the mark and sorts the
 * model.
 */
#include "PlacementListSetup.h"

#include <QHeaderView>
#include <QTreeView>

#include <memory>

namespace placementlists {

Qt::SortOrder nextSortOrder(int markSection, Qt::SortOrder markOrder, int clicked)
{
    // From the initial mark on section 0, a click on 1 gives descending, a second click ascending,
    // a third descending again.
    if (markSection == clicked && markOrder == Qt::DescendingOrder)
        return Qt::AscendingOrder;
    return Qt::DescendingOrder;
}

void setUp(QTreeView* view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    QHeaderView* header = view->header();
    header->setSortIndicator(0, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    // The header moves its mark itself on release; the mark as it stood at the press decides.
    auto before = std::make_shared<std::pair<int, Qt::SortOrder>>(0, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionPressed, view, [header, before](int) {
        *before = {header->sortIndicatorSection(), header->sortIndicatorOrder()};
    });
    QObject::connect(header, &QHeaderView::sectionClicked, view, [view, header, before](int section) {
        const Qt::SortOrder order = nextSortOrder(before->first, before->second, section);
        header->setSortIndicator(section, order);
        *before = {section, order};
        // The model is looked up at each click, so it can be set after setUp; without one only the
        // mark moves.
        if (view->model())
            view->model()->sort(section, order);
    });
}

} // namespace placementlists
