#include "TableMatch.h"
#include "transport/database/DS_Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using DataStructures::Table;

namespace {

// A cell of the reference model: nothing, a number, or bytes (text cells keep their terminator).
struct RefCell {
    bool empty = true;
    int number = 0;
    std::optional<std::string> bytes;
    bool operator==(const RefCell&) const = default;
};

struct RefColumn {
    std::string name;
    Table::ColumnType type;
};

RefCell fromCell(const Table::Cell* cell, Table::ColumnType type)
{
    RefCell ref;
    ref.empty = cell->isEmpty;
    if (ref.empty)
        return ref;
    if (type == Table::NUMERIC)
        ref.number = cell->value;
    else if (cell->data)
        ref.bytes = std::string(cell->data, static_cast<std::size_t>(cell->value));
    return ref;
}

struct Model {
    std::vector<RefColumn> columns;
    std::map<std::uint32_t, std::vector<RefCell>> rows;
};

void expectSame(const Table& table, const Model& model)
{
    ASSERT_EQ(table.GetColumnCount(), model.columns.size());
    for (unsigned c = 0; c < model.columns.size(); ++c) {
        EXPECT_STREQ(table.GetColumnName(c), model.columns[c].name.c_str());
        EXPECT_EQ(table.GetColumnType(c), model.columns[c].type);
    }
    ASSERT_EQ(table.GetRowCount(), model.rows.size());
    unsigned position = 0;
    for (const auto& [id, cells] : model.rows) {
        const Table::Row* row = table.GetRowById(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(table.GetRowAt(position++), row);
        ASSERT_EQ(row->cells.Size(), cells.size());
        for (unsigned c = 0; c < cells.size(); ++c)
            EXPECT_EQ(fromCell(row->cells[c], model.columns[c].type), cells[c]) << "row " << id << " column " << c;
    }
    EXPECT_EQ(table.GetRowAt(position), nullptr);
    // The running count of held bytes follows every change.
    EXPECT_EQ(table.GetHeldBytes(), recountedHeldBytes(table));
}

TEST(Table, RandomOperationsMatchAPlainModel)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        Table table;
        Model model;
        auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
        for (int step = 0; step < 3000; ++step) {
            const unsigned op = pick(10);
            const std::uint32_t id = pick(300);
            if (op == 0 && model.columns.size() < 6) {
                const std::string name = "c" + std::to_string(pick(5));
                const auto type = static_cast<Table::ColumnType>(pick(3));
                EXPECT_EQ(table.AddColumn(name.c_str(), type), static_cast<int>(model.columns.size()));
                model.columns.push_back({name, type});
                for (auto& [rowId, cells] : model.rows)
                    cells.emplace_back();
            } else if (op == 1 && pick(4) == 0) {
                const unsigned c = pick(8);
                table.RemoveColumn(c);
                if (c < model.columns.size()) {
                    model.columns.erase(model.columns.begin() + c);
                    for (auto& [rowId, cells] : model.rows)
                        cells.erase(cells.begin() + c);
                }
            } else if (op <= 4) {
                const bool present = model.rows.count(id) != 0;
                EXPECT_EQ(table.AddRow(id) != nullptr, !present);
                if (!present)
                    model.rows[id] = std::vector<RefCell>(model.columns.size());
            } else if (op <= 6) {
                table.RemoveRow(id);
                model.rows.erase(id);
            } else if (!model.columns.empty()) {
                const unsigned c = pick(static_cast<unsigned>(model.columns.size()));
                const bool present = model.rows.count(id) != 0;
                RefCell value;
                value.empty = false;
                bool updated = false;
                switch (model.columns[c].type) {
                case Table::NUMERIC:
                    value.number = static_cast<int>(random());
                    updated = table.UpdateCell(id, c, value.number);
                    break;
                case Table::STRING: {
                    const std::string text(pick(4), static_cast<char>('a' + pick(26)));
                    if (!text.empty())
                        value.bytes = std::string(text.c_str(), text.size() + 1);
                    updated = table.UpdateCell(id, c, text.c_str());
                    break;
                }
                default: {
                    std::string bytes(pick(5), '\0');
                    for (char& b : bytes)
                        b = static_cast<char>(random());
                    value.bytes = bytes;
                    updated = table.UpdateCell(id, c, static_cast<int>(bytes.size()), bytes.data());
                    break;
                }
                }
                EXPECT_EQ(updated, present);
                if (present)
                    model.rows[id][c] = value;
            }
            if (step % 250 == 0)
                expectSame(table, model);
        }
        expectSame(table, model);

        // A query without subset, filters or ids copies everything under the same ids.
        Table copy;
        table.Query(nullptr, 0, nullptr, 0, nullptr, 0, &copy);
        if (model.columns.empty())
            expectSame(copy, Model{});
        else
            expectSame(copy, model);
    }
}

