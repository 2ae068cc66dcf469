// The table reader and the query records' readers. Whatever they accept must write back into a
// form they accept again, and the second copy must be the first's fixed point.
#include "TableMatch.h"
#include "fuzz/FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/StringCompressor.h"
#include "transport/database/LightweightDatabaseCommon.h"
#include "transport/database/TableSerializer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using DataStructures::Table;

namespace {

std::vector<std::uint8_t> bytesOf(const Net::BitStream& stream)
{
    return std::vector<std::uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::uint8_t> serialize(const Table& table)
{
    Net::BitStream out;
    TableSerializer::SerializeTable(&table, &out);
    return bytesOf(out);
}

void fuzzTable(const std::uint8_t* data, std::size_t size)
{
    Table first;
    if (!TableSerializer::DeserializeTable(data, static_cast<unsigned>(size), &first))
        return;
    // Texts whose code would not fit their bit count may be cut once, so the fixed point is
    // checked from the second copy on.
    const std::vector<std::uint8_t> once = serialize(first);
    Table second;
    require(TableSerializer::DeserializeTable(once.data(), static_cast<unsigned>(once.size()), &second));
    const std::vector<std::uint8_t> twice = serialize(second);
    Table third;
    require(TableSerializer::DeserializeTable(twice.data(), static_cast<unsigned>(twice.size()), &third));
    require(tableDifference(second, third).empty());
    require(serialize(third) == twice);
}

template <class Record>
void fuzzRecords(const std::uint8_t* data, std::size_t size)
{
    Net::BitStream in(data, static_cast<unsigned>(size), false);
    for (int n = 0; n < 64; ++n) {
        Record record;
        if (!record.Deserialize(&in))
            return;
        if constexpr (std::is_same_v<Record, DatabaseFilter>) {
            const bool compares = record.operation != DataStructures::FILTER_IS_EMPTY &&
                                  record.operation != DataStructures::FILTER_NOT_EMPTY;
            if (compares && record.cellValue.isEmpty)
                continue; // a local caller may not write this one
        }
        Net::BitStream out;
        record.Serialize(&out);
        Record back;
        require(back.Deserialize(&out));
        require(std::strcmp(back.columnName, record.columnName) == 0 && back.columnType == record.columnType);
    }
}

FuzzSeeds makeSeeds()
{
    FuzzSeeds seeds;
    Table table;
    table.AddColumn("id", Table::NUMERIC);
    table.AddColumn("name", Table::STRING);
    table.AddColumn("blob", Table::BINARY);
    for (std::uint32_t id = 0; id < 20; ++id) {
        table.AddRow(id * 3);
        table.UpdateCell(id * 3, 0, static_cast<int>(id));
        if (id % 2)
            table.UpdateCell(id * 3, 1, "row name");
        if (id % 3)
            table.UpdateCell(id * 3, 2, 3, "\x01\x02\x03");
    }
    std::vector<std::uint8_t> whole = serialize(table);
    whole.insert(whole.begin(), 0);
    seeds.push_back(whole);
    Net::BitStream records;
    records.Write(std::uint8_t{1});
    DatabaseFilter filter;
    std::strcpy(filter.columnName, "name");
    filter.columnType = Table::STRING;
    filter.cellValue.Set("x");
    filter.Serialize(&records);
    filter.operation = DataStructures::FILTER_IS_EMPTY;
    filter.Serialize(&records);
    seeds.push_back(bytesOf(records));
    Net::BitStream updates;
    updates.Write(std::uint8_t{2});
    CellUpdate update;
    std::strcpy(update.columnName, "blob");
    update.columnType = Table::BINARY;
    update.cellValue.Set("abc", 3);
    update.Serialize(&updates);
    seeds.push_back(bytesOf(updates));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Net::StringCompressor::AddReference();
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

// The first byte picks the reader: a whole table, a run of filters or a run of cell updates.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzzTable(data + 1, size - 1);
        break;
    case 1:
        fuzzRecords<DatabaseFilter>(data + 1, size - 1);
        break;
    default:
        fuzzRecords<CellUpdate>(data + 1, size - 1);
        break;
    }
    return 0;
}
