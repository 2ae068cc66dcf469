#pragma once
#include <QList>

#include <algorithm>

// The placement lists' header sort: rows in ascending key order, equal keys keeping their
// relative order; descending is the exact reverse of that. Keys compare with operator<, which
// for strings is the ordinal, case-sensitive order of their 16-bit codes.
template <typename Row, typename Key>
void sortRowsByKey(QList<Row>& rows, Key key, Qt::SortOrder order)
{
    std::stable_sort(rows.begin(), rows.end(), [&key](const Row& a, const Row& b) { return key(a) < key(b); });
    if (order == Qt::DescendingOrder)
        std::reverse(rows.begin(), rows.end());
}
