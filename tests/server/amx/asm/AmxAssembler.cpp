/*
 * Assembles AMX text into a program image, and builds the loop, Fibonacci and forwarding programs
 * used by tests. assemble() feeds the text line by line to an Assembler, which collects code
 * cells, data cells, labels and table entries. An operand is stored as a zero cell plus a
 * reference, because its label may come later. build() then fills the references in, lays out
 * header, tables and names, and appends the cells. The first error throws an AsmError, which
 * assemble() turns into the result's error text.
 */
#include "AmxAssembler.h"

#include "server/amx/amx.h"
#include "server/amx/amxopcodes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace amxasm {

namespace {

// A type of its own, so that assemble() catches mistakes in the text and lets other exceptions
// through.
struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Section { Code, Data };

// A cell whose value is an expression resolved after every label is known.
struct Ref {
    Section section;
    // An index and not a pointer, since the cell vectors move their storage as they grow.
    std::size_t index;  // cell index in its section
    std::string expr;
    int line;
    bool relative;      // jrel: relative to the next instruction
    std::int32_t next;  // code address of the next instruction (relative refs)
};

// An entry of one of the header's tables. build() computes the value from expr for publics, public
// variables and tags; natives and libraries leave expr empty and keep the value 0.
struct Named {
    std::string name;
    std::string expr;
    std::int32_t value = 0;
    int line = 0;
};

// Holds the state of one assembly. statement() must have seen the whole text before build() runs,
// because build() needs the final label addresses and section sizes.
struct Assembler {
    int fileVersion = 8;
    int requiredVersion = 8;
    // The size of a table entry also selects the format: with 8, entries point into a name table;
    // with another value, the name sits inside the entry.
    int defsize = 8;
    bool compact = false;
    std::int32_t stack = 4096;
    std::string mainLabel;
    std::vector<Named> publics, natives, libraries, pubvars, tags;
    std::vector<std::int32_t> code, data;
    // Addresses are in bytes from the start of the label's own section, so a code label and a data
    // label can have the same value.
    std::map<std::string, std::pair<Section, std::int32_t>> labels;
    std::vector<Ref> refs;
    Section section = Section::Code;
    int line = 0;

    // Reports the line being read. resolve() runs after the last line and so takes its line number
    // as a parameter.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw AsmError("line " + std::to_string(line) + ": " + what);
    }

    std::vector<std::int32_t>& cells() { return section == Section::Code ? code : data; }

