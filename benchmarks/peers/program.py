"""The workload of bench_peers.py: a program for the RV32I core of cpu.v, its memory image, and a
model of what it computes.

The program loops for ever. Each pass fills a 16-word array from a xorshift32 generator,
insertion-sorts it (unsigned), folds the sorted array into a running checksum, mixes in a few
more instructions, and stores the checksum and the number of finished passes at RESULT and
PASSES. One pass takes about 3300 clock cycles, so any run of 4000 cycles or more ends with a checkable
state: `expected(passes)` gives the checksum that the program must have stored after `passes`
passes.

The memory is 1024 words (4 KiB) at byte addresses 0..0xfff; simulators index it with
(address >> 2) & 1023.
"""

MEMORY_WORDS = 1024
ARRAY = 0x700        # 16 words of data
N = 16
RESULT = 0x7F0       # the running checksum
PASSES = 0x7F4       # the number of finished passes
SEED = 0x12345678

MASK = 0xFFFFFFFF

REGISTERS = {"zero": 0, "ra": 1, "sp": 2, "gp": 3, "tp": 4, "t0": 5, "t1": 6, "t2": 7, "s0": 8,
             "s1": 9, "a0": 10, "a1": 11, "a2": 12, "a3": 13, "a4": 14, "a5": 15, "a6": 16,
             "a7": 17, "s2": 18, "s3": 19, "s4": 20, "s5": 21, "s6": 22, "s7": 23, "s8": 24,
             "s9": 25, "s10": 26, "s11": 27, "t3": 28, "t4": 29, "t5": 30, "t6": 31}


