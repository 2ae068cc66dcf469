// The wire form of query filters and cell updates.
#include "LightweightDatabaseCommon.h"

#include "TableSerializer.h"
#include "transport/BitStream.h"
#include "transport/NetAssert.h"
#include "transport/StringCompressor.h"

using DataStructures::Table;

namespace {

// Turns query filters and cell updates into bits and back. Both start with the column name and a
// type byte; a filter adds its operation, and the cell comes last, coded by that type. Each
// Serialize has to match its Deserialize field by field, as the stream holds no marks to find the
// place again. This test decides on both sides whether a filter carries a value at all: the two
// emptiness operations do not.
bool comparesValue(DataStructures::FilterOperation operation)
{
    return operation != DataStructures::FILTER_IS_EMPTY && operation != DataStructures::FILTER_NOT_EMPTY;
}

// The column name and its type. A type byte that names no column type ends the read here, so
// it never reaches the cell reader.
bool readColumn(Net::BitStream* in, char* name, Table::ColumnType* type)
{
    return Net::StringCompressor::Instance()->DecodeString(name, kDatabaseNameChars, in, 0) &&
           TableSerializer::ReadColumnType(in, type);
}

void writeColumn(Net::BitStream* out, const char* name, Table::ColumnType type)
{
    Net::StringCompressor::Instance()->EncodeString(name, kDatabaseNameChars, out, 0);
    out->Write(static_cast<std::uint8_t>(type));
}

} // namespace

void DatabaseFilter::Serialize(Net::BitStream* out) const
{
    writeColumn(out, columnName, columnType);
    out->Write(static_cast<std::uint8_t>(operation));
    if (!comparesValue(operation))
        return;
    NET_ASSERT(cellValue.isEmpty==false);
    TableSerializer::SerializeCell(out, &cellValue, columnType);
}

bool DatabaseFilter::Deserialize(Net::BitStream* in)
{
    if (!readColumn(in, columnName, &columnType))
        return false;
    std::uint8_t op = 0;
    if (!in->Read(op))
        return false;
    operation = static_cast<DataStructures::FilterOperation>(op);
    if (!comparesValue(operation)) {
        // The object may hold a value from earlier use, which an emptiness test must not keep.
        cellValue.Clear();
        return true;
    }
    return TableSerializer::DeserializeCell(in, &cellValue, columnType);
}

void CellUpdate::Serialize(Net::BitStream* out) const
{
    writeColumn(out, columnName, columnType);
    TableSerializer::SerializeCell(out, &cellValue, columnType);
}

// False can leave the object partly overwritten, so callers have to discard it.
bool CellUpdate::Deserialize(Net::BitStream* in)
{
    if (!readColumn(in, columnName, &columnType))
        return false;
    return TableSerializer::DeserializeCell(in, &cellValue, columnType);
}
