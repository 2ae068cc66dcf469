// TableSerializer: writing and checked reading of tables, rows and cells.
#include "TableSerializer.h"

#include "transport/BitStream.h"
#include "transport/NetAssert.h"
#include "transport/StringCompressor.h"

#include <algorithm>
#include <memory>
#include <vector>

using DataStructures::Table;

namespace {

// Turns tables, rows and cells into bits and rebuilds them with checks. Writing goes through
// nested forms, tableForm over rowForm over cellForm, which push fields into a Sink that either
// writes them or adds up their sizes, so a predicted size follows the same path as the real write.
// The readers take the fields back in that order and return false at the first one that is absent
// or out of range. Column types come before the rows because a cell carries no type of its own.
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
    // The length is only peeked at here: the negative skip below goes back to start, so that
    // DecodeString meets the text from its length field on.
    const int start = in->GetReadPosition();
    std::uint16_t bitCount = 0;
    if (!in->ReadPacked(bitCount))
        return false;
    const bool fits = in->GetBitsRemaining() >= bitCount;
    in->SkipBits(start - in->GetReadPosition());
    if (!fits)
        return false;
    // With a bit count of 20 there can be at most 20 characters, so 21 bytes hold them and the
    // terminator. A count of 0 still leaves one byte for the terminator, and 65535 is capped at
    // kCellTextChars.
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
    // Mirrors the alignment in Sink::bytes, which happens even for a length of 0. Aligning may
    // step past the last used bit, and a negative remainder then counts as no bytes.
    in->AlignReadOffset();
    const int remainingBits = std::max(in->GetBitsRemaining(), 0);
    const auto remainingBytes = static_cast<std::uint32_t>((remainingBits + 7) / 8);
    if (length > remainingBytes)
        return false;
    // The position is a multiple of 8 after the alignment, so the division is exact. The bytes are
    // taken straight from the buffer, which does not move the read position; the skip below does
    // that.
    const unsigned char* at = in->GetBuffer() + in->GetReadPosition() / 8;
    cell->Set(reinterpret_cast<const char*>(at), static_cast<int>(length));
    in->SkipBits(static_cast<int>(length) * 8);
    return true;
}

// Where a wire form goes: into a stream, or only counted. A count follows the write position
// bit for bit (texts are coded into a scratch stream, binary bytes start on a byte boundary), so
// it is the size the write takes; one code path serves both.
class Sink {
public:
    explicit Sink(Net::BitStream* out) : out(out) {}
    // Counts instead of writing, since out stays null. The position starts at startBit rather than
    // 0 so that the padding in bytes comes out as it would in the real stream.
    Sink(int startBit, std::uint64_t limitPosition)
        : position(static_cast<std::uint64_t>(startBit)), limit(limitPosition)
    {
    }

    void word(std::uint32_t value)
    {
        if (out)
            out->Write(value);
        else
            position += 32;
    }
    void byte(std::uint8_t value)
    {
        if (out)
            out->Write(value);
        else
            position += 8;
    }
    void flag(bool value)
    {
        if (out)
            out->Write(value);
        else
            position += 1;
    }
    void text(const char* text, int maxChars)
    {
        if (out) {
            compressor()->EncodeString(text, maxChars, out, 0);
            return;
        }
        // Without the reset, the bits of earlier texts would be counted again.
        scratch.Reset();
        compressor()->EncodeString(text, maxChars, &scratch, 0);
        position += static_cast<std::uint64_t>(scratch.GetUsedBitCount());
    }
    void bytes(const char* data, std::uint32_t count)
    {
        if (out) {
            out->AlignWriteOffset();
            if (count > 0)
                out->Write(data, count);
            return;
        }
        // Rounds up to a byte boundary, then adds the data: from position 33, 2 bytes end at 40 +
        // 16 = 56, and 0 bytes still end at 40.
        position = (position + 7) / 8 * 8 + std::uint64_t{count} * 8;
    }
    // Only a count can be over; a write goes where it is sent.
    bool over() const { return !out && position > limit; }
    // Meaningful for a counting sink given the same startBit; a writing sink leaves position at 0.
    std::uint64_t bitsFrom(int startBit) const { return position - static_cast<std::uint64_t>(startBit); }

private:
    // Null selects counting in every method.
    Net::BitStream* out = nullptr;
    std::uint64_t position = 0;
    std::uint64_t limit = 0;
    Net::BitStream scratch;
};

// An empty cell is a single set flag with nothing after it. Otherwise a clear flag is followed by
// a value whose layout depends on columnType, so the reader must pass the same type.
void cellForm(Sink& sink, const Table::Cell* cell, Table::ColumnType columnType)
{
    sink.flag(cell->isEmpty);
    if (cell->isEmpty)
        return;
    if (columnType == Table::NUMERIC) {
        sink.word(static_cast<std::uint32_t>(cell->value));
    } else if (columnType == Table::STRING) {
        // The compressor cuts a text whose code would not fit its 16-bit bit count.
        sink.text(cell->data ? cell->data : "", TableSerializer::kCellTextChars);
    } else {
        NET_ASSERT(columnType==DataStructures::Table::BINARY);
        // For binary cells, value holds the byte count. A cell without data goes out with length
        // 0, whatever its value says.
        const std::uint32_t length = cell->data ? static_cast<std::uint32_t>(cell->value) : 0;
        sink.word(length);
        sink.bytes(cell->data, length);
    }
}

