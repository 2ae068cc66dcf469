// Table, a small in-memory table of typed columns and rows keyed by id.
#pragma once
#include "transport/DS_BPlusTree.h"
#include "transport/DS_List.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DataStructures {

enum FilterOperation : std::int32_t {
    FILTER_EQUAL = 0,
    FILTER_NOT_EQUAL = 1,
    FILTER_GREATER_THAN = 2,
    FILTER_LESS_THAN = 3,
    FILTER_IS_EMPTY = 4,
    FILTER_NOT_EMPTY = 5,
};

enum SortDirection : std::int32_t {
    SORT_ASCENDING = 0,
    SORT_DESCENDING = 1, // any value other than SORT_ASCENDING sorts descending
};

class Table;

// A column: its name (31 characters at most) and the type of its cells.
struct ColumnDescriptor {
    static constexpr unsigned kNameBytes = 32;
    char name[kNameBytes];
    std::int32_t columnType;
};

// A small in-memory table: typed, named columns and rows keyed by a 32-bit id, held in a B+ tree
// whose leaves are walked in ascending id order.
class Table {
public:
    enum ColumnType : std::int32_t {
        NUMERIC = 0,
        STRING = 1,
        BINARY = 2,
    };

    // One value. The column knows its type; value is the number, the byte count of a binary
    // cell, or the text length plus its terminator (0 for a text cell without text).
    struct Cell {
        Cell();
        Cell(int numericValueOrLength, const char* bytes, ColumnType type);
        Cell(const Cell& other);
        Cell& operator=(const Cell& other);
        ~Cell();

        void Set(int number);
        void Set(const char* text);
        void Set(const char* bytes, int length);
        void Get(int* out) const;
        void Get(char* out) const;
        void Get(char* out, int* outLength) const;
        void Clear();

        bool isEmpty;
        std::int32_t value;
        char* data;
    };

    // One cell per column, in column order; the row owns them. Cells change through the row (or
    // the table), so that the table's count of held bytes follows them.
    struct Row {
        Row() = default;
        Row(const Row&) = delete;
        Row& operator=(const Row&) = delete;
        ~Row();

        void UpdateCell(unsigned columnIndex, int number);
        void UpdateCell(unsigned columnIndex, const char* text);
        void UpdateCell(unsigned columnIndex, int byteLength, const char* bytes);
        void ClearCell(unsigned columnIndex);
        // Moves value's contents into the cell without copying them; value is left empty.
        void TakeCell(unsigned columnIndex, Cell& value);

        List<Cell*> cells;

    private:
        friend class Table;
        template <class Change>
        void changeCell(unsigned columnIndex, const Change& change);

        Table* owner = nullptr;
    };

    static constexpr int kOrder = 16;
    using RowTree = BPlusTree<std::uint32_t, Row*, kOrder>;
    using RowPage = Page<std::uint32_t, Row*, kOrder>;

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();

    // −1 for an empty name or one longer than a column name holds; else the new column's index.
    int AddColumn(const char* columnName, ColumnType type);
    void RemoveColumn(unsigned columnIndex);
    int FindColumn(const char* columnName) const;
    const char* GetColumnName(unsigned columnIndex) const;
    ColumnType GetColumnType(unsigned columnIndex) const;
    unsigned GetColumnCount() const { return columns.Size(); }
    const List<ColumnDescriptor>& GetColumns() const { return columns; }

    // What the rows hold, their cells and cell contents included, with each allocation's overhead
    // as the heap keeps it.
    std::size_t GetHeldBytes() const { return heldBytes; }
    // What one cell holds as it is, and what it would hold given this value.
    static std::size_t HeldBytesOf(const Cell& cell);
    static std::size_t HeldBytesOf(ColumnType type, int numericValueOrLength, const char* bytes);
    // What a row of empty cells holds, as this table would make it.
    std::size_t HeldBytesOfEmptyRow() const;

    unsigned GetRowCount() const { return rows.Size(); }
    const RowTree& GetRows() const { return rows; }
    Row* AddRow(std::uint32_t rowId);
    Row* AddRow(std::uint32_t rowId, const List<Cell>& initialCellValues);
    Row* AddRowColumns(std::uint32_t rowId, const Row* source, const List<unsigned>& columnIndices);
    void RemoveRow(std::uint32_t rowId);
    void RemoveRows(const Table* other);
    Row* GetRowById(std::uint32_t rowId) const;
    Row* GetRowAt(unsigned position) const;

    bool UpdateCell(std::uint32_t rowId, unsigned columnIndex, int number);
    bool UpdateCell(std::uint32_t rowId, unsigned columnIndex, const char* text);
    bool UpdateCell(std::uint32_t rowId, unsigned columnIndex, int byteLength, const char* bytes);

    struct RowFilter;
    struct SortRule;
    struct Selection;
    // What Query would copy, found without copying: the chosen columns and the rows that pass.
    Selection Select(const unsigned* columnSubset, unsigned numColumnSubset, const RowFilter* filters,
                     unsigned numFilters, const std::uint32_t* rowIds, unsigned numRowIds) const;
    // Copies the rows that pass every filter, projected onto the chosen columns, into result.
    void Query(const unsigned* columnSubset, unsigned numColumnSubset, const RowFilter* filters, unsigned numFilters,
               const std::uint32_t* rowIds, unsigned numRowIds, Table* result) const;
    // Writes all GetRowCount() row pointers to out in the order of the rules.
    void Sort(const SortRule* rules, unsigned numRules, Row** out) const;
    // One line of text for the row, cut to fit outLength bytes with its terminator.
    void PrintRow(char* out, int outLength, char delimiter, bool printDelimiterForBinary, const Row* row) const;

    void Clear();

private:
    Row* insertRow(std::uint32_t rowId, Row* row);
    template <class Value>
    bool updateCell(std::uint32_t rowId, const Value& apply);
    void clearRows();

    std::size_t heldBytesOf(const Row* row) const;
    void release(std::size_t bytes) { heldBytes = bytes < heldBytes ? heldBytes - bytes : 0; }

    RowTree rows;
    List<ColumnDescriptor> columns;
    std::size_t heldBytes = 0;
};

// One condition of a query; the caller owns cellValue.
struct Table::RowFilter {
    unsigned columnIndex;
    const Table::Cell* cellValue;
    FilterOperation operation;
};

// Columns of the source table in the order a query returns them (repeats kept), and the rows
// that pass with their ids, in ascending id order as the result table holds them.
struct Table::Selection {
    std::vector<unsigned> columns;
    std::vector<std::uint32_t> rowIds;
    std::vector<const Row*> rows;
};

struct Table::SortRule {
    unsigned columnIndex;
    std::int32_t direction;
};

using RowFilter = Table::RowFilter;
using SortRule = Table::SortRule;

} // namespace DataStructures
