#pragma once
#include <Qt>

class QTreeView;

namespace placementlists {

// The order a click on header section `clicked` sorts in, given where the sort mark stands:
// descending for a new section or one sorted ascending, ascending for one sorted descending.
Qt::SortOrder nextSortOrder(int markSection, Qt::SortOrder markOrder, int clicked);

// The set-up both placement lists share: whole rows, extended selection, the sort mark on
// the hidden column 0, and header clicks that sort the model by nextSortOrder.
void setUp(QTreeView* view);

} // namespace placementlists
