// TableSerializer: writing and checked reading of tables, rows and cells.
#include "TableSerializer.h"

#include "transport/BitStream.h"
#include "transport/NetAssert.h"
#include "transport/StringCompressor.h"

#include <algorithm>
#include <memory>

using DataStructures::Table;

namespace {

Net::StringCompressor* compressor()
{
    Net::StringCompressor* instance = Net::StringCompressor::Instance();
    NET_ASSERT(instance != nullptr);
    return instance;
}

// Decodes a cell text. The coded length is checked against what the stream holds before the
// buffer is made, and every character costs at least one bit, so the buffer never exceeds what
// the sender really sent.
bool readCellText(Net::BitStream* in, Table::Cell* cell)
{
    const int start = in->GetReadPosition();
    std::uint16_t bitCount = 0;
    if (!in->ReadPacked(bitCount))
        return false;
    const bool fits = in->GetBitsRemaining() >= bitCount;
    in->SkipBits(start - in->GetReadPosition());
    if (!fits)
        return false;
    const int room = std::min(TableSerializer::kCellTextChars, static_cast<int>(bitCount) + 1);
    std::unique_ptr<char[]> text(new char[static_cast<unsigned>(room)]);
    if (!compressor()->DecodeString(text.get(), room, in))
        return false;
    cell->Set(text.get());
    return true;
}

bool readBinary(Net::BitStream* in, Table::Cell* cell)
{
    std::uint32_t length = 0;
    if (!in->Read(length) || length > TableSerializer::kMaxBinaryBytes)
        return false;
    in->AlignReadOffset();
    const int remainingBits = std::max(in->GetBitsRemaining(), 0);
    const auto remainingBytes = static_cast<std::uint32_t>((remainingBits + 7) / 8);
    if (length > remainingBytes)
        return false;
    const unsigned char* at = in->GetBuffer() + in->GetReadPosition() / 8;
    cell->Set(reinterpret_cast<const char*>(at), static_cast<int>(length));
    in->SkipBits(static_cast<int>(length) * 8);
    return true;
}

} // namespace

void TableSerializer::SerializeTable(const Table* table, Net::BitStream* out)
{
    const auto& columns = table->GetColumns();
    out->Write(static_cast<std::uint32_t>(columns.Size()));
    for (unsigned i = 0; i < columns.Size(); ++i) {
        compressor()->EncodeString(columns[i].name, kColumnNameChars, out, 0);
        out->Write(static_cast<std::uint8_t>(columns[i].columnType));
    }
    out->Write(static_cast<std::uint32_t>(table->GetRowCount()));
    for (const Table::RowPage* leaf = table->GetRows().GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            SerializeRow(leaf->data[i], leaf->keys[i], columns, out);
}

bool TableSerializer::DeserializeTable(const unsigned char* bytes, unsigned byteLength, Table* table)
{
    Net::BitStream in(bytes, byteLength, false);
    std::uint32_t columnCount = 0;
    if (!in.Read(columnCount) || columnCount > kMaxColumns)
        return false;
    table->Clear();
    for (std::uint32_t i = 0; i < columnCount; ++i) {
        char name[kColumnNameChars];
        Table::ColumnType type;
        if (!compressor()->DecodeString(name, kColumnNameChars, &in, 0) || !ReadColumnType(&in, &type))
            return false;
        // A column that cannot be added would shift every cell of every row.
        if (table->AddColumn(name, type) < 0)
            return false;
    }
    std::uint32_t rowCount = 0;
    if (!in.Read(rowCount) || rowCount > kMaxRows)
        return false;
    for (std::uint32_t i = 0; i < rowCount; ++i)
        if (!DeserializeRow(&in, table))
            return false;
    return true;
}

void TableSerializer::SerializeRow(const Table::Row* row, std::uint32_t rowId,
                                   const DataStructures::List<DataStructures::ColumnDescriptor>& columns,
                                   Net::BitStream* out)
{
    out->Write(rowId);
    for (unsigned i = 0; i < columns.Size(); ++i)
        SerializeCell(out, row->cells[i], static_cast<Table::ColumnType>(columns[i].columnType));
}

bool TableSerializer::DeserializeRow(Net::BitStream* in, Table* table)
{
    std::uint32_t rowId = 0;
    if (!in->Read(rowId))
        return false;
    // Every cell costs at least its empty flag: a row the stream cannot hold is never made.
    if (in->GetBitsRemaining() < static_cast<int>(table->GetColumnCount()))
        return false;
    Table::Row* row = table->AddRow(rowId);
    if (!row)
        return false;
    for (unsigned i = 0; i < table->GetColumnCount(); ++i) {
        if (!DeserializeCell(in, row->cells[i], table->GetColumnType(i))) {
            table->RemoveRow(rowId);
            return false;
        }
    }
    return true;
}

void TableSerializer::SerializeCell(Net::BitStream* out, const Table::Cell* cell, Table::ColumnType columnType)
{
    out->Write(cell->isEmpty);
    if (cell->isEmpty)
        return;
    if (columnType == Table::NUMERIC) {
        out->Write(static_cast<std::int32_t>(cell->value));
    } else if (columnType == Table::STRING) {
        // The compressor cuts a text whose code would not fit its 16-bit bit count.
        compressor()->EncodeString(cell->data ? cell->data : "", kCellTextChars, out, 0);
    } else {
        NET_ASSERT(columnType==DataStructures::Table::BINARY);
        const std::uint32_t length = cell->data ? static_cast<std::uint32_t>(cell->value) : 0;
        out->Write(length);
        out->AlignWriteOffset();
        if (length > 0)
            out->Write(cell->data, length);
    }
}

bool TableSerializer::DeserializeCell(Net::BitStream* in, Table::Cell* cell, Table::ColumnType columnType)
{
    cell->Clear();
    bool empty = false;
    if (!in->Read(empty))
        return false;
    if (empty)
        return true;
    bool ok = false;
    if (columnType == Table::NUMERIC) {
        std::int32_t number = 0;
        ok = in->Read(number);
        if (ok)
            cell->Set(number);
    } else if (columnType == Table::STRING) {
        ok = readCellText(in, cell);
    } else {
        NET_ASSERT(columnType==DataStructures::Table::BINARY);
        ok = readBinary(in, cell);
    }
    if (!ok)
        cell->Clear();
    return ok;
}

bool TableSerializer::ReadColumnType(Net::BitStream* in, Table::ColumnType* type)
{
    std::uint8_t value = 0;
    if (!in->Read(value) || value > Table::BINARY)
        return false;
    *type = static_cast<Table::ColumnType>(value);
    return true;
}