TEST(TableCell, TextWithoutCharactersIsANonEmptyCellWithoutData)
{
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        Table::Cell cell;
        cell.Set(text);
        EXPECT_FALSE(cell.isEmpty);
        EXPECT_EQ(cell.value, 0);
        EXPECT_EQ(cell.data, nullptr);
        char out[8] = "xxxxxxx";
        cell.Get(out);
        EXPECT_STREQ(out, "");
    }
    Table::Cell text;
    text.Set("abc");
    EXPECT_EQ(text.value, 4);
    Table::Cell copy(text);
    EXPECT_NE(copy.data, text.data);
    EXPECT_STREQ(copy.data, "abc");
    Table::Cell assigned;
    assigned.Set(5);
    assigned = text;
    EXPECT_STREQ(assigned.data, "abc");
    assigned.Clear();
    EXPECT_TRUE(assigned.isEmpty);
    EXPECT_EQ(assigned.data, nullptr);
}

TEST(TableCell, BinaryOfLengthZeroIsNotEmpty)
{
    Table::Cell cell(0, "", Table::BINARY);
    EXPECT_FALSE(cell.isEmpty);
    int length = -1;
    char out[1];
    cell.Get(out, &length);
    EXPECT_EQ(length, 0);
}

TEST(TableCellDeathTest, SetOnAFullCellAndGetOnAnEmptyOneArePreconditions)
{
    EXPECT_DEATH(
        {
            Table::Cell cell;
            cell.Set(1);
            cell.Set(2);
        },
        "isEmpty");
    EXPECT_DEATH(
        {
            Table::Cell cell;
            int out;
            cell.Get(&out);
        },
        "isEmpty==false");
    EXPECT_DEATH(
        {
            Table table;
            table.AddColumn("n", Table::NUMERIC);
            table.AddRow(1);
            table.UpdateCell(1, 0, "text");
        },
        "columnType==STRING");
}

TEST(Table, ColumnsAndRowsKeepTheirShape)
{
    Table table;
    EXPECT_EQ(table.AddColumn("", Table::NUMERIC), -1);
    EXPECT_EQ(table.AddColumn(nullptr, Table::NUMERIC), -1);
    EXPECT_EQ(table.AddColumn(std::string(32, 'x').c_str(), Table::NUMERIC), -1);
    EXPECT_EQ(table.AddColumn(std::string(31, 'x').c_str(), Table::NUMERIC), 0);
    for (std::uint32_t id : {1u, 2u, 3u})
        table.AddRow(id);
    EXPECT_EQ(table.AddColumn("dup", Table::STRING), 1);
    EXPECT_EQ(table.AddColumn("dup", Table::BINARY), 2);
    EXPECT_EQ(table.FindColumn("dup"), 1);
    EXPECT_EQ(table.FindColumn("DUP"), -1);
    EXPECT_EQ(table.GetColumnName(3), nullptr);
    EXPECT_EQ(table.GetColumnType(3), Table::NUMERIC);
    for (std::uint32_t id : {1u, 2u, 3u}) {
        ASSERT_EQ(table.GetRowById(id)->cells.Size(), 3u);
        EXPECT_TRUE(table.GetRowById(id)->cells[2]->isEmpty);
    }

    ASSERT_TRUE(table.UpdateCell(2, 0, 7));
    EXPECT_EQ(table.AddRow(2), nullptr);
    EXPECT_EQ(table.GetRowById(2)->cells[0]->value, 7);
    EXPECT_FALSE(table.UpdateCell(2, 3, 1));
    EXPECT_FALSE(table.UpdateCell(9, 0, 1));

    DataStructures::List<Table::Cell> initial;
    initial.Insert(Table::Cell(12, nullptr, Table::NUMERIC));
    initial.Insert(Table::Cell());
    initial.Insert(Table::Cell(2, "zz", Table::BINARY));
    Table::Row* row = table.AddRow(10, initial);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cells[0]->value, 12);
    EXPECT_TRUE(row->cells[1]->isEmpty);
    EXPECT_EQ(row->cells[2]->value, 2);
    EXPECT_EQ(table.AddRow(10, initial), nullptr);

    Table other;
    other.AddRow(1);
    other.AddRow(10);
    other.AddRow(77);
    table.RemoveRows(&other);
    EXPECT_EQ(table.GetRowCount(), 2u);
    EXPECT_EQ(other.GetRowCount(), 3u);
    table.RemoveColumn(0);
    EXPECT_EQ(table.GetRowById(2)->cells.Size(), 2u);
    table.Clear();
    EXPECT_EQ(table.GetColumnCount(), 0u);
    EXPECT_EQ(table.GetRowCount(), 0u);
}