    // Splits at whitespace and commas but keeps quoted text and character literals whole, quotes
    // included, so that later steps can tell them from names.
    static std::vector<std::string> split(const std::string& s)
    {
        std::vector<std::string> out;
        std::size_t i = 0;
        while (i < s.size()) {
            if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',') {
                ++i;
                continue;
            }
            std::size_t j = i;
            if (s[i] == '"') {
                ++j;
                while (j < s.size() && s[j] != '"') {
                    // Steps over the escaped character too, so that an escaped quote doesn't end
                    // the text. If the closing quote is missing, j may end up past the end;
                    // substr() cuts the length and the outer loop stops.
                    if (s[j] == '\\')
                        ++j;
                    ++j;
                }
                ++j;
            } else if (s[i] == '\'') {
                // A literal is 3 characters long, or 4 with a backslash. Taking it by length lets
                // a blank or a comma stand between the quotes without splitting the token.
                j = std::min(s.size(), i + (s.size() > i + 1 && s[i + 1] == '\\' ? 4 : 3));
            } else {
                while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != ',')
                    ++j;
            }
            out.push_back(s.substr(i, j - i));
            i = j;
        }
        return out;
    }

    std::string unquote(const std::string& token) const
    {
        if (token.size() < 2 || token.front() != '"' || token.back() != '"')
            fail("expected a quoted text: " + token);
        std::string out;
        for (std::size_t i = 1; i + 1 < token.size(); ++i) {
            char c = token[i];
            // The bound keeps a backslash right before the closing quote from taking that quote as
            // its character; such a backslash stays as it is. Characters other than n, t and 0
            // stand for themselves after a backslash.
            if (c == '\\' && i + 2 < token.size()) {
                char e = token[++i];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
            }
            out += c;
        }
        return out;
    }

    // Returns false, leaving out untouched, for anything that isn't entirely a number; resolve()
    // relies on this to go on and try the token as a name.
    static bool parseNumber(const std::string& t, std::int64_t& out)
    {
        if (t.size() >= 3 && t.front() == '\'' && t.back() == '\'') {
            if (t[1] == '\\')
                out = t[2] == 'n' ? '\n' : t[2] == '0' ? 0 : static_cast<unsigned char>(t[2]);
            else
                out = static_cast<unsigned char>(t[1]);
            return true;
        }
        if (t.empty())
            return false;
        std::size_t pos = 0;
        bool neg = false;
        if (t[0] == '-' || t[0] == '+') {
            neg = t[0] == '-';
            pos = 1;
        }
        // stoull would itself skip blanks or accept another sign, so a digit is required right
        // after the optional one.
        if (pos >= t.size() || !std::isdigit(static_cast<unsigned char>(t[pos])))
            return false;
        try {
            std::size_t used = 0;
            // Base 0 takes the base from the prefix: 0x10 is 16 and 010 is 8. For 08 the
            // conversion stops after the 0, and the length test below then rejects the token.
            const std::uint64_t v = std::stoull(t.substr(pos), &used, 0);
            if (used != t.size() - pos)
                return false;
            out = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // Gives the value of an operand: a number, or a name with an optional offset. A label stands
    // for its byte address and a native for its index, so "buf+8" is the third cell of buf.
    std::int32_t resolve(const std::string& expr, int atLine) const
    {
        std::int64_t n = 0;
        // Going through the unsigned type keeps the low 32 bits, so 0xFFFFFFFF and -1 give the
        // same cell.
        if (parseNumber(expr, n))
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        std::string name = expr;
        std::int64_t offset = 0;
        // The search starts at the second character, so a sign at the very front isn't taken for
        // the operator. The sign found stays with the offset and parseNumber() applies it: "buf-4"
        // adds -4.
        const std::size_t op = expr.find_first_of("+-", 1);
        if (op != std::string::npos) {
            name = expr.substr(0, op);
            if (!parseNumber(expr.substr(op), offset))
                throw AsmError("line " + std::to_string(atLine) + ": bad offset in " + expr);
        }
        auto label = labels.find(name);
        int nativeIndex = -1;
        for (std::size_t i = 0; i < natives.size(); ++i)
            if (natives[i].name == name)
                nativeIndex = static_cast<int>(i);
        // A name used for both would have two values, an address and an index, so it is an error
        // instead of a silent choice.
        if (label != labels.end() && nativeIndex >= 0)
            throw AsmError("line " + std::to_string(atLine) + ": " + name + " is both a label and a native");
        if (label != labels.end())
            return static_cast<std::int32_t>(label->second.second + offset);
        if (nativeIndex >= 0)
            return static_cast<std::int32_t>(nativeIndex + offset);
        throw AsmError("line " + std::to_string(atLine) + ": unknown name " + name);
    }

    void emit(const std::string& operand, bool relative = false, std::int32_t next = 0)
    {
        // The reference is recorded first, while the cell count is still the index at which the
        // zero below will land.
        refs.push_back({section, cells().size(), operand, line, relative, next});
        cells().push_back(0);
    }

    void emitText(const std::string& text, bool packed)
    {
        if (!packed) {
            for (unsigned char c : text)
                cells().push_back(c);
            cells().push_back(0);
            return;
        }
        // The extra cell leaves room for the terminator: 3 characters fit in one cell, 4 need a
        // second one that is zero.
        const std::size_t count = text.size() / 4 + 1;
        for (std::size_t c = 0; c < count; ++c) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t i = 4 * c + k;
                const std::uint32_t ch = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
                // The first character goes into the top byte, so "abc" becomes 0x61626300.
                v |= ch << (24 - 8 * k);
            }
            cells().push_back(static_cast<std::int32_t>(v));
        }
    }

    void directive(const std::vector<std::string>& t)
    {
        const std::string& d = t[0];
        // Extra operands are accepted; just the minimum is checked.
        auto need = [&](std::size_t n) {
            if (t.size() < n + 1)
                fail(d + " needs " + std::to_string(n) + " operand(s)");
        };
        // These values are needed at once, before labels are complete, so names are not accepted
        // here.
        auto number = [&](const std::string& s) {
            std::int64_t v = 0;
            if (!parseNumber(s, v))
                fail("expected a number: " + s);
            return v;
        };
        if (d == ".version") {
            need(1);
            fileVersion = static_cast<int>(number(t[1]));
            requiredVersion = t.size() > 2 ? static_cast<int>(number(t[2])) : fileVersion;
        } else if (d == ".defsize") {
            need(1);
            defsize = static_cast<int>(number(t[1]));
        } else if (d == ".compact") {
            compact = true;
        } else if (d == ".stack") {
            need(1);
            stack = static_cast<std::int32_t>(number(t[1]));
        } else if (d == ".main") {
            need(1);
            mainLabel = t[1];
        } else if (d == ".public") {
            need(1);
            // The second operand is the label to enter at; without it, the label is expected to
            // have the public's own name.
            publics.push_back({t[1], t.size() > 2 ? t[2] : t[1], 0, line});
        } else if (d == ".native") {
            need(1);
            // The position among the .native lines is the index that sysreq.c refers to, so
            // changing their order changes the code cells.
            natives.push_back({t[1], "", 0, line});
        } else if (d == ".library") {
            need(1);
            libraries.push_back({t[1], "", 0, line});
        } else if (d == ".pubvar") {
            need(2);
            pubvars.push_back({t[1], t[2], 0, line});
        } else if (d == ".tag") {
            need(2);
            tags.push_back({t[1], t[2], 0, line});
        } else if (d == ".code") {
            section = Section::Code;
        } else if (d == ".data") {
            section = Section::Data;
        } else if (d == ".cell") {
            // Cells go into the current section, so this also places raw values between
            // instructions.
            for (std::size_t i = 1; i < t.size(); ++i)
                emit(t[i]);
        } else if (d == ".string" || d == ".packed") {
            need(1);
            emitText(unquote(t[1]), d == ".packed");
        } else if (d == ".fill") {
            need(1);
            const std::int64_t n = number(t[1]);
            // Each cell gets its own reference, so the fill value may be a label defined later. A
            // count of zero or less adds nothing.
            for (std::int64_t i = 0; i < n; ++i)
                emit(t.size() > 2 ? t[2] : "0");
        } else {
            fail("unknown directive " + d);
        }
    }

    // Searches the machine's own opcode table, so the assembler and the interpreter share one list
    // of mnemonics. fail() doesn't return, which is why no value follows it.
    int opcodeOf(const std::string& mnemonic) const
    {
        for (int op = 1; op < AMX_OPCODE_COUNT; ++op)
            if (mnemonic == amx_OpcodeInfo(op).mnemonic)
                return op;
        fail("unknown mnemonic " + mnemonic);
    }

    void instruction(const std::vector<std::string>& t)
    {
        if (section != Section::Code)
            fail("instruction outside .code");
        std::string mnemonic = t[0];
        std::transform(mnemonic.begin(), mnemonic.end(), mnemonic.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const int op = opcodeOf(mnemonic);
        const std::size_t operands = t.size() - 1;
        // The opcode goes in before the operands are checked; a wrong count throws, and the partly
        // filled sections are dropped with the Assembler.
        code.push_back(op);
        auto expect = [&](std::size_t n) {
            if (operands != n)
                fail(mnemonic + " takes " + std::to_string(n) + " operand(s)");
        };
        switch (amx_OpcodeInfo(op).shape) {
        case AMX_SHAPE_NONE:
            expect(0);
            break;
        case AMX_SHAPE_ONE:
        case AMX_SHAPE_JUMP:
        case AMX_SHAPE_SWITCH:
            expect(1);
            // A label becomes a distance from the next instruction, while a plain number is taken
            // as that distance already.
            if (op == AMX_OP_JREL) {
                std::int64_t n = 0;
                const bool raw = parseNumber(t[1], n);
                // The opcode is already in code, and its one operand cell is about to follow. For
                // a jrel at address 8 the size is 3, so the next instruction is at 16, and a label
                // at 24 gives 8.
                emit(t[1], !raw, static_cast<std::int32_t>(4 * (code.size() + 1)));
            } else {
                emit(t[1]);
            }
            break;
        case AMX_SHAPE_TWO:
            expect(2);
            emit(t[1]);
            emit(t[2]);
            break;
        case AMX_SHAPE_BYTES: {
            expect(1);
            const std::string text = unquote(t[1]);
            // Rounded up to whole cells, so that the next instruction starts on a cell: 5 bytes
            // become 8. The rounded length is what the instruction stores.
            const std::size_t padded = (text.size() + 3) / 4 * 4;
            code.push_back(static_cast<std::int32_t>(padded));
            for (std::size_t i = 0; i < padded; i += 4) {
                // Here the first character goes into the low byte, the reverse of a packed string,
                // so that the bytes lie in memory in reading order: "hell" becomes 0x6C6C6568.
                std::uint32_t v = 0;
                for (std::size_t k = 0; k < 4; ++k)
                    if (i + k < text.size())
                        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
                code.push_back(static_cast<std::int32_t>(v));
            }
            break;
        }
        case AMX_SHAPE_CASETBL:
            // One default plus pairs makes the operand count odd. The division below drops the
            // default: 5 operands are 2 pairs.
            if (operands < 1 || operands % 2 != 1)
                fail("casetbl takes a default label and value-label pairs");
            code.push_back(static_cast<std::int32_t>(operands / 2));
            emit(t[1]);
            for (std::size_t i = 2; i < t.size(); ++i)
                emit(t[i]);
            break;
        }
    }

    // Handles one line whose comment has been removed: any labels, then at most one directive or
    // instruction.
    void statement(std::string s)
    {
        // Labels first: "name:" at the start of the statement.
        for (;;) {
            std::size_t i = 0;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '@' ||
                                    s[j] == '.'))
                ++j;
            // The colon must follow the name directly. A word that starts with a dot is left for
            // directive().
            if (j > i && j < s.size() && s[j] == ':' && s[i] != '.') {
                const std::string name = s.substr(i, j - i);
                if (labels.count(name))
                    fail("label defined twice: " + name);
                // The label takes the address of the next cell of the current section, so a label
                // before a section change belongs to the old section.
                labels[name] = {section, static_cast<std::int32_t>(4 * cells().size())};
                s = s.substr(j + 1);
                // The rest of the line goes round again, so several labels may share a line and an
                // address.
                continue;
            }
            break;
        }
        const std::vector<std::string> t = split(s);
        if (t.empty())
            return;
        if (t[0][0] == '.')
            directive(t);
        else
            instruction(t);
    }

    static std::string stripComment(const std::string& s)
    {
        bool quoted = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // A semicolon inside quoted text is part of the text. A quote after a backslash
            // doesn't open or close it.
            if (s[i] == '"' && (i == 0 || s[i - 1] != '\\'))
                quoted = !quoted;
            if (s[i] == ';' && !quoted)
                return s.substr(0, i);
        }
        return s;
    }

    // Turns the collected parts into the file: header, the five tables, names, code, data.
    // References come first, because the sections must hold their final values before they are
    // written.
    std::vector<std::uint8_t> build(bool forceCompact)
    {
        // Resolve references now that every label is known.
        for (const Ref& r : refs) {
            std::int32_t v = resolve(r.expr, r.line);
            // Turns the target address into the distance from the next instruction.
            if (r.relative)
                v -= r.next;
            (r.section == Section::Code ? code : data)[r.index] = v;
        }
        for (std::vector<Named>* n : {&publics, &pubvars})
            for (Named& e : *n)
                e.value = resolve(e.expr, e.line);
        for (Named& e : tags)
            e.value = resolve(e.expr, e.line);
        auto byName = [](const Named& a, const Named& b) { return a.name < b.name; };
        // After sorting, a public's index follows its name and not its place in the source, so
        // callers have to look it up by name. Natives are left in source order, because code cells
        // already hold their indexes.
        std::sort(publics.begin(), publics.end(), byName);
        std::sort(pubvars.begin(), pubvars.end(), byName);
        std::sort(tags.begin(), tags.end(), [](const Named& a, const Named& b) { return a.value < b.value; });

        const bool useNameTable = defsize == 8;
        std::size_t longest = 0;
        std::vector<const std::vector<Named>*> tables = {&publics, &natives, &libraries, &pubvars, &tags};
        for (auto* tbl : tables)
            for (const Named& e : *tbl)
                longest = std::max(longest, e.name.size());

        AMXProgramHeader h{};
        h.magic = AMX_MAGIC;
        h.file_version = static_cast<std::int8_t>(fileVersion);
        h.required_version = static_cast<std::int8_t>(requiredVersion);
        h.defsize = static_cast<std::int16_t>(defsize);
        std::int32_t at = sizeof(AMXProgramHeader);
        // Must list the same tables in the same order as above, since the loops below pair them by
        // position.
        std::int32_t* starts[] = {&h.publics, &h.natives, &h.libraries, &h.pubvars, &h.tags};
        for (std::size_t i = 0; i < tables.size(); ++i) {
            *starts[i] = at;
            at += static_cast<std::int32_t>(tables[i]->size()) * defsize;
        }
        std::vector<std::uint8_t> names;
        std::vector<std::int32_t> nameOffsets;
        h.nametable = at;
        if (useNameTable) {
            // The name table opens with the length of the longest name in 16 bits, low byte first.
            names.push_back(static_cast<std::uint8_t>(longest));
            names.push_back(static_cast<std::uint8_t>(longest >> 8));
            for (auto* tbl : tables)
                for (const Named& e : *tbl) {
                    // Offsets count from the start of the file, hence the table's own position is
                    // added. They are collected in table order, the order in which the entries are
                    // written below.
                    nameOffsets.push_back(at + static_cast<std::int32_t>(names.size()));
                    names.insert(names.end(), e.name.begin(), e.name.end());
                    names.push_back(0);
                }
            // Padding keeps the table's length a multiple of 4, so it doesn't shift the code off a
            // cell boundary.
            while (names.size() % 4)
                names.push_back(0);
        }
        h.cod = at + static_cast<std::int32_t>(names.size());
        // Without a name table its position equals the start of the code, which marks it as empty.
        if (!useNameTable)
            h.nametable = h.cod;
        // Positions from here on describe the expanded program, four bytes per cell, even when the
        // file itself is written compact.
        h.dat = h.cod + 4 * static_cast<std::int32_t>(code.size());
        h.hea = h.dat + 4 * static_cast<std::int32_t>(data.size());
        h.memory_size = h.hea + stack;
        h.main_entry = mainLabel.empty() ? -1 : resolve(mainLabel, 0);

        // Zeroed, so a name written inside a table entry is followed by zero bytes without an
        // explicit terminator.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(h.cod), 0);
        std::size_t nameIndex = 0;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            std::int32_t entry = *starts[i];
            for (const Named& e : *tables[i]) {
                std::memcpy(&image[static_cast<std::size_t>(entry)], &e.value, 4);
                if (useNameTable) {
                    std::memcpy(&image[static_cast<std::size_t>(entry) + 4], &nameOffsets[nameIndex++], 4);
                } else {
                    // 19 characters and a terminating zero make 20 bytes for the name.
                    if (e.name.size() > 19)
                        throw AsmError("name too long for inline tables: " + e.name);
                    std::memcpy(&image[static_cast<std::size_t>(entry) + 4], e.name.data(), e.name.size());
                }
                entry += defsize;
            }
        }
        std::copy(names.begin(), names.end(), image.begin() + h.nametable);

        std::vector<std::int32_t> all = code;
        all.insert(all.end(), data.begin(), data.end());
        // Either the directive in the text or the caller's argument is enough.
        if (compact || forceCompact) {
            h.flags = AMX_HEADER_COMPACT;
            for (std::int32_t v : all) {
                const auto group = encodeCompactCell(v);
                image.insert(image.end(), group.begin(), group.end());
            }
        } else {
            for (std::int32_t v : all) {
                std::uint8_t b[4];
                std::memcpy(b, &v, 4);
                image.insert(image.end(), b, b + 4);
            }
        }
        // Known once the last cell is written, and smaller than the expanded size when cells were
        // shortened. The header is copied in after this, because flags and size are set late.
        h.size = static_cast<std::int32_t>(image.size());
        std::memcpy(image.data(), &h, sizeof h);
        return image;
    }
};

} // namespace