Table::ColumnType typeOf(const DataStructures::ColumnDescriptor& column)
{
    return static_cast<Table::ColumnType>(column.columnType);
}

// The entries of chosen index both the row's cells and the columns, and their order is the order
// on the wire. It must match the order of the column headers written by tableForm.
void rowForm(Sink& sink, const Table::Row* row, std::uint32_t rowId,
             const DataStructures::List<DataStructures::ColumnDescriptor>& columns, const std::vector<unsigned>& chosen)
{
    sink.word(rowId);
    for (unsigned column : chosen)
        cellForm(sink, row->cells[column], typeOf(columns[column]));
}

std::vector<unsigned> everyColumn(unsigned count)
{
    std::vector<unsigned> all(count);
    for (unsigned i = 0; i < count; ++i)
        all[i] = i;
    return all;
}

// The table form of the chosen columns of source and rowCount rows, which walk hands to its
// argument one by one (id, row) until that returns false.
template <class Walk>
void tableForm(Sink& sink, const Table& source, const std::vector<unsigned>& chosen, std::uint32_t rowCount, Walk walk)
{
    const auto& columns = source.GetColumns();
    sink.word(static_cast<std::uint32_t>(chosen.size()));
    for (unsigned column : chosen) {
        sink.text(columns[column].name, TableSerializer::kColumnNameChars);
        sink.byte(static_cast<std::uint8_t>(columns[column].columnType));
    }
    // The count goes out before any row is visited, so walk must hand over exactly rowCount rows
    // when writing; otherwise a reader would misread what follows.
    sink.word(rowCount);
    walk([&](std::uint32_t rowId, const Table::Row* row) {
        rowForm(sink, row, rowId, columns, chosen);
        // A writing sink is never over, so a write visits every row. A count stops after the first
        // row that takes it past the limit.
        return !sink.over();
    });
}

void selectionForm(Sink& sink, const Table& source, const Table::Selection& selection)
{
    // rows and rowIds run in parallel: entry i of each describes the same row.
    tableForm(sink, source, selection.columns, static_cast<std::uint32_t>(selection.rows.size()), [&](auto&& row) {
        for (std::size_t i = 0; i < selection.rows.size(); ++i)
            if (!row(selection.rowIds[i], selection.rows[i]))
                return;
    });
}

} // namespace

void TableSerializer::SerializeTable(const Table* table, Net::BitStream* out)
{
    Sink sink(out);
    // Rows are read leaf by leaf, with each key serving as the row id. The callback's result can
    // be ignored because this sink writes.
    tableForm(sink, *table, everyColumn(table->GetColumnCount()), table->GetRowCount(), [&](auto&& row) {
        for (const Table::RowPage* leaf = table->GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                row(leaf->keys[i], leaf->data[i]);
    });
}

void TableSerializer::SerializeSelection(const Table& source, const Table::Selection& selection, Net::BitStream* out)
{
    Sink sink(out);
    selectionForm(sink, source, selection);
}

std::uint64_t TableSerializer::SelectionBits(const Table& source, const Table::Selection& selection, int startBit,
                                             std::uint64_t limitBits)
{
    // The limit becomes an absolute position: a start of 8 and a limit of 100 bits give 108.
    // Ending exactly at 108 is within it; ending at 140 returns 132, which is above 100.
    Sink sink(startBit, static_cast<std::uint64_t>(startBit) + limitBits);
    selectionForm(sink, source, selection);
    return sink.bitsFrom(startBit);
}

bool TableSerializer::DeserializeTable(const unsigned char* bytes, unsigned byteLength, Table* table)
{
    Net::BitStream in(bytes, byteLength, false);
    std::uint32_t columnCount = 0;
    if (!in.Read(columnCount) || columnCount > kMaxColumns)
        return false;
    // A bad column count leaves the table untouched. After this point a failure leaves the columns
    // and rows read so far in it, so the caller must not use the table when false comes back.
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
    Sink sink(out);
    rowForm(sink, row, rowId, columns, everyColumn(columns.Size()));
}

// The table must already have its columns, since their number and types decide how the bits are
// read.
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
        Table::Cell cell;
        if (!DeserializeCell(in, &cell, table->GetColumnType(i))) {
            // Takes back the half-filled row; rows read before it stay.
            table->RemoveRow(rowId);
            return false;
        }
        row->TakeCell(i, cell);
    }
    return true;
}

void TableSerializer::SerializeCell(Net::BitStream* out, const Table::Cell* cell, Table::ColumnType columnType)
{
    Sink sink(out);
    cellForm(sink, cell, columnType);
}

// The cell is cleared first and again on failure, so the caller never sees a partial value. An
// empty cell is a success that leaves it cleared.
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
    // The check relies on BINARY being the highest column type: one numbered above it would be
    // refused here. On failure the caller's type is left as it was.
    if (!in->Read(value) || value > Table::BINARY)
        return false;
    *type = static_cast<Table::ColumnType>(value);
    return true;
}