TEST(Table, RowsAcrossManyLeavesComeInAscendingIdOrder)
{
    Table table;
    table.AddColumn("n", Table::NUMERIC);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 500; ++i)
        ids.push_back(i * 7919u % 100003u);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(4));
    for (std::uint32_t id : ids)
        ASSERT_NE(table.AddRow(id), nullptr);
    for (std::size_t i = 0; i < ids.size(); i += 3)
        table.RemoveRow(ids[i]);
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i % 3 != 0)
            kept.push_back(ids[i]);
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(table.GetRowCount(), kept.size());
    for (unsigned n = 0; n < kept.size(); ++n)
        EXPECT_EQ(table.GetRowAt(n), table.GetRowById(kept[n]));
    int leaves = 0;
    for (auto* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
        ++leaves;
    EXPECT_GT(leaves, 10);
}

// A table of four columns: number, text, bytes and a second number, with rows 1..6.
class TableQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.AddColumn("n", Table::NUMERIC);
        table.AddColumn("s", Table::STRING);
        table.AddColumn("b", Table::BINARY);
        table.AddColumn("m", Table::NUMERIC);
        addRow(1, 5, "pear", "ab");
        addRow(2, -3, "apple", "abc");
        addRow(3, 5, nullptr, "b");
        addRow(4, {}, "fig", nullptr);
        addRow(5, 40, "", "ab");
        addRow(6, 0, "kiwi", "");
    }
    void addRow(std::uint32_t id, std::optional<int> n, const char* s, const char* b)
    {
        table.AddRow(id);
        if (n)
            table.UpdateCell(id, 0, *n);
        if (s)
            table.UpdateCell(id, 1, s);
        if (b)
            table.UpdateCell(id, 2, static_cast<int>(std::strlen(b)), b);
        table.UpdateCell(id, 3, static_cast<int>(10 - id));
    }
    std::vector<std::uint32_t> ids(const Table& result)
    {
        std::vector<std::uint32_t> out;
        for (auto* leaf = result.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                out.push_back(leaf->keys[i]);
        return out;
    }
    Table table;
};