class Assembler:
    """Just enough of an RV32I assembler for the program below: one method per instruction,
    labels resolved when `words()` encodes the program (branch targets may come later)."""

    def __init__(self):
        self.items = []      # (address, encoder taking the label table)
        self.labels = {}

    def label(self, name):
        self.labels[name] = 4 * len(self.items)

    def address(self, name):
        return self.labels[name]

    def words(self):
        return [encode(self.labels) for _, encode in self.items]

    def _emit(self, encode):
        self.items.append((4 * len(self.items), encode))

    # Encodings of the six formats.
    @staticmethod
    def _r(funct7, rs2, rs1, funct3, rd, opcode):
        return funct7 << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode

    @staticmethod
    def _i(imm, rs1, funct3, rd, opcode):
        assert -2048 <= imm < 2048, imm
        return (imm & 0xFFF) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode

    @staticmethod
    def _s(imm, rs2, rs1, funct3, opcode):
        assert -2048 <= imm < 2048, imm
        imm &= 0xFFF
        return (imm >> 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | (imm & 31) << 7 | opcode

    @staticmethod
    def _b(offset, rs2, rs1, funct3):
        assert -4096 <= offset < 4096 and offset % 2 == 0, offset
        o = offset & 0x1FFF
        return ((o >> 12) & 1) << 31 | ((o >> 5) & 63) << 25 | rs2 << 20 | rs1 << 15 | \
            funct3 << 12 | ((o >> 1) & 15) << 8 | ((o >> 11) & 1) << 7 | 0b1100011

    @staticmethod
    def _j(offset, rd):
        assert -(1 << 20) <= offset < (1 << 20) and offset % 2 == 0, offset
        o = offset & 0x1FFFFF
        return ((o >> 20) & 1) << 31 | ((o >> 1) & 1023) << 21 | ((o >> 11) & 1) << 20 | \
            ((o >> 12) & 255) << 12 | rd << 7 | 0b1101111

    def _reg_op(self, funct7, funct3):
        def op(rd, rs1, rs2):
            word = self._r(funct7, REGISTERS[rs2], REGISTERS[rs1], funct3, REGISTERS[rd], 0b0110011)
            self._emit(lambda labels: word)
        return op

    def _imm_op(self, funct3):
        def op(rd, rs1, imm):
            word = self._i(imm, REGISTERS[rs1], funct3, REGISTERS[rd], 0b0010011)
            self._emit(lambda labels: word)
        return op

    def _shift_op(self, funct7, funct3):
        def op(rd, rs1, shamt):
            assert 0 <= shamt < 32
            word = self._r(funct7, shamt, REGISTERS[rs1], funct3, REGISTERS[rd], 0b0010011)
            self._emit(lambda labels: word)
        return op

    def _branch(self, funct3):
        def op(rs1, rs2, target):
            here = 4 * len(self.items)
            self._emit(lambda labels: self._b(labels[target] - here, REGISTERS[rs2], REGISTERS[rs1], funct3))
        return op

    def __getattr__(self, name):
        table = {
            "add": lambda: self._reg_op(0, 0), "sub": lambda: self._reg_op(0x20, 0),
            "sll": lambda: self._reg_op(0, 1), "slt": lambda: self._reg_op(0, 2),
            "sltu": lambda: self._reg_op(0, 3), "xor": lambda: self._reg_op(0, 4),
            "srl": lambda: self._reg_op(0, 5), "sra": lambda: self._reg_op(0x20, 5),
            "or_": lambda: self._reg_op(0, 6), "and_": lambda: self._reg_op(0, 7),
            "addi": lambda: self._imm_op(0), "slti": lambda: self._imm_op(2),
            "sltiu": lambda: self._imm_op(3), "xori": lambda: self._imm_op(4),
            "ori": lambda: self._imm_op(6), "andi": lambda: self._imm_op(7),
            "slli": lambda: self._shift_op(0, 1), "srli": lambda: self._shift_op(0, 5),
            "srai": lambda: self._shift_op(0x20, 5),
            "beq": lambda: self._branch(0), "bne": lambda: self._branch(1),
            "blt": lambda: self._branch(4), "bge": lambda: self._branch(5),
            "bltu": lambda: self._branch(6), "bgeu": lambda: self._branch(7),
        }
        if name not in table:
            raise AttributeError(name)
        return table[name]()

    def lui(self, rd, imm20):
        word = (imm20 & 0xFFFFF) << 12 | REGISTERS[rd] << 7 | 0b0110111
        self._emit(lambda labels: word)

    def auipc(self, rd, imm20):
        word = (imm20 & 0xFFFFF) << 12 | REGISTERS[rd] << 7 | 0b0010111
        self._emit(lambda labels: word)

    def jal(self, rd, target):
        here = 4 * len(self.items)
        self._emit(lambda labels: self._j(labels[target] - here, REGISTERS[rd]))

    def jalr(self, rd, rs1, imm):
        word = self._i(imm, REGISTERS[rs1], 0, REGISTERS[rd], 0b1100111)
        self._emit(lambda labels: word)

    def lw(self, rd, imm, rs1):
        word = self._i(imm, REGISTERS[rs1], 2, REGISTERS[rd], 0b0000011)
        self._emit(lambda labels: word)

    def sw(self, rs2, imm, rs1):
        word = self._s(imm, REGISTERS[rs2], REGISTERS[rs1], 2, 0b0100011)
        self._emit(lambda labels: word)


def assemble():
    """The program; returns the assembler (for its labels) and the instruction words."""
    p = Assembler()
    p.lui("s0", SEED >> 12)
    p.addi("s0", "s0", SEED & 0xFFF)          # generator state (0x678 < 2048: no carry to fix)
    p.addi("s1", "zero", 0)                   # finished passes
    p.addi("s2", "zero", 0)                   # running checksum

    p.label("pass")
    # Fill the array with the next N values of the generator.
    p.addi("t0", "zero", ARRAY)
    p.addi("t1", "zero", N)
    p.label("fill")
    p.jal("ra", "xorshift")
    p.sw("s0", 0, "t0")
    p.addi("t0", "t0", 4)
    p.addi("t1", "t1", -1)
    p.bne("t1", "zero", "fill")

    # Insertion sort, unsigned: a0 walks the keys, a2 the sorted part below them.
    p.addi("a0", "zero", ARRAY + 4)
    p.addi("a1", "zero", ARRAY + 4 * N)
    p.addi("t5", "zero", ARRAY)
    p.label("sort_key")
    p.lw("t3", 0, "a0")
    p.addi("a2", "a0", -4)
    p.label("sort_shift")
    p.lw("t4", 0, "a2")
    p.bgeu("t3", "t4", "sort_place")
    p.sw("t4", 4, "a2")
    p.addi("a2", "a2", -4)
    p.bge("a2", "t5", "sort_shift")
    p.label("sort_place")
    p.sw("t3", 4, "a2")
    p.addi("a0", "a0", 4)
    p.bltu("a0", "a1", "sort_key")

    # Fold the sorted array into the checksum: s2 = rotl(s2, 5) ^ x + i; a3 counts the words
    # that are negative as signed numbers.
    p.addi("t0", "zero", ARRAY)
    p.addi("t1", "zero", 0)
    p.addi("a3", "zero", 0)
    p.label("fold")
    p.lw("t3", 0, "t0")
    p.slli("t4", "s2", 5)
    p.srli("t6", "s2", 27)
    p.or_("s2", "t4", "t6")
    p.xor("s2", "s2", "t3")
    p.add("s2", "s2", "t1")
    p.slt("t6", "t3", "zero")
    p.add("a3", "a3", "t6")
    p.addi("t0", "t0", 4)
    p.addi("t1", "t1", 1)
    p.addi("t2", "zero", N)
    p.blt("t1", "t2", "fold")

    # The instructions that the loops above leave out, each feeding the checksum.
    p.sub("s2", "s2", "a3")
    p.srai("t4", "s2", 3)
    p.and_("t4", "t4", "s0")
    p.xor("s2", "s2", "t4")
    p.label("mix_auipc")
    p.auipc("t4", 1)                          # t4 = mix_auipc + 0x1000
    p.xor("s2", "s2", "t4")
    p.sltu("t6", "s0", "s2")
    p.add("s2", "s2", "t6")
    p.andi("t6", "s1", 7)
    p.sll("t4", "s2", "t6")
    p.sra("t6", "s2", "t6")
    p.xor("s2", "t4", "t6")
    p.srl("t4", "s2", "a3")
    p.xori("t4", "t4", -1366)
    p.ori("t4", "t4", 0x101)
    p.slti("t6", "t4", -5)
    p.sltiu("a4", "t4", 1000)
    p.add("t6", "t6", "a4")
    p.add("s2", "s2", "t4")
    p.add("s2", "s2", "t6")
    p.beq("a3", "a3", "mix_skip")
    p.addi("s2", "s2", 1)                     # skipped: the branch is always taken
    p.label("mix_skip")
    p.sw("s2", RESULT, "zero")
    p.addi("s1", "s1", 1)
    p.sw("s1", PASSES, "zero")
    p.jal("zero", "pass")

    # s0 = xorshift32(s0); clobbers t2.
    p.label("xorshift")
    p.slli("t2", "s0", 13)
    p.xor("s0", "s0", "t2")
    p.srli("t2", "s0", 17)
    p.xor("s0", "s0", "t2")
    p.slli("t2", "s0", 5)
    p.xor("s0", "s0", "t2")
    p.jalr("zero", "ra", 0)
    return p, p.words()


def memory_image():
    """The initial memory: the program from address 0, zeros elsewhere."""
    _, words = assemble()
    assert 4 * len(words) <= ARRAY
    return words + [0] * (MEMORY_WORDS - len(words))


def write_hex(path):
    """The initial memory as a $readmemh file (also read by the Verilator harness)."""
    with open(path, "w") as file:
        file.writelines(f"{word:08x}\n" for word in memory_image())


def expected(passes):
    """The checksum that the program stores at RESULT after `passes` passes, computed in Python."""
    program, _ = assemble()
    auipc_value = (program.address("mix_auipc") + 0x1000) & MASK

    def signed(x):
        return x - (1 << 32) if x & 0x80000000 else x

    state, checksum = SEED, 0
    for finished in range(passes):
        array = []
        for _ in range(N):
            state ^= (state << 13) & MASK
            state ^= state >> 17
            state ^= (state << 5) & MASK
            array.append(state)
        array.sort()
        negative = 0
        for i, x in enumerate(array):
            checksum = (((((checksum << 5) | (checksum >> 27)) & MASK) ^ x) + i) & MASK
            negative += signed(x) < 0
        checksum = (checksum - negative) & MASK
        checksum ^= ((signed(checksum) >> 3) & MASK) & state
        checksum ^= auipc_value
        checksum = (checksum + (state < checksum)) & MASK
        amount = finished & 7
        checksum = ((checksum << amount) & MASK) ^ ((signed(checksum) >> amount) & MASK)
        t4 = checksum >> (negative & 31)
        t4 = (t4 ^ (-1366 & MASK)) | 0x101
        t6 = int(signed(t4) < -5) + int(t4 < 1000)
        checksum = (checksum + t4 + t6) & MASK
    return checksum