// Stores a cell in as few groups of 7 bits as keep its value and sign, most significant group
// first, with the top bit set on each byte that has a successor. 300 gives the groups 2 and 44 and
// is written as 0x82 0x2C; -1 takes the single byte 0x7F.
std::vector<std::uint8_t> encodeCompactCell(std::int32_t value)
{
    std::vector<std::uint8_t> groups; // least significant first
    std::int32_t v = value;
    for (;;) {
        const auto byte = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7; // arithmetic: keeps the sign
        groups.push_back(byte);
        // Bit 0x40 of the leading group is the sign when read back, so encoding may stop once the
        // rest agrees with it. 63 fits in one byte; 64 has that bit set and needs a zero group in
        // front: 0x80 0x40.
        if ((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)))
            break;
    }
    std::reverse(groups.begin(), groups.end());
    for (std::size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    return groups;
}

Result assemble(const std::string& text, bool compact)
{
    Result result;
    Assembler a;
    try {
        std::istringstream in(text);
        std::string lineText;
        while (std::getline(in, lineText)) {
            // Counted before the statement is handled, so error messages number lines from 1.
            ++a.line;
            a.statement(Assembler::stripComment(lineText));
        }
        // If anything throws, ok is not set and the image stays empty.
        result.image = a.build(compact);
        result.ok = true;
    } catch (const AsmError& e) {
        result.error = e.what();
    }
    return result;
}