TEST_F(TableQuery, FiltersByTypeAndOperation)
{
    Table::Cell five(5, nullptr, Table::NUMERIC);
    Table::Cell fig(0, "fig", Table::STRING);
    Table::Cell emptyText(0, "", Table::STRING);
    Table::Cell ab(2, "ab", Table::BINARY);
    Table::Cell abd(3, "abd", Table::BINARY);
    using DataStructures::FilterOperation;
    struct Case {
        const char* what;
        unsigned column;
        const Table::Cell* value;
        int operation;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"number equal", 0, &five, DataStructures::FILTER_EQUAL, {1, 3}},
        {"number not equal skips empty", 0, &five, DataStructures::FILTER_NOT_EQUAL, {2, 5, 6}},
        {"number greater, signed", 0, &five, DataStructures::FILTER_GREATER_THAN, {5}},
        {"number less, signed", 0, &five, DataStructures::FILTER_LESS_THAN, {2, 6}},
        {"number is empty", 0, nullptr, DataStructures::FILTER_IS_EMPTY, {4}},
        {"number not empty", 0, nullptr, DataStructures::FILTER_NOT_EMPTY, {1, 2, 3, 5, 6}},
        {"text equal", 1, &fig, DataStructures::FILTER_EQUAL, {4}},
        {"text without characters equals the empty text", 1, &emptyText, DataStructures::FILTER_EQUAL, {5}},
        {"text greater by strcmp", 1, &fig, DataStructures::FILTER_GREATER_THAN, {1, 6}},
        {"text less by strcmp", 1, &fig, DataStructures::FILTER_LESS_THAN, {2, 5}},
        {"bytes equal", 2, &ab, DataStructures::FILTER_EQUAL, {1, 5}},
        {"bytes differ by length or content", 2, &ab, DataStructures::FILTER_NOT_EQUAL, {2, 3, 6}},
        {"bytes greater in byte order", 2, &ab, DataStructures::FILTER_GREATER_THAN, {2, 3}},
        {"bytes less in byte order", 2, &abd, DataStructures::FILTER_LESS_THAN, {1, 2, 5, 6}},
        {"bytes empty", 2, nullptr, DataStructures::FILTER_IS_EMPTY, {4}},
        {"column out of range passes only is-empty", 9, nullptr, DataStructures::FILTER_IS_EMPTY, {1, 2, 3, 4, 5, 6}},
        {"column out of range fails not-empty", 9, nullptr, DataStructures::FILTER_NOT_EMPTY, {}},
        {"column out of range fails equal", 9, &five, DataStructures::FILTER_EQUAL, {}},
        {"unknown operation passes nothing", 0, &five, 17, {}},
    };
    for (const Case& c : cases) {
        const Table::RowFilter filter{c.column, c.value, static_cast<FilterOperation>(c.operation)};
        Table result;
        table.Query(nullptr, 0, &filter, 1, nullptr, 0, &result);
        EXPECT_EQ(ids(result), c.expected) << c.what;
        EXPECT_EQ(result.GetColumnCount(), 4u) << c.what;
    }
}

TEST_F(TableQuery, UnknownOperationDoesNotDependOnEarlierFilters)
{
    Table::Cell five(5, nullptr, Table::NUMERIC);
    const Table::RowFilter filters[] = {
        {0, &five, DataStructures::FILTER_EQUAL},
        {2, &five, static_cast<DataStructures::FilterOperation>(9)},
    };
    Table result;
    table.Query(nullptr, 0, filters, 2, nullptr, 0, &result);
    EXPECT_TRUE(ids(result).empty());
}

TEST_F(TableQuery, ColumnSubsetAndRowIds)
{
    Table result;
    const unsigned subset[] = {3, 9, 1, 3};
    const std::uint32_t rowIds[] = {6, 2, 42, 6};
    table.Query(subset, 4, nullptr, 0, rowIds, 4, &result);
    ASSERT_EQ(result.GetColumnCount(), 3u);
    EXPECT_STREQ(result.GetColumnName(0), "m");
    EXPECT_STREQ(result.GetColumnName(1), "s");
    EXPECT_STREQ(result.GetColumnName(2), "m");
    EXPECT_EQ(result.GetColumnType(1), Table::STRING);
    EXPECT_EQ(ids(result), (std::vector<std::uint32_t>{2, 6}));
    EXPECT_EQ(result.GetRowById(6)->cells[0]->value, 4);
    EXPECT_STREQ(result.GetRowById(6)->cells[1]->data, "kiwi");

    const unsigned outOfRange[] = {4, 100};
    table.Query(outOfRange, 2, nullptr, 0, nullptr, 0, &result);
    EXPECT_EQ(result.GetColumnCount(), 0u);
    EXPECT_EQ(result.GetRowCount(), 0u);
}

