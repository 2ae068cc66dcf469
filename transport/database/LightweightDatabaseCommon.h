// What database client and server both speak: update modes, filters and cell updates.
#pragma once
#include "DS_Table.h"

#include <cstdint>

namespace Net {
class BitStream;
}

// How an update finds its row. A receiver reads any other value as ADD_NEW_ROW.
enum RowUpdateMode : std::uint8_t {
    UPDATE_EXISTING_ROW = 0,
    UPDATE_OR_ADD_ROW = 1,
    ADD_NEW_ROW = 2,
};

// Texts of the database messages with their terminator.
inline constexpr int kDatabaseNameChars = 32;

// One condition of a remote query: a column by name, an operation and the value it compares.
struct DatabaseFilter {
    void Serialize(Net::BitStream* out) const;
    bool Deserialize(Net::BitStream* in);

    DataStructures::Table::Cell cellValue;
    DataStructures::FilterOperation operation = DataStructures::FILTER_EQUAL;
    DataStructures::Table::ColumnType columnType = DataStructures::Table::NUMERIC;
    char columnName[kDatabaseNameChars] = {};
};

// One new cell value of a row update; an empty cell clears the row's cell.
struct CellUpdate {
    void Serialize(Net::BitStream* out) const;
    bool Deserialize(Net::BitStream* in);

    DataStructures::Table::Cell cellValue;
    DataStructures::Table::ColumnType columnType = DataStructures::Table::NUMERIC;
    char columnName[kDatabaseNameChars] = {};
};
