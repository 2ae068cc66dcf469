// Table: columns, rows and cells, filtered queries, sorting and printing rows.
#include "DS_Table.h"

#include "transport/NetAssert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace DataStructures {

namespace {

using Cell = Table::Cell;

// The caller owns the copy and must free it with delete[]. A length of 0 still gives a non-null
// pointer, which is how a binary cell of no bytes differs from a cell without data. No terminator
// is added; text callers include theirs in the length.
char* copyBytes(const char* bytes, int length)
{
    char* copy = new char[static_cast<unsigned>(length)];
    if (length > 0)
        std::memcpy(copy, bytes, static_cast<unsigned>(length));
    return copy;
}

// A text cell without text reads as the empty text.
const char* textOf(const Cell* cell)
{
    return cell->data ? cell->data : "";
}

// Byte order, then the shorter first.
int compareBytes(const Cell* a, const Cell* b)
{
    // Only the bytes both cells have are compared, since memcmp must not read past the shorter
    // one. For "ab" and "abc" as binary values the first 2 bytes match, so the lengths 2 and 3
    // decide and the result is -1.
    const int common = std::min(a->value, b->value);
    if (common > 0 && a->data && b->data) {
        const int order = std::memcmp(a->data, b->data, static_cast<unsigned>(common));
        if (order != 0)
            return order;
    }
    return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
}

// The sign of cell minus filter value for a column's type.
int compareCells(const Cell* cell, const Cell* filterValue, Table::ColumnType type)
{
    // Callers may use only the sign: strcmp and memcmp promise no particular magnitude. Both cells
    // must be filled and hold values of the given type, because a cell doesn't record its own.
    switch (type) {
    case Table::NUMERIC:
        // Comparing instead of subtracting avoids overflow when the two numbers lie far apart.
        return cell->value < filterValue->value ? -1 : (cell->value > filterValue->value ? 1 : 0);
    case Table::STRING:
        return std::strcmp(textOf(cell), textOf(filterValue));
    default:
        return compareBytes(cell, filterValue);
    }
}

// Decides one condition for one cell. Emptiness is settled first, so that a comparison only ever
// sees filled cells on both sides.
bool passes(const Cell* cell, bool haveColumn, const Table::RowFilter& filter, Table::ColumnType type)
{
    // The order of the tests matters, as cell is null when the column is missing. An empty cell
    // passes FILTER_IS_EMPTY and nothing else, so FILTER_NOT_EQUAL leaves out rows whose cell is
    // empty.
    if (!haveColumn || cell->isEmpty)
        return filter.operation == FILTER_IS_EMPTY;
    // These two operations are answered before the filter value is looked at, so they work with a
    // null cellValue.
    switch (filter.operation) {
    case FILTER_IS_EMPTY:
        return false;
    case FILTER_NOT_EMPTY:
        return true;
    default:
        break;
    }
    // A missing or empty filter value cannot be compared: the condition fails.
    if (!filter.cellValue || filter.cellValue->isEmpty)
        return false;
    const int order = compareCells(cell, filter.cellValue, type);
    switch (filter.operation) {
    case FILTER_EQUAL:
        return order == 0;
    case FILTER_NOT_EQUAL:
        return order != 0;
    case FILTER_GREATER_THAN:
        return order > 0;
    case FILTER_LESS_THAN:
        return order < 0;
    default:
        return false; // an unknown operation passes nothing
    }
}

// Appends text to out as far as room remains; false once the buffer is full.
bool appendPiece(char* out, int outLength, int& used, const char* text, std::size_t length)
{
    // One byte is kept back for the terminator, so used must not exceed outLength - 1 on entry.
    // With outLength 8 and used 5, a piece of 4 characters has room for 2; used becomes 7 and the
    // result is false.
    const std::size_t room = static_cast<std::size_t>(outLength - 1 - used);
    const std::size_t n = std::min(room, length);
    std::memcpy(out + used, text, n);
    used += static_cast<int>(n);
    out[used] = 0;
    // Text that exactly fills the buffer also returns false, since no later piece could add
    // anything.
    return used < outLength - 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cell

Table::Cell::Cell() : isEmpty(true), value(0), data(nullptr) {}

// The type selects which arguments count: a number ignores bytes, text ignores the length and
// measures itself, and binary uses both. Starting from the empty cell satisfies the precondition
// of Set.
Table::Cell::Cell(int numericValueOrLength, const char* bytes, ColumnType type) : Cell()
{
    if (type == NUMERIC)
        Set(numericValueOrLength);
    else if (type == STRING)
        Set(bytes);
    else
        Set(bytes, numericValueOrLength);
}

// The bytes are duplicated so that each cell can free its own. The value is copied even without
// data, because for a number it is the content.
Table::Cell::Cell(const Cell& other) : isEmpty(other.isEmpty), value(other.value), data(nullptr)
{
    if (other.data)
        data = copyBytes(other.data, other.value);
}

Table::Cell& Table::Cell::operator=(const Cell& other)
{
    // Without this test, assigning a cell to itself would free the bytes it is about to copy.
    if (this == &other)
        return *this;
    delete[] data;
    isEmpty = other.isEmpty;
    value = other.value;
    data = other.data ? copyBytes(other.data, other.value) : nullptr;
    return *this;
}

Table::Cell::~Cell()
{
    delete[] data;
}

void Table::Cell::Set(int number)
{
    // Set overwrites data without freeing it, so a filled cell must go through Clear first or its
    // old bytes leak. The other overloads rely on the same rule.
    NET_ASSERT(isEmpty);
    value = number;
    data = nullptr;
    isEmpty = false;
}

void Table::Cell::Set(const char* text)
{
    NET_ASSERT(isEmpty);
    // Null and "" are stored alike: filled, but with no data and a value of 0. Other text counts
    // its terminator, so "abc" is held as 4 bytes with value 4.
    if (text && text[0]) {
        const int length = static_cast<int>(std::strlen(text)) + 1;
        data = copyBytes(text, length);
        value = length;
    } else {
        data = nullptr;
        value = 0;
    }
    isEmpty = false;
}

void Table::Cell::Set(const char* bytes, int length)
{
    NET_ASSERT(isEmpty);
    // A null pointer or negative length is stored as a filled cell without data. A non-null
    // pointer with length 0 does get a block, and HeldBytesOf counts it in the same way.
    if (bytes && length >= 0) {
        data = copyBytes(bytes, length);
        value = length;
    } else {
        data = nullptr;
        value = 0;
    }
    isEmpty = false;
}

void Table::Cell::Get(int* out) const
{
    NET_ASSERT(isEmpty==false);
    *out = value;
}

// Copies value bytes with no size check, so out must have room for them, and for at least one byte
// when the cell has no data. For text the stored terminator comes along; for binary none is added.
void Table::Cell::Get(char* out) const
{
    NET_ASSERT(isEmpty==false);
    if (data)
        std::memcpy(out, data, static_cast<unsigned>(value));
    else
        out[0] = 0;
}

void Table::Cell::Get(char* out, int* outLength) const
{
    NET_ASSERT(isEmpty==false);
    // With no bytes to copy, out is left untouched, and the caller must go by outLength.
    if (data && value > 0)
        std::memcpy(out, data, static_cast<unsigned>(value));
    if (outLength)
        *outLength = value;
}

void Table::Cell::Clear()
{
    // The old value stays behind and means nothing while isEmpty is true. Dropping the pointer
    // keeps the destructor, or a second Clear, from freeing the block twice.
    delete[] data;
    data = nullptr;
    isEmpty = true;
}

// ---------------------------------------------------------------------------------------------
// Held bytes

namespace {

// What the heap keeps beside each block it hands out.
constexpr std::size_t kBlockOverhead = 16;

// A block of length 0 still costs its overhead, so having data is tested separately from the
// length.
std::size_t contentBytes(bool hasData, int length)
{
    return hasData ? kBlockOverhead + static_cast<std::size_t>(std::max(length, 0)) : 0;
}

} // namespace

// Counts the cell's own allocation as well as its contents, since rows hold cells by pointer. An
// empty cell therefore costs sizeof(Cell) + 16, and the text "abc" adds another 16 + 4.
std::size_t Table::HeldBytesOf(const Cell& cell)
{
    return sizeof(Cell) + kBlockOverhead + contentBytes(cell.data != nullptr, cell.value);
}

// As Set would store the value.
std::size_t Table::HeldBytesOf(ColumnType type, int numericValueOrLength, const char* bytes)
{
    // The tests mirror those in Set. If the two drift apart, a size foretold here no longer
    // matches what the stored cell is counted as.
    std::size_t content = 0;
    if (type == STRING && bytes && bytes[0])
        content = contentBytes(true, static_cast<int>(std::strlen(bytes)) + 1);
    else if (type == BINARY && bytes && numericValueOrLength >= 0)
        content = contentBytes(true, numericValueOrLength);
    return sizeof(Cell) + kBlockOverhead + content;
}

std::size_t Table::HeldBytesOfEmptyRow() const
{
    // The row, its array of cell pointers, and its share of the tree's pages (half full at worst).
    constexpr std::size_t kRowBytes = sizeof(Row) + 2 * kBlockOverhead + sizeof(RowPage) / (kOrder / 2);
    // Two overheads cover the row and its pointer array. A page of order 16 is shared among 8
    // rows, the half-full case. Each column then adds a pointer slot and one empty cell.
    return kRowBytes + columns.Size() * (sizeof(Cell*) + HeldBytesOf(Cell()));
}

// Starts from a row of empty cells and adds only what each cell holds beyond that, which is its
// contents. The row must have one cell per column, as the base figure is taken from the table's
// columns.
std::size_t Table::heldBytesOf(const Row* row) const
{
    std::size_t bytes = HeldBytesOfEmptyRow();
    const std::size_t empty = HeldBytesOf(Cell());
    for (unsigned i = 0; i < row->cells.Size(); ++i)
        bytes += HeldBytesOf(*row->cells[i]) - empty;
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Row

Table::Row::~Row()
{
    for (unsigned i = 0; i < cells.Size(); ++i)
        delete cells[i];
}

// Every change to a single cell passes through here so that heldBytes stays in step. The size is
// taken before and after the change, because the old contents are gone once it has run.
// columnIndex is not checked here.
template <class Change>
void Table::Row::changeCell(unsigned columnIndex, const Change& change)
{
    Cell* cell = cells[columnIndex];
    const std::size_t before = HeldBytesOf(*cell);
    change(cell);
    // A row has no owner until insertRow has accepted it; its cells are then counted all at once.
    if (owner) {
        owner->release(before);
        owner->heldBytes += HeldBytesOf(*cell);
    }
}

void Table::Row::UpdateCell(unsigned columnIndex, int number)
{
    // Clear has to come first, since Set requires an empty cell. For the text and binary forms
    // this also means the argument must not point into this cell's own contents, which are freed
    // before they would be copied.
    changeCell(columnIndex, [&](Cell* cell) {
        cell->Clear();
        cell->Set(number);
    });
}

void Table::Row::UpdateCell(unsigned columnIndex, const char* text)
{
    changeCell(columnIndex, [&](Cell* cell) {
        cell->Clear();
        cell->Set(text);
    });
}

void Table::Row::UpdateCell(unsigned columnIndex, int byteLength, const char* bytes)
{
    changeCell(columnIndex, [&](Cell* cell) {
        cell->Clear();
        cell->Set(bytes, byteLength);
    });
}

void Table::Row::ClearCell(unsigned columnIndex)
{
    changeCell(columnIndex, [](Cell* cell) { cell->Clear(); });
}

// Hands the block over by pointer, which suits large contents. value must be a different cell, and
// the type is not checked against the column. Its data pointer is nulled so that only this cell
// frees the block.
void Table::Row::TakeCell(unsigned columnIndex, Cell& value)
{
    changeCell(columnIndex, [&](Cell* cell) {
        cell->Clear();
        cell->isEmpty = value.isEmpty;
        cell->value = value.value;
        cell->data = value.data;
        value.data = nullptr;
        value.isEmpty = true;
    });
}

// ---------------------------------------------------------------------------------------------
// Columns

Table::~Table()
{
    Clear();
}

int Table::AddColumn(const char* columnName, ColumnType type)
{
    // A name of 31 characters fits with its terminator and 32 is refused, which is what keeps the
    // strcpy below within bounds. Names are not checked for repeats.
    if (!columnName || !columnName[0] || std::strlen(columnName) >= ColumnDescriptor::kNameBytes)
        return -1;
    ColumnDescriptor column{};
    std::strcpy(column.name, columnName);
    column.columnType = type;
    columns.Insert(column);
    // Rows that already exist get an empty cell at the end, keeping one cell per column in every
    // row.
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            leaf->data[i]->cells.Insert(new Cell);
    // Each row grew by the same pointer slot and empty cell, so the count is raised in one step
    // rather than row by row.
    heldBytes += rows.Size() * (sizeof(Cell*) + HeldBytesOf(Cell()));
    return static_cast<int>(columns.Size()) - 1;
}

void Table::RemoveColumn(unsigned columnIndex)
{
    if (columnIndex >= columns.Size())
        return;
    columns.RemoveAtIndex(columnIndex);
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i) {
            Row* row = leaf->data[i];
            // The cell is measured before it is deleted, and deleted before its slot is removed,
            // because the list holds plain pointers and does not free what they point to.
            release(sizeof(Cell*) + HeldBytesOf(*row->cells[columnIndex]));
            delete row->cells[columnIndex];
            row->cells.RemoveAtIndex(columnIndex);
        }
}

int Table::FindColumn(const char* columnName) const
{
    if (!columnName)
        return -1;
    // The match is exact in case, and of several columns with the same name the first is found.
    for (unsigned i = 0; i < columns.Size(); ++i)
        if (std::strcmp(columns[i].name, columnName) == 0)
            return static_cast<int>(i);
    return -1;
}

const char* Table::GetColumnName(unsigned columnIndex) const
{
    return columnIndex < columns.Size() ? columns[columnIndex].name : nullptr;
}

Table::ColumnType Table::GetColumnType(unsigned columnIndex) const
{
    // An index out of range reads as NUMERIC, so callers that must tell the difference check the
    // index first.
    return columnIndex < columns.Size() ? static_cast<ColumnType>(columns[columnIndex].columnType) : NUMERIC;
}

// ---------------------------------------------------------------------------------------------
// Rows

Table::Row* Table::insertRow(std::uint32_t rowId, Row* row)
{
    // Takes over the row in either case: a refused row is deleted here, and the null result is all
    // the caller sees. After success the row belongs to the table, which is why owner and
    // heldBytes are set only then.
    if (!rows.Insert(rowId, row)) {
        delete row;
        return nullptr;
    }
    row->owner = this;
    heldBytes += heldBytesOf(row);
    return row;
}

Table::Row* Table::AddRow(std::uint32_t rowId)
{
    // Looking first avoids building a row of cells only to throw it away when the id is taken.
    if (GetRowById(rowId))
        return nullptr;
    Row* row = new Row;
    for (unsigned i = 0; i < columns.Size(); ++i)
        row->cells.Insert(new Cell);
    return insertRow(rowId, row);
}

Table::Row* Table::AddRow(std::uint32_t rowId, const List<Cell>& initialCellValues)
{
    Row* row = new Row;
    for (unsigned i = 0; i < columns.Size(); ++i) {
        // Missing or empty values become empty cells, and values beyond the last column are
        // ignored. Each value is read as the type of this table's column, because the given cells
        // carry no type.
        if (i < initialCellValues.Size() && !initialCellValues[i].isEmpty) {
            const Cell& source = initialCellValues[i];
            row->cells.Insert(new Cell(source.value, source.data, GetColumnType(i)));
        } else {
            row->cells.Insert(new Cell);
        }
    }
    return insertRow(rowId, row);
}

// Column i of this table receives the source cell at columnIndices[i], read as this table's type
// for column i. The columns must therefore already exist here in the order of the list, as Query
// arranges. With indices {2, 0}, source cell 2 lands in column 0.
Table::Row* Table::AddRowColumns(std::uint32_t rowId, const Row* source, const List<unsigned>& columnIndices)
{
    Row* row = new Row;
    for (unsigned i = 0; i < columnIndices.Size(); ++i) {
        const Cell* cell = source->cells[columnIndices[i]];
        if (cell->isEmpty)
            row->cells.Insert(new Cell);
        else
            row->cells.Insert(new Cell(cell->value, cell->data, GetColumnType(i)));
    }
    return insertRow(rowId, row);
}

void Table::RemoveRow(std::uint32_t rowId)
{
    Row* row = nullptr;
    if (rows.Delete(rowId, row)) {
        // The row is already out of the tree but still intact, so it can be measured; this must
        // happen before the delete.
        release(heldBytesOf(row));
        delete row;
    }
}

void Table::RemoveRows(const Table* other)
{
    if (!other)
        return;
    // Removing rows while walking the same tree would change the leaves under the loop, so a table
    // given itself drops all its rows at once and keeps its columns.
    if (other == this) {
        clearRows();
        return;
    }
    for (const RowPage* leaf = other->rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            RemoveRow(leaf->keys[i]);
}

Table::Row* Table::GetRowById(std::uint32_t rowId) const
{
    Row* row = nullptr;
    return rows.Get(rowId, row) ? row : nullptr;
}

Table::Row* Table::GetRowAt(unsigned position) const
{
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next) {
        // Whole leaves are skipped by their size. With leaves of 10 and 12 rows, position 13
        // passes the first, becomes 3, and picks the fourth row of the second. The cost grows with
        // the number of leaves, so a full walk is better done over the leaves.
        if (position < static_cast<unsigned>(leaf->size))
            return leaf->data[position];
        position -= static_cast<unsigned>(leaf->size);
    }
    return nullptr;
}

// Shared by the three public overloads, which check the column first; this adds the lookup of the
// row and returns false if the id is unknown.
template <class Value>
bool Table::updateCell(std::uint32_t rowId, const Value& apply)
{
    Row* row = GetRowById(rowId);
    if (!row)
        return false;
    apply(row);
    return true;
}

bool Table::UpdateCell(std::uint32_t rowId, unsigned columnIndex, int number)
{
    if (columnIndex >= columns.Size())
        return false;
    // The overload chosen by the argument types must agree with the column, since the cell stores
    // no type that could reveal a mismatch later.
    NET_ASSERT(columns[columnIndex].columnType==NUMERIC);
    return updateCell(rowId, [&](Row* row) { row->UpdateCell(columnIndex, number); });
}

bool Table::UpdateCell(std::uint32_t rowId, unsigned columnIndex, const char* text)
{
    if (columnIndex >= columns.Size())
        return false;
    NET_ASSERT(columns[columnIndex].columnType==STRING);
    return updateCell(rowId, [&](Row* row) { row->UpdateCell(columnIndex, text); });
}

bool Table::UpdateCell(std::uint32_t rowId, unsigned columnIndex, int byteLength, const char* bytes)
{
    if (columnIndex >= columns.Size())
        return false;
    NET_ASSERT(columns[columnIndex].columnType==BINARY);
    return updateCell(rowId, [&](Row* row) { row->UpdateCell(columnIndex, byteLength, bytes); });
}

// ---------------------------------------------------------------------------------------------
// Query, sort, print

Table::Selection Table::Select(const unsigned* columnSubset, unsigned numColumnSubset, const RowFilter* filters,
                              unsigned numFilters, const std::uint32_t* rowIds, unsigned numRowIds) const
{
    // Holds pointers to this table's rows rather than copies, so the result is usable only until
    // those rows are removed.
    Selection selection;
    // A null or empty subset means every column. Indices out of range are dropped, and if none
    // remain the result has no rows either.
    if (columnSubset && numColumnSubset > 0) {
        for (unsigned i = 0; i < numColumnSubset; ++i)
            if (columnSubset[i] < columns.Size())
                selection.columns.push_back(columnSubset[i]);
    } else {
        for (unsigned i = 0; i < columns.Size(); ++i)
            selection.columns.push_back(i);
    }
    if (selection.columns.empty())
        return selection;

    if (!filters)
        numFilters = 0;
    auto keep = [&](const Row* row) {
        // The conditions are joined by and: the first that fails rejects the row, and with no
        // filters every row is kept.
        for (unsigned f = 0; f < numFilters; ++f) {
            const bool haveColumn = filters[f].columnIndex < columns.Size();
            const Cell* cell = haveColumn ? row->cells[filters[f].columnIndex] : nullptr;
            const ColumnType type = haveColumn ? GetColumnType(filters[f].columnIndex) : NUMERIC;
            if (!passes(cell, haveColumn, filters[f], type))
                return false;
        }
        return true;
    };

    if (rowIds && numRowIds > 0) {
        // Listed ids come out once each and in id order, as the result table would hold them.
        std::vector<std::uint32_t> listed(rowIds, rowIds + numRowIds);
        // Sorting brings repeats together so that unique can drop them: {7, 3, 7} becomes 3, 7.
        // Ids without a row are skipped in the loop below.
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        for (std::uint32_t id : listed) {
            const Row* row = GetRowById(id);
            if (row && keep(row)) {
                selection.rowIds.push_back(id);
                selection.rows.push_back(row);
            }
        }
        return selection;
    }
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            if (keep(leaf->data[i])) {
                selection.rowIds.push_back(leaf->keys[i]);
                selection.rows.push_back(leaf->data[i]);
            }
    return selection;
}

void Table::Query(const unsigned* columnSubset, unsigned numColumnSubset, const RowFilter* filters,
                  unsigned numFilters, const std::uint32_t* rowIds, unsigned numRowIds, Table* result) const
{
    result->Clear();
    if (result == this)
        return;
    // The selection fixes the column order once; the loops below create the columns and fill the
    // rows from that same order, which keeps each value under its own type.
    const Selection selection = Select(columnSubset, numColumnSubset, filters, numFilters, rowIds, numRowIds);
    List<unsigned> chosen;
    for (unsigned column : selection.columns) {
        chosen.Insert(column);
        result->AddColumn(columns[column].name, static_cast<ColumnType>(columns[column].columnType));
    }
    for (std::size_t i = 0; i < selection.rows.size(); ++i)
        result->AddRowColumns(selection.rowIds[i], selection.rows[i], chosen);
}

// out must have room for GetRowCount() pointers. They are first written in id order, and the
// stable sort then keeps that order among ties.
void Table::Sort(const SortRule* rules, unsigned numRules, Row** out) const
{
    // Rules on missing or binary columns take no part.
    std::vector<SortRule> active;
    for (unsigned i = 0; rules && i < numRules; ++i)
        if (rules[i].columnIndex < columns.Size() && GetColumnType(rules[i].columnIndex) != BINARY)
            active.push_back(rules[i]);

    unsigned count = 0;
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            out[count++] = leaf->data[i];
    if (active.empty())
        return;

    // Empty cells go last whatever the direction; rows equal under every rule keep id order.
    auto before = [&](const Row* a, const Row* b) {
        for (const SortRule& rule : active) {
            const Cell* x = a->cells[rule.columnIndex];
            const Cell* y = b->cells[rule.columnIndex];
            // Exactly one of the two is empty here, so a goes first if it is the filled one. This
            // is decided before the direction is looked at.
            if (x->isEmpty != y->isEmpty)
                return !x->isEmpty;
            // Both are empty and tie under this rule, so the next rule decides.
            if (x->isEmpty)
                continue;
            const int order = compareCells(x, y, GetColumnType(rule.columnIndex));
            if (order != 0)
                return rule.direction == SORT_ASCENDING ? order < 0 : order > 0;
        }
        // A full tie must answer false both ways round, as stable_sort needs a strict ordering.
        return false;
    };
    std::stable_sort(out, out + count, before);
}

void Table::PrintRow(char* out, int outLength, char delimiter, bool printDelimiterForBinary, const Row* row) const
{
    if (outLength <= 0)
        return;
    out[0] = 0;
    if (outLength == 1)
        return;
    int used = 0;
    // The loop below indexes cells by column, so a row of another width, such as one from a
    // different table, gets a message instead.
    if (row->cells.Size() != columns.Size()) {
        static const char kMismatch[] = "Cell width does not match column width.\n";
        appendPiece(out, outLength, used, kMismatch, sizeof kMismatch - 1);
        return;
    }
    constexpr std::size_t kMaxTextPiece = 510;
    const char delimiterText[1] = {delimiter};
    for (unsigned i = 0; i < columns.Size(); ++i) {
        const bool last = i + 1 == columns.Size();
        const Cell* cell = row->cells[i];
        // The longest int, -2147483648, takes 11 characters and a terminator, so the number is
        // never cut.
        char number[16];
        const char* text = "";
        std::size_t length = 0;
        bool delimit = !last;
        switch (GetColumnType(i)) {
        case NUMERIC:
            if (!cell->isEmpty) {
                length = static_cast<std::size_t>(std::snprintf(number, sizeof number, "%i", cell->value));
                text = number;
            }
            break;
        case STRING:
            if (!cell->isEmpty && cell->data) {
                text = cell->data;
                // One text cell contributes at most 510 characters, whatever room is left in the
                // buffer.
                length = std::min(std::strlen(text), kMaxTextPiece);
            }
            break;
        default:
            // Binary contents are never printed; the flag decides whether their place is marked.
            // For a number 5, a binary cell and the text x with a comma, the line is "5,,x" with
            // the flag and "5,x" without it.
            delimit = !last && printDelimiterForBinary;
            break;
        }
        // The text may be empty, and the call then only reports whether the buffer is full.
        // Stopping at that point leaves a terminated line, since appendPiece ends each piece with
        // a NUL.
        if (!appendPiece(out, outLength, used, text, length))
            return;
        if (delimit && !appendPiece(out, outLength, used, delimiterText, 1))
            return;
    }
}

void Table::clearRows()
{
    // The tree holds plain pointers, so the rows are deleted while the leaves can still be walked,
    // and the tree is emptied afterwards.
    for (const RowPage* leaf = rows.GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            delete leaf->data[i];
    rows.Clear();
    // Set outright rather than released row by row, since the count covers rows only and none are
    // left.
    heldBytes = 0;
}

void Table::Clear()
{
    clearRows();
    columns.Clear();
}

} // namespace DataStructures