TEST_F(TableQuery, SortRules)
{
    struct Case {
        const char* what;
        std::vector<Table::SortRule> rules;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"no rules keeps id order", {}, {1, 2, 3, 4, 5, 6}},
        {"binary rules are inactive", {{2, DataStructures::SORT_ASCENDING}}, {1, 2, 3, 4, 5, 6}},
        {"out-of-range rules are inactive", {{7, DataStructures::SORT_DESCENDING}}, {1, 2, 3, 4, 5, 6}},
        {"numbers ascending, empty last", {{0, DataStructures::SORT_ASCENDING}}, {2, 6, 1, 3, 5, 4}},
        {"numbers descending, empty still last", {{0, 1}}, {5, 1, 3, 6, 2, 4}},
        {"any non-zero direction descends", {{0, -7}}, {5, 1, 3, 6, 2, 4}},
        {"texts ascending, no text as the empty text", {{1, DataStructures::SORT_ASCENDING}}, {5, 2, 4, 6, 1, 3}},
        {"texts descending, empty cell last", {{1, 1}}, {1, 6, 4, 2, 5, 3}},
        {"second rule breaks ties", {{0, DataStructures::SORT_ASCENDING}, {3, DataStructures::SORT_ASCENDING}},
         {2, 6, 3, 1, 5, 4}},
        {"inactive rule skipped before an active one", {{2, 0}, {3, 0}}, {6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Table::Row*> out(table.GetRowCount());
        table.Sort(c.rules.data(), static_cast<unsigned>(c.rules.size()), out.data());
        std::vector<std::uint32_t> order;
        for (Table::Row* row : out)
            for (std::uint32_t id = 1; id <= 6; ++id)
                if (table.GetRowById(id) == row)
                    order.push_back(id);
        EXPECT_EQ(order, c.expected) << c.what;
    }
}

TEST(TablePrint, PiecesAndCuts)
{
    Table table;
    table.AddColumn("n", Table::NUMERIC);
    table.AddColumn("b", Table::BINARY);
    table.AddColumn("s", Table::STRING);
    table.AddRow(1);
    table.UpdateCell(1, 0, 5);
    table.UpdateCell(1, 1, 2, "xy");
    table.UpdateCell(1, 2, "ab");
    Table binaryLast;
    binaryLast.AddColumn("n", Table::NUMERIC);
    binaryLast.AddColumn("b", Table::BINARY);
    binaryLast.AddRow(1);
    binaryLast.UpdateCell(1, 0, 7);
    Table wide;
    wide.AddColumn("n", Table::NUMERIC);
    wide.AddColumn("m", Table::NUMERIC);
    wide.AddRow(1);
    wide.UpdateCell(1, 0, 12345);
    Table empties;
    empties.AddColumn("n", Table::NUMERIC);
    empties.AddColumn("s", Table::STRING);
    empties.AddColumn("t", Table::STRING);
    empties.AddRow(1);
    empties.UpdateCell(1, 1, "");
    Table longText;
    longText.AddColumn("s", Table::STRING);
    longText.AddRow(1);
    longText.UpdateCell(1, 0, std::string(600, 'q').c_str());

    struct Case {
        const char* what;
        const Table* table;
        int length;
        bool delimitBinary;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"delimiter for binary", &table, 64, true, "5,,ab"},
        {"no delimiter for binary", &table, 64, false, "5,ab"},
        {"binary last, with delimiter", &binaryLast, 64, true, "7,"},
        {"binary last, without", &binaryLast, 64, false, "7,"},
        {"cut to the buffer", &wide, 4, true, "123"},
        {"length one", &table, 1, true, ""},
        {"empty cells print nothing", &empties, 64, true, ",,"},
        {"texts cut at 510 characters", &longText, 1024, true, std::string(510, 'q')},
    };
    for (const Case& c : cases) {
        char out[1024];
        std::memset(out, 'Z', sizeof out);
        c.table->PrintRow(out, c.length, ',', c.delimitBinary, c.table->GetRowById(1));
        EXPECT_EQ(std::string(out), c.expected) << c.what;
    }
    char untouched[4] = "abc";
    table.PrintRow(untouched, 0, ',', true, table.GetRowById(1));
    EXPECT_STREQ(untouched, "abc");

    // A row of another table with fewer cells.
    char out[16];
    table.PrintRow(out, sizeof out, ',', true, binaryLast.GetRowById(1));
    EXPECT_STREQ(out, "Cell width does");
}

} // namespace
