#pragma once
// The opcode set, in opcode order. Every table indexed by opcode is generated from this list.
// Shapes: NONE no operand, ONE one, TWO two, JUMP a code address, SWITCH the code address of a
// case table, BYTES a byte count and that many bytes, CASETBL a count n and n + 1 pairs.

#define AMX_OPCODES(X) \
    X(0, NONE, "none", NONE)              /* invalid */ \
    X(1, LOAD_PRI, "load.pri", ONE)       /* PRI = [op] */ \
    X(2, LOAD_ALT, "load.alt", ONE)       /* ALT = [op] */ \
    X(3, LOAD_S_PRI, "load.s.pri", ONE)   /* PRI = [FRM + op] */ \
    X(4, LOAD_S_ALT, "load.s.alt", ONE)   /* ALT = [FRM + op] */ \
    X(5, LREF_PRI, "lref.pri", ONE)       /* PRI = [[op]] */ \
    X(6, LREF_ALT, "lref.alt", ONE)       /* ALT = [[op]] */ \
    X(7, LREF_S_PRI, "lref.s.pri", ONE)   /* PRI = [[FRM + op]] */ \
    X(8, LREF_S_ALT, "lref.s.alt", ONE)   /* ALT = [[FRM + op]] */ \
    X(9, LOAD_I, "load.i", NONE)          /* PRI = [PRI] */ \
    X(10, LODB_I, "lodb.i", ONE)          /* PRI = op bytes at PRI */ \
    X(11, CONST_PRI, "const.pri", ONE)    /* PRI = op */ \
    X(12, CONST_ALT, "const.alt", ONE)    /* ALT = op */ \
    X(13, ADDR_PRI, "addr.pri", ONE)      /* PRI = FRM + op */ \
    X(14, ADDR_ALT, "addr.alt", ONE)      /* ALT = FRM + op */ \
    X(15, STOR_PRI, "stor.pri", ONE)      /* [op] = PRI */ \
    X(16, STOR_ALT, "stor.alt", ONE)      /* [op] = ALT */ \
    X(17, STOR_S_PRI, "stor.s.pri", ONE)  /* [FRM + op] = PRI */ \
    X(18, STOR_S_ALT, "stor.s.alt", ONE)  /* [FRM + op] = ALT */ \
    X(19, SREF_PRI, "sref.pri", ONE)      /* [[op]] = PRI */ \
    X(20, SREF_ALT, "sref.alt", ONE)      /* [[op]] = ALT */ \
    X(21, SREF_S_PRI, "sref.s.pri", ONE)  /* [[FRM + op]] = PRI */ \
    X(22, SREF_S_ALT, "sref.s.alt", ONE)  /* [[FRM + op]] = ALT */ \
    X(23, STOR_I, "stor.i", NONE)         /* [ALT] = PRI */ \
    X(24, STRB_I, "strb.i", ONE)          /* op bytes of PRI to ALT */ \
    X(25, LIDX, "lidx", NONE)             /* PRI = [ALT + 4 * PRI] */ \
    X(26, LIDX_B, "lidx.b", ONE)          /* PRI = [ALT + (PRI << op)] */ \
    X(27, IDXADDR, "idxaddr", NONE)       /* PRI = ALT + 4 * PRI */ \
    X(28, IDXADDR_B, "idxaddr.b", ONE)    /* PRI = ALT + (PRI << op) */ \
    X(29, ALIGN_PRI, "align.pri", ONE)    /* byte address within a cell */ \
    X(30, ALIGN_ALT, "align.alt", ONE) \
    X(31, LCTRL, "lctrl", ONE)            /* PRI = a machine register */ \
    X(32, SCTRL, "sctrl", ONE)            /* a machine register = PRI */ \
    X(33, MOVE_PRI, "move.pri", NONE)     /* PRI = ALT */ \
    X(34, MOVE_ALT, "move.alt", NONE)     /* ALT = PRI */ \
    X(35, XCHG, "xchg", NONE)             /* swap PRI and ALT */ \
    X(36, PUSH_PRI, "push.pri", NONE) \
    X(37, PUSH_ALT, "push.alt", NONE) \
    X(38, PUSH_R, "push.r", ONE)          /* push PRI op times */ \
    X(39, PUSH_C, "push.c", ONE)          /* push op */ \
    X(40, PUSH, "push", ONE)              /* push [op] */ \
    X(41, PUSH_S, "push.s", ONE)          /* push [FRM + op] */ \
    X(42, POP_PRI, "pop.pri", NONE) \
    X(43, POP_ALT, "pop.alt", NONE) \
    X(44, STACK, "stack", ONE)            /* ALT = STK; STK += op */ \
    X(45, HEAP, "heap", ONE)              /* ALT = HEA; HEA += op */ \
    X(46, PROC, "proc", NONE)             /* push FRM; FRM = STK */ \
    X(47, RET, "ret", NONE)               /* pop FRM, pop return address */ \
    X(48, RETN, "retn", NONE)             /* RET, then drop the arguments */ \
    X(49, CALL, "call", JUMP) \
    X(50, CALL_PRI, "call.pri", NONE)     /* not executable */ \
    X(51, JUMP, "jump", JUMP) \
    X(52, JREL, "jrel", ONE)              /* jump op bytes past the next instruction */ \
    X(53, JZER, "jzer", JUMP) \
    X(54, JNZ, "jnz", JUMP) \
    X(55, JEQ, "jeq", JUMP) \
    X(56, JNEQ, "jneq", JUMP) \
    X(57, JLESS, "jless", JUMP)           /* unsigned */ \
    X(58, JLEQ, "jleq", JUMP) \
    X(59, JGRTR, "jgrtr", JUMP) \
    X(60, JGEQ, "jgeq", JUMP) \
    X(61, JSLESS, "jsless", JUMP)         /* signed */ \
    X(62, JSLEQ, "jsleq", JUMP) \
    X(63, JSGRTR, "jsgrtr", JUMP) \
    X(64, JSGEQ, "jsgeq", JUMP) \
    X(65, SHL, "shl", NONE)               /* PRI <<= ALT */ \
    X(66, SHR, "shr", NONE)               /* PRI >>= ALT, logical */ \
    X(67, SSHR, "sshr", NONE)             /* PRI >>= ALT, arithmetic */ \
    X(68, SHL_C_PRI, "shl.c.pri", ONE) \
    X(69, SHL_C_ALT, "shl.c.alt", ONE) \
    X(70, SHR_C_PRI, "shr.c.pri", ONE) \
    X(71, SHR_C_ALT, "shr.c.alt", ONE) \
    X(72, SMUL, "smul", NONE) \
    X(73, SDIV, "sdiv", NONE)             /* floored: PRI = PRI / ALT, ALT = remainder */ \
    X(74, SDIV_ALT, "sdiv.alt", NONE)     /* floored: PRI = ALT / PRI, ALT = remainder */ \
    X(75, UMUL, "umul", NONE) \
    X(76, UDIV, "udiv", NONE) \
    X(77, UDIV_ALT, "udiv.alt", NONE) \
    X(78, ADD, "add", NONE) \
    X(79, SUB, "sub", NONE)               /* PRI - ALT */ \
    X(80, SUB_ALT, "sub.alt", NONE)       /* ALT - PRI */ \
    X(81, AND, "and", NONE) \
    X(82, OR, "or", NONE) \
    X(83, XOR, "xor", NONE) \
    X(84, NOT, "not", NONE)               /* logical not */ \
    X(85, NEG, "neg", NONE) \
    X(86, INVERT, "invert", NONE)         /* bitwise complement */ \
    X(87, ADD_C, "add.c", ONE) \
    X(88, SMUL_C, "smul.c", ONE) \
    X(89, ZERO_PRI, "zero.pri", NONE) \
    X(90, ZERO_ALT, "zero.alt", NONE) \
    X(91, ZERO, "zero", ONE)              /* [op] = 0 */ \
    X(92, ZERO_S, "zero.s", ONE)          /* [FRM + op] = 0 */ \
    X(93, SIGN_PRI, "sign.pri", NONE)     /* sign-extend the low byte */ \
    X(94, SIGN_ALT, "sign.alt", NONE) \
    X(95, EQ, "eq", NONE) \
    X(96, NEQ, "neq", NONE) \
    X(97, LESS, "less", NONE)             /* unsigned */ \
    X(98, LEQ, "leq", NONE) \
    X(99, GRTR, "grtr", NONE) \
    X(100, GEQ, "geq", NONE) \
    X(101, SLESS, "sless", NONE)          /* signed */ \
    X(102, SLEQ, "sleq", NONE) \
    X(103, SGRTR, "sgrtr", NONE) \
    X(104, SGEQ, "sgeq", NONE) \
    X(105, EQ_C_PRI, "eq.c.pri", ONE) \
    X(106, EQ_C_ALT, "eq.c.alt", ONE) \
    X(107, INC_PRI, "inc.pri", NONE) \
    X(108, INC_ALT, "inc.alt", NONE) \
    X(109, INC, "inc", ONE)               /* [op] += 1 */ \
    X(110, INC_S, "inc.s", ONE)           /* [FRM + op] += 1 */ \
    X(111, INC_I, "inc.i", NONE)          /* [PRI] += 1 */ \
    X(112, DEC_PRI, "dec.pri", NONE) \
    X(113, DEC_ALT, "dec.alt", NONE) \
    X(114, DEC, "dec", ONE) \
    X(115, DEC_S, "dec.s", ONE) \
    X(116, DEC_I, "dec.i", NONE) \
    X(117, MOVS, "movs", ONE)             /* copy op bytes from PRI to ALT */ \
    X(118, CMPS, "cmps", ONE)             /* compare op bytes at ALT and PRI */ \
    X(119, FILL, "fill", ONE)             /* fill op bytes at ALT with PRI */ \
    X(120, HALT, "halt", ONE)             /* end the run with code op */ \
    X(121, BOUNDS, "bounds", ONE)         /* PRI above op, unsigned: error 4 */ \
    X(122, SYSREQ_PRI, "sysreq.pri", NONE) /* call native number PRI */ \
    X(123, SYSREQ_C, "sysreq.c", ONE)     /* call native number op */ \
    X(124, FILE, "file", BYTES)           /* not executable */ \
    X(125, LINE, "line", TWO) \
    X(126, SYMBOL, "symbol", BYTES) \
    X(127, SRANGE, "srange", TWO) \
    X(128, JUMP_PRI, "jump.pri", NONE)    /* not executable */ \
    X(129, SWITCH, "switch", SWITCH) \
    X(130, CASETBL, "casetbl", CASETBL)   /* read through SWITCH only */ \
    X(131, SWAP_PRI, "swap.pri", NONE)    /* exchange PRI and [STK] */ \
    X(132, SWAP_ALT, "swap.alt", NONE) \
    X(133, PUSHADDR, "pushaddr", ONE)     /* push FRM + op */ \
    X(134, NOP, "nop", NONE) \
    X(135, SYSREQ_D, "sysreq.d", ONE)     /* direct native call; only made by binding */ \
    X(136, SYMTAG, "symtag", ONE) \
    X(137, BREAK, "break", NONE)          /* call the debug hook */

enum AMXOpcode : int {
#define AMX_OPCODE_ENUM(num, name, text, shape) AMX_OP_##name = num,
    AMX_OPCODES(AMX_OPCODE_ENUM)
#undef AMX_OPCODE_ENUM
    AMX_OPCODE_COUNT
};

enum AMXOperandShape : int {
    AMX_SHAPE_NONE,
    AMX_SHAPE_ONE,
    AMX_SHAPE_TWO,
    AMX_SHAPE_JUMP,
    AMX_SHAPE_SWITCH,
    AMX_SHAPE_BYTES,
    AMX_SHAPE_CASETBL,
};

struct AMXOpcodeInfo {
    const char* mnemonic;
    AMXOperandShape shape;
};

inline const AMXOpcodeInfo& amx_OpcodeInfo(int opcode)
{
    static const AMXOpcodeInfo table[] = {
#define AMX_OPCODE_INFO(num, name, text, shape) {text, AMX_SHAPE_##shape},
        AMX_OPCODES(AMX_OPCODE_INFO)
#undef AMX_OPCODE_INFO
    };
    static_assert(sizeof(table) / sizeof(table[0]) == 138, "138 opcodes");
    return table[opcode];
}
