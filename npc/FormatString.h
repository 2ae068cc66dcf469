#pragma once
#include "server/amx/amx.h"

#include <cstddef>

// printf-like formatting of a script's format text and arguments, as the natives printf and
// format use it. Conversions: d i (decimal), b (binary), h x (upper-case hexadecimal), c, f, s;
// flags '-' and '0', a width and a precision, each also from an argument with '*'.
//
// Every value argument is passed by reference: parameter i holds a script address and the value
// is the cell there. Arguments are read only through the machine's address check and only as
// far as the call passed them; a conversion whose argument is missing or refused writes nothing.
//
// Writes at most room characters and a terminating NUL into output (which holds room + 1 bytes)
// and returns the count of characters; argIndex moves behind the last argument used.
int FormatScriptString(char* output, int room, const char* format, AMX* amx, const cell* params, int& argIndex);
// The same with other element widths: text of bytes formatted into cells, and text of cells
// formatted into cells (one character per cell, a format cell copied as it stands). output holds
// room + 1 cells.
int FormatScriptBytesToCells(cell* output, int room, const char* format, AMX* amx, const cell* params, int& argIndex);
int FormatScriptCellsToCells(cell* output, int room, const cell* format, AMX* amx, const cell* params, int& argIndex);

// The natives' form: the format text is the script string at parameter formatIndex, the values
// follow it. The result lives in one 4096-byte buffer that the next call overwrites.
constexpr std::size_t kFormatBufferSize = 4096;
const char* FormatScriptText(AMX* amx, const cell* params, int formatIndex);
