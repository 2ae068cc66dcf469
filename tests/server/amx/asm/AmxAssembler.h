#pragma once
// Turns program text into a compiled program image (header, tables, name table, code, data),
// plain or compact, so that test, fuzz and benchmark programs are written here as text.
//
// Text, one statement per line; ';' starts a comment:
//   .version FILE [REQUIRED]   format version (default 8 8)
//   .defsize 8|24              table entry size (default 8: names in the name table)
//   .compact                   compact-encode code and data
//   .stack BYTES               stack and heap bytes (default 4096)
//   .main LABEL                entry point of main (default: none)
//   .public NAME [LABEL]       public function (label defaults to the name)
//   .native NAME               native table entry, in index order
//   .library NAME              library table entry
//   .pubvar NAME LABEL         public variable
//   .tag NAME ID               tag
//   .code / .data              section for what follows (default .code)
//   LABEL:                     label (may precede a statement on the same line)
//   MNEMONIC OPERANDS          one instruction; operands: numbers (10, -3, 0x1F, 'a'), labels,
//                              label+N / label-N, native names (their index)
//   .cell V...                 raw cells; .string "t" unpacked, .packed "t" packed; .fill N [V]
// Forms of their own: "jrel LABEL" is relative to the next instruction; "casetbl DEFAULT [VALUE LABEL]..."
// writes the count itself; "symbol "text"" and "file "text"" write the byte count and padded bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace amxasm {

struct Result {
    bool ok = false;
    std::string error; // "line N: ..." when not ok
    std::vector<std::uint8_t> image;
};

// compact forces the compact encoding whatever the text says.
Result assemble(const std::string& text, bool compact = false);

// A recursive Fibonacci program: main returns fib(n); `publicFib` also exports fib itself.
std::string fibonacciProgram(int n, bool publicFib = false);

// Loops of the shapes scripts have, as their compiler writes them: each counts from `from`
// towards `to` (the counting-down shape from `to` down to `from`), and main returns a value
// that every variable the loop changed enters. The text holds {from} and {to} for the bounds;
// loopProgram fills them in. Natives named: max (the core module's).
struct LoopShape {
    const char* name;
    std::string text;
};
const std::vector<LoopShape>& loopShapes();
std::string loopProgram(const LoopShape& shape, std::int32_t from, std::int32_t to);
// The text with every {from} and {to} replaced by the bounds.
std::string withBounds(std::string text, std::int32_t from, std::int32_t to);

// One forwarding public per native ("f_" + name) that hands the arguments it received to the
// native unchanged: `directives` go before the code section, `code` inside it.
struct Forwarders {
    std::string directives;
    std::string code;
};
Forwarders nativeForwarders(const std::vector<std::string>& natives);

// Encodes one cell as a compact group (1 to 5 bytes).
std::vector<std::uint8_t> encodeCompactCell(std::int32_t value);

} // namespace amxasm
