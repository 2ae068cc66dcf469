// The wire form of tables, rows and cells.
#pragma once
#include "DS_Table.h"

#include <cstdint>

namespace Net {
class BitStream;
}

// The wire form of tables, rows and cells. Texts travel through the process-wide string
// compressor (language 0), which must exist while these run.
class TableSerializer {
public:
    // What a reader accepts from a stream; writers do not check them.
    static constexpr std::uint32_t kMaxColumns = 10000;
    static constexpr std::uint32_t kMaxRows = 100000;
    static constexpr std::uint32_t kMaxBinaryBytes = 10000000;
    // Texts with their terminator: column names and cell texts.
    static constexpr int kColumnNameChars = 32;
    static constexpr int kCellTextChars = 65535;

    static void SerializeTable(const DataStructures::Table* table, Net::BitStream* out);
    // The table form of what a query selected from source: the bytes SerializeTable writes for
    // the table Query would fill, without copying the rows.
    static void SerializeSelection(const DataStructures::Table& source, const DataStructures::Table::Selection& selection,
                                   Net::BitStream* out);
    // The bits SerializeSelection would add to a stream whose write position is startBit (the
    // padding before binary bytes depends on it), worked out without writing. Counting stops
    // once past limitBits, so a result above limitBits only says "too large".
    static std::uint64_t SelectionBits(const DataStructures::Table& source,
                                       const DataStructures::Table::Selection& selection, int startBit,
                                       std::uint64_t limitBits);
    static bool DeserializeTable(const unsigned char* bytes, unsigned byteLength, DataStructures::Table* table);
    static void SerializeRow(const DataStructures::Table::Row* row, std::uint32_t rowId,
                             const DataStructures::List<DataStructures::ColumnDescriptor>& columns, Net::BitStream* out);
    static bool DeserializeRow(Net::BitStream* in, DataStructures::Table* table);
    static void SerializeCell(Net::BitStream* out, const DataStructures::Table::Cell* cell,
                              DataStructures::Table::ColumnType columnType);
    static bool DeserializeCell(Net::BitStream* in, DataStructures::Table::Cell* cell,
                                DataStructures::Table::ColumnType columnType);

    // A type byte from a stream: false when it is missing or names no column type.
    static bool ReadColumnType(Net::BitStream* in, DataStructures::Table::ColumnType* type);
};
