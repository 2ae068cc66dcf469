#include "TableMatch.h"
#include "transport/BitStream.h"
#include "transport/StringCompressor.h"
#include "transport/database/TableSerializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using DataStructures::Table;
using Net::BitStream;

namespace {

class TableSerializerTest : public ::testing::Test {
protected:
    TableSerializerTest() { Net::StringCompressor::AddReference(); }
    ~TableSerializerTest() override { Net::StringCompressor::RemoveReference(); }

    static std::vector<unsigned char> bytesOf(const BitStream& stream)
    {
        return std::vector<unsigned char>(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
    }
    static std::vector<unsigned char> serialize(const Table& table)
    {
        BitStream out;
        TableSerializer::SerializeTable(&table, &out);
        return bytesOf(out);
    }
    static bool deserialize(const std::vector<unsigned char>& bytes, Table* table)
    {
        return TableSerializer::DeserializeTable(bytes.data(), static_cast<unsigned>(bytes.size()), table);
    }
    static int encodedBits(const char* text, int max)
    {
        BitStream out;
        Net::StringCompressor::Instance()->EncodeString(text, max, &out, 0);
        return out.GetUsedBitCount();
    }
    // The head of a table form: column names and types as given, then a row count.
    static void writeHead(BitStream* out, const std::vector<std::pair<const char*, std::uint8_t>>& columns,
                          std::uint32_t rows)
    {
        out->Write(static_cast<std::uint32_t>(columns.size()));
        for (const auto& [name, type] : columns) {
            Net::StringCompressor::Instance()->EncodeString(name, 32, out, 0);
            out->Write(type);
        }
        out->Write(rows);
    }
};

void fillRandom(Table* table, std::mt19937& random)
{
    const unsigned columns = random() % 6;
    for (unsigned c = 0; c < columns; ++c)
        table->AddColumn(("col" + std::to_string(c)).c_str(), static_cast<Table::ColumnType>(random() % 3));
    const unsigned rows = random() % 40;
    for (unsigned r = 0; r < rows; ++r) {
        const std::uint32_t id = static_cast<std::uint32_t>(random());
        if (!table->AddRow(id))
            continue;
        for (unsigned c = 0; c < columns; ++c) {
            if (random() % 4 == 0)
                continue; // stays empty
            switch (table->GetColumnType(c)) {
            case Table::NUMERIC:
                table->UpdateCell(id, c, static_cast<int>(random()));
                break;
            case Table::STRING: {
                std::string text(random() % 12, ' ');
                for (char& ch : text)
                    ch = static_cast<char>(32 + random() % 95);
                table->UpdateCell(id, c, text.c_str());
                break;
            }
            default: {
                std::string bytes(random() % 20, '\0');
                for (char& b : bytes)
                    b = static_cast<char>(random());
                table->UpdateCell(id, c, static_cast<int>(bytes.size()), bytes.data());
                break;
            }
            }
        }
    }
}

TEST_F(TableSerializerTest, RandomTablesRoundTrip)
{
    std::mt19937 random(11);
    for (int n = 0; n < 200; ++n) {
        Table original;
        fillRandom(&original, random);
        Table copy;
        copy.AddColumn("stale", Table::NUMERIC);
        ASSERT_TRUE(deserialize(serialize(original), &copy)) << n;
        EXPECT_EQ(tableDifference(original, copy), "") << n;
        EXPECT_EQ(copy.GetHeldBytes(), recountedHeldBytes(copy)) << n;
        EXPECT_EQ(original.GetHeldBytes(), recountedHeldBytes(original)) << n;
    }
}

// A query's selection writes the bytes of the result table Query fills, and its size is known
// exactly beforehand, wherever in a stream it starts (binary bytes are padded to a byte).
TEST_F(TableSerializerTest, SelectionsWriteTheQueryResultAndAreMeasuredBeforehand)
{
    std::mt19937 random(5);
    for (int n = 0; n < 300; ++n) {
        Table source;
        fillRandom(&source, random);
        std::vector<unsigned> subset(random() % 5);
        for (unsigned& column : subset)
            column = static_cast<unsigned>(random() % 7); // repeats and indices out of range too
        std::vector<std::uint32_t> ids;
        for (unsigned i = random() % 4; i > 0 && source.GetRowCount() > 0; --i) {
            const std::uint32_t id = source.GetRows().GetListHead()->keys[0];
            ids.push_back(random() % 2 ? id : static_cast<std::uint32_t>(random()));
            ids.push_back(id); // listed twice
        }
        Table::Cell zero(0, nullptr, Table::NUMERIC);
        const Table::RowFilter notEmpty{0, &zero, DataStructures::FILTER_NOT_EMPTY};
        const bool filtered = random() % 2;
        const auto selection = source.Select(subset.data(), static_cast<unsigned>(subset.size()),
                                             filtered ? &notEmpty : nullptr, filtered ? 1 : 0, ids.data(),
                                             static_cast<unsigned>(ids.size()));
        Table result;
        source.Query(subset.data(), static_cast<unsigned>(subset.size()), filtered ? &notEmpty : nullptr,
                     filtered ? 1 : 0, ids.data(), static_cast<unsigned>(ids.size()), &result);

        const int start = static_cast<int>(random() % 8);
        BitStream expected;
        BitStream written;
        for (int bit = 0; bit < start; ++bit) {
            expected.Write(true);
            written.Write(true);
        }
        TableSerializer::SerializeTable(&result, &expected);
        TableSerializer::SerializeSelection(source, selection, &written);
        ASSERT_EQ(written.GetUsedBitCount(), expected.GetUsedBitCount()) << n;
        EXPECT_EQ(bytesOf(written), bytesOf(expected)) << n;

        const auto bits = static_cast<std::uint64_t>(written.GetUsedBitCount() - start);
        EXPECT_EQ(TableSerializer::SelectionBits(source, selection, start, bits), bits) << n;
        // Past a lower limit the count stops early, but always above it.
        if (bits > 40)
            EXPECT_GT(TableSerializer::SelectionBits(source, selection, start, 40), 40u) << n;
    }
}

TEST_F(TableSerializerTest, TwoColumnsWithoutRowsHaveTheDocumentedLayout)
{
    Table table;
    table.AddColumn("a", Table::NUMERIC);
    table.AddColumn("b", Table::STRING);
    BitStream out;
    TableSerializer::SerializeTable(&table, &out);
    EXPECT_EQ(out.GetUsedBitCount(), 32 + encodedBits("a", 32) + 8 + encodedBits("b", 32) + 8 + 32);
    Table copy;
    ASSERT_TRUE(deserialize(bytesOf(out), &copy));
    EXPECT_EQ(tableDifference(table, copy), "");
}

TEST_F(TableSerializerTest, CellForms)
{
    for (auto type : {Table::NUMERIC, Table::STRING, Table::BINARY}) {
        Table::Cell empty;
        BitStream out;
        TableSerializer::SerializeCell(&out, &empty, type);
        EXPECT_EQ(out.GetUsedBitCount(), 1) << type;
    }
    // A zero-length binary cell: flag, length and padding, and it stays non-empty.
    BitStream out;
    out.Write(true); // shift the stream so the padding shows
    Table::Cell zero(0, "", Table::BINARY);
    TableSerializer::SerializeCell(&out, &zero, Table::BINARY);
    EXPECT_EQ(out.GetUsedBitCount(), 40);
    out.SkipBits(1);
    Table::Cell back(5, nullptr, Table::NUMERIC);
    ASSERT_TRUE(TableSerializer::DeserializeCell(&out, &back, Table::BINARY));
    EXPECT_FALSE(back.isEmpty);
    EXPECT_EQ(back.value, 0);
}

TEST_F(TableSerializerTest, LongNamesAndTextsAreCutToWhatTravels)
{
    Table table;
    const std::string longName(40, 'n');
    // The table refuses names its field cannot hold; a stream can still carry one.
    BitStream out;
    writeHead(&out, {{longName.c_str(), Table::STRING}}, 1);
    out.Write(std::uint32_t{4});
    const std::string text(70000, 'e');
    Table::Cell cell(0, text.c_str(), Table::STRING);
    TableSerializer::SerializeCell(&out, &cell, Table::STRING);
    Table copy;
    ASSERT_TRUE(deserialize(bytesOf(out), &copy));
    EXPECT_STREQ(copy.GetColumnName(0), std::string(31, 'n').c_str());
    const char* back = copy.GetRowById(4)->cells[0]->data;
    ASSERT_NE(back, nullptr);
    EXPECT_LE(std::strlen(back), 65534u);
    EXPECT_EQ(std::string(back), text.substr(0, std::strlen(back)));
}

// A text whose code needs more bits than the 16-bit count holds is cut where it fits, so the
// cells and rows after it still read.
TEST_F(TableSerializerTest, ATextTooLongForItsBitCountLeavesTheTableReadable)
{
    Table table;
    table.AddColumn("s", Table::STRING);
    table.AddColumn("n", Table::NUMERIC);
    const std::string text(30000, 'Z'); // a rare letter: many bits each
    ASSERT_GT(encodedBits(text.c_str(), 65535), 65535);
    for (std::uint32_t id : {1u, 2u}) {
        table.AddRow(id);
        table.UpdateCell(id, 0, text.c_str());
        table.UpdateCell(id, 1, static_cast<int>(id * 100));
    }
    Table copy;
    ASSERT_TRUE(deserialize(serialize(table), &copy));
    ASSERT_EQ(copy.GetRowCount(), 2u);
    for (std::uint32_t id : {1u, 2u}) {
        const Table::Row* row = copy.GetRowById(id);
        EXPECT_EQ(row->cells[1]->value, static_cast<int>(id * 100));
        const std::string back = row->cells[0]->data;
        EXPECT_GT(back.size(), 1000u);
        EXPECT_EQ(back, text.substr(0, back.size()));
    }
}

TEST_F(TableSerializerTest, StreamsPastTheLimitsAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(BitStream*)> write;
    };
    const std::vector<Case> cases = {
        {"10,001 columns", [](BitStream* out) { out->Write(std::uint32_t{10001}); }},
        {"100,001 rows", [](BitStream* out) { writeHead(out, {{"a", Table::NUMERIC}}, 100001); }},
        {"a binary length of 10,000,001",
         [](BitStream* out) {
             writeHead(out, {{"b", Table::BINARY}}, 1);
             out->Write(std::uint32_t{1});
             out->Write(false);
             out->Write(std::uint32_t{10000001});
             out->AlignWriteOffset();
             std::vector<char> bytes(100, 'x');
             out->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
         }},
        {"a binary length past the end",
         [](BitStream* out) {
             writeHead(out, {{"b", Table::BINARY}}, 1);
             out->Write(std::uint32_t{1});
             out->Write(false);
             out->Write(std::uint32_t{64});
             out->AlignWriteOffset();
             out->Write("short", 5);
         }},
        {"a text bit count past the end",
         [](BitStream* out) {
             writeHead(out, {{"s", Table::STRING}}, 1);
             out->Write(std::uint32_t{1});
             out->Write(false);
             out->WritePacked(std::uint16_t{65535});
             out->Write("abc", 3);
         }},
        {"an unknown type byte", [](BitStream* out) { writeHead(out, {{"a", 3}}, 0); }},
        {"a type byte of 255", [](BitStream* out) { writeHead(out, {{"a", 255}}, 0); }},
        {"an empty column name", [](BitStream* out) { writeHead(out, {{"a", 0}, {"", 0}, {"c", 0}}, 0); }},
        {"a missing type byte",
         [](BitStream* out) {
             out->Write(std::uint32_t{1});
             Net::StringCompressor::Instance()->EncodeString("a", 32, out, 0);
         }},
        {"a missing row count", [](BitStream* out) { out->Write(std::uint32_t{0}); }},
        {"two rows with one id",
         [](BitStream* out) {
             writeHead(out, {{"n", Table::NUMERIC}}, 2);
             for (int i = 0; i < 2; ++i) {
                 out->Write(std::uint32_t{9});
                 out->Write(false);
                 out->Write(std::int32_t{i});
             }
         }},
    };
    for (const Case& c : cases) {
        BitStream out;
        c.write(&out);
        Table table;
        EXPECT_FALSE(deserialize(bytesOf(out), &table)) << c.what;
    }
}

TEST_F(TableSerializerTest, AFailedReadKeepsTheCompleteRowsOnly)
{
    BitStream out;
    writeHead(&out, {{"n", Table::NUMERIC}, {"m", Table::NUMERIC}}, 3);
    out.Write(std::uint32_t{1});
    out.Write(false);
    out.Write(std::int32_t{10});
    out.Write(true);
    out.Write(std::uint32_t{2});
    out.Write(false);
    out.Write(std::int32_t{20}); // the second cell is missing
    Table table;
    EXPECT_FALSE(deserialize(bytesOf(out), &table));
    EXPECT_EQ(table.GetColumnCount(), 2u);
    ASSERT_EQ(table.GetRowCount(), 1u);
    EXPECT_EQ(table.GetRowById(1)->cells[0]->value, 10);
    EXPECT_TRUE(table.GetRowById(1)->cells[1]->isEmpty);
}

TEST_F(TableSerializerTest, AFailedCellIsLeftEmpty)
{
    BitStream out;
    out.Write(false);
    out.Write(std::uint16_t{7}); // half a number
    Table::Cell cell(3, nullptr, Table::NUMERIC);
    EXPECT_FALSE(TableSerializer::DeserializeCell(&out, &cell, Table::NUMERIC));
    EXPECT_TRUE(cell.isEmpty);
}

} // namespace