namespace {

// How a for loop's counter at -8 runs: its start, the limit its test compares it with, the jump
// that leaves the loop, and its step.
struct Counter {
    // The braces are placeholders that withBounds() replaces with numbers later. At the test, the
    // counter is in pri and the limit in alt, so jsgeq leaves once the counter reaches the limit,
    // before the body runs.
    const char* start = "{from}";
    const char* limit = "{to}";
    const char* leave = "jsgeq";
    const char* step = "    inc.s -8\n";
};

// main with a sum at -4 (starting at `first`) and a for loop over the counter, the body in
// between; main returns what `result` loads.
std::string forLoop(const std::string& body, const std::string& result = "    load.s.pri -4\n",
                    const Counter& c = {}, const char* first = "0")
{
    // substr(1) drops the newline that opens a raw string, so the body must begin with one. The
    // result is loaded before "stack 8" removes the two locals.
    return std::string("\nmain:\n    proc\n    push.c ") + first + "            ; -4 sum\n    push.c " + c.start +
           "\nloop:\n    load.s.pri -8\n    const.alt " + c.limit + "\n    " + c.leave + " done\n" + body.substr(1) +
           c.step + "    jump loop\ndone:\n" + result + "    stack 8\n    retn\n";
}

const char* const kSumBody = R"(
    load.s.pri -4
    load.s.alt -8
    add
    stor.s.pri -4
)";

} // namespace

