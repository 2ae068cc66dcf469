/*
 * Lets a test check a table against its own rows or against a second table. Both walks follow the
 * linked leaf pages from the list head, so they see rows in key order. The comparison depends on
 * contents alone, not on how the rows are spread over pages.
 */
#pragma once
// Compares two tables column by column and cell by cell.
#include "transport/database/DS_Table.h"

#include <cstddef>
#include <cstring>
#include <string>

// The table's held bytes counted afresh from its rows, to hold its running count against.
inline std::size_t recountedHeldBytes(const DataStructures::Table& table)
{
    using Table = DataStructures::Table;
    const std::size_t empty = Table::HeldBytesOf(Table::Cell());
    std::size_t bytes = 0;
    for (const Table::RowPage* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i) {
            bytes += table.HeldBytesOfEmptyRow();
            // A cell adds only what it holds beyond an empty one, because the row's base figure is
            // added separately. If an empty cell counted 16 and a filled one 40, the filled one
            // would add 24.
            for (unsigned c = 0; c < leaf->data[i]->cells.Size(); ++c)
                bytes += Table::HeldBytesOf(*leaf->data[i]->cells[c]) - empty;
        }
    return bytes;
}

inline bool sameCell(const DataStructures::Table::Cell* a, const DataStructures::Table::Cell* b,
                     DataStructures::Table::ColumnType type)
{
    if (a->isEmpty != b->isEmpty)
        return false;
    // Two empty cells match whatever is left in their other fields.
    if (a->isEmpty)
        return true;
    if (type == DataStructures::Table::NUMERIC)
        return a->value == b->value;
    // A null string equals a zero-length one here.
    if (type == DataStructures::Table::STRING)
        return std::strcmp(a->data ? a->data : "", b->data ? b->data : "") == 0;
    // For the remaining types value is the byte length; it is compared first so that memcmp reads
    // the same length from both, and a length of 0 never touches data.
    return a->value == b->value && (a->value == 0 || std::memcmp(a->data, b->data, static_cast<unsigned>(a->value)) == 0);
}

// Empty when the tables hold the same columns and rows, else what differs first.
inline std::string tableDifference(const DataStructures::Table& a, const DataStructures::Table& b)
{
    if (a.GetColumnCount() != b.GetColumnCount())
        return "column count";
    for (unsigned c = 0; c < a.GetColumnCount(); ++c)
        if (std::strcmp(a.GetColumnName(c), b.GetColumnName(c)) != 0 || a.GetColumnType(c) != b.GetColumnType(c))
            return "column " + std::to_string(c);
    if (a.GetRowCount() != b.GetRowCount())
        return "row count";
    const auto* leafA = a.GetRows().GetListHead();
    const auto* leafB = b.GetRows().GetListHead();
    int i = 0, j = 0;
    for (unsigned n = 0; n < a.GetRowCount(); ++n) {
        // Each table steps to its next page on its own. With pages of 3 and 2 rows against 2 and
        // 3, row 2 is still on the first page of one and already on the second of the other. The
        // equal row counts checked above keep both walks in step to the end.
        while (i == leafA->size) {
            leafA = leafA->next;
            i = 0;
        }
        while (j == leafB->size) {
            leafB = leafB->next;
            j = 0;
        }
        if (leafA->keys[i] != leafB->keys[j])
            return "row id at " + std::to_string(n);
        for (unsigned c = 0; c < a.GetColumnCount(); ++c)
            if (!sameCell(leafA->data[i]->cells[c], leafB->data[j]->cells[c], a.GetColumnType(c)))
                return "row " + std::to_string(leafA->keys[i]) + " column " + std::to_string(c);
        ++i;
        ++j;
    }
    return {};
}