// Built on the first call and kept, so the returned reference stays valid. Counting up runs from
// {from} to one below {to}, counting down from {to} to one above {from}: for 0 and 3 the sums are
// 0+1+2 = 3 and 3+2+1 = 6. An empty range returns the starting value. The native call shape pushes
// 500, the masked counter and the byte count 8, then removes those three cells with "stack 12".
const std::vector<LoopShape>& loopShapes()
{
    // Locals: -4 the sum, -8 the counter, then what a shape needs beyond them.
    static const std::vector<LoopShape> shapes = {
        {"sum into a local", forLoop(kSumBody)},
        {"sum into a global", forLoop(R"(
    load.pri sum
    load.s.alt -8
    add
    stor.pri sum
)", "    load.pri sum\n") + ".data\nsum: .cell 0\n"},
        {"counting down", forLoop(kSumBody, "    load.s.pri -4\n", {"{to}", "{from}", "jsleq", "    dec.s -8\n"})},
        {"step of 2", forLoop(kSumBody, "    load.s.pri -4\n",
                              {"{from}", "{to}", "jsgeq", "    load.s.pri -8\n    add.c 2\n    stor.s.pri -8\n"})},
        {"multiply", forLoop(R"(
    load.s.pri -4       ; h = h * 31 + i
    smul.c 31
    load.s.alt -8
    add
    stor.s.pri -4
)")},
        {"product", forLoop(R"(
    load.s.pri -4       ; p = p * i
    load.s.alt -8
    smul
    stor.s.pri -4
)", "    load.s.pri -4\n", {}, "1")},
        {"branch", forLoop(R"(
    load.s.pri -8       ; odd i: sum += i, even: sum += 3
    const.alt 1
    and
    jzer even
    load.s.pri -4
    load.s.alt -8
    add
    stor.s.pri -4
    jump next
even:
    load.s.pri -4
    add.c 3
    stor.s.pri -4
next:
)")},
        {"nested", R"(
main:
    proc
    push.c 0            ; -4 sum
    push.c {from}       ; -8 i
outer:
    load.s.pri -8
    const.alt {to}
    jsgeq done
    push.c {from}       ; -12 j
inner:
    load.s.pri -12
    const.alt {to}
    jsgeq next
    load.s.pri -8       ; sum += i * j
    load.s.alt -12
    smul
    load.s.alt -4
    add
    stor.s.pri -4
    inc.s -12
    jump inner
next:
    stack 4
    inc.s -8
    jump outer
done:
    load.s.pri -4
    stack 8
    retn
)"},
        {"while", R"(
main:
    proc
    push.c 0            ; -4 sum
    push.c {from}       ; -8 i
    push.c {to}         ; -12 n
loop:
    load.s.pri -8       ; while (i < n)
    load.s.alt -12
    jsgeq done
    load.s.pri -4
    load.s.alt -8
    add
    stor.s.pri -4
    inc.s -8
    jump loop
done:
    load.s.pri -4
    stack 12
    retn
)"},
        {"native call", forLoop(R"(
    push.c 500          ; sum += max(i & 1023, 500)
    load.s.pri -8
    const.alt 1023
    and
    push.pri
    push.c 8
    sysreq.c max
    stack 12
    load.s.alt -4
    add
    stor.s.pri -4
)")},
    };
    return shapes;
}

std::string withBounds(std::string text, std::int32_t from, std::int32_t to)
{
    for (const auto& [key, value] : {std::pair<std::string, std::int32_t>{"{from}", from}, {"{to}", to}}) {
        // The search resumes where the number was written; a number contains no brace, so it can't
        // match again and the loop ends.
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), std::to_string(value));
    }
    return text;
}

// Each program declares the native max, so a host must be ready to bind it even for shapes that
// don't call it.
std::string loopProgram(const LoopShape& shape, std::int32_t from, std::int32_t to)
{
    return withBounds(std::string(".main main\n.native max\n.code\n    halt 0\n") + shape.text, from, to);
}

// The argument is at frame offset 12, after the saved frame, the return address and the byte
// count. fib(n-1) waits on the stack while fib(n-2) runs. For n below 2 the jump leaves n itself
// in pri as the result. With publicFib the function is also a public that can be started directly.
std::string fibonacciProgram(int n, bool publicFib)
{
    return std::string(".main main\n") + (publicFib ? ".public fib\n" : "") + R"(.code
    halt 0
main:
    proc
    push.c )" + std::to_string(n) + R"(
    push.c 4
    call fib
    retn
fib:                ; fib(n) = n < 2 ? n : fib(n-1) + fib(n-2)
    proc
    load.s.pri 12
    const.alt 2
    jsless small
    add.c -1
    push.pri
    push.c 4
    call fib
    push.pri
    load.s.pri 12
    add.c -2
    push.pri
    push.c 4
    call fib
    pop.alt
    add
small:
    retn
)";
}

// Writes one native declaration and one public function per name. The result of the native is
// parked in alt while the stack pointer goes back to the frame, because retn needs the stack as
// proc left it; then it returns to pri as the function's value.
Forwarders nativeForwarders(const std::vector<std::string>& natives)
{
    Forwarders f;
    for (const std::string& n : natives) {
        f.directives += ".native " + n + "\n.public f_" + n + "\n";
        // STK = FRM + 8: the native sees this function's argument count and arguments.
        f.code += "f_" + n + ":\n    proc\n    addr.pri 8\n    sctrl 4\n    sysreq.c " + n +
                  "\n    move.alt\n    lctrl 5\n    sctrl 4\n    move.pri\n    retn\n";
    }
    return f;
}

} // namespace amxasm
