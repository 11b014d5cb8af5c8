// A small multi-cycle RV32I core: every instruction steps through FETCH, DECODE, EXECUTE and,
// where it needs them, MEMORY and WRITEBACK (3 to 5 clock cycles per instruction).
//
// Implemented: LUI AUIPC JAL JALR, the six branches, LW SW, the nine OP-IMM and ten OP
// instructions. Byte and half-word accesses, FENCE and SYSTEM are left out; an unknown
// instruction does nothing and moves on to the next one.
//
// The memory is outside the core and answered by whoever drives it: each cycle the core shows
// mem_addr, mem_wdata and mem_we, which come straight from flip-flops, and the driver answers
// with mem_rdata = mem[mem_addr] before the clock edge and performs the write (if mem_we) at the
// edge. The core samples mem_rdata at the edge: the instruction word in FETCH, the loaded word
// in MEMORY.
//
// Every flip-flop has a synchronous reset, the 31 registers of the register file included, so
// that a gate-level simulator with unknown initial values (Icarus Verilog) sees none of them.
module cpu (
    input clk,
    input rst,
    input [31:0] mem_rdata,
    output [31:0] mem_addr,
    output [31:0] mem_wdata,
    output mem_we
);
    localparam [2:0] FETCH = 3'd0, DECODE = 3'd1, EXECUTE = 3'd2, MEMORY = 3'd3, WRITEBACK = 3'd4;

    localparam [6:0] OP_LUI = 7'b0110111, OP_AUIPC = 7'b0010111, OP_JAL = 7'b1101111,
                     OP_JALR = 7'b1100111, OP_BRANCH = 7'b1100011, OP_LOAD = 7'b0000011,
                     OP_STORE = 7'b0100011, OP_IMM = 7'b0010011, OP_REG = 7'b0110011;

    reg [2:0] state;
    reg [31:0] pc;       // address of the instruction being executed
    reg [31:0] ir;       // the instruction, latched in FETCH
    reg [31:0] a, b;     // the two source registers, read in DECODE
    reg [31:0] result;   // ALU result, link address, load/store address or loaded word

    // Decoding.
    wire [6:0] opcode = ir[6:0];
    wire [4:0] rd = ir[11:7];
    wire [2:0] funct3 = ir[14:12];
    wire [4:0] rs1 = ir[19:15];
    wire [4:0] rs2 = ir[24:20];
    wire alt = ir[30];   // SUB and SRA(I)

    wire [31:0] imm_i = {{20{ir[31]}}, ir[31:20]};
    wire [31:0] imm_s = {{20{ir[31]}}, ir[31:25], ir[11:7]};
    wire [31:0] imm_b = {{19{ir[31]}}, ir[31], ir[7], ir[30:25], ir[11:8], 1'b0};
    wire [31:0] imm_u = {ir[31:12], 12'b0};
    wire [31:0] imm_j = {{11{ir[31]}}, ir[31], ir[19:12], ir[20], ir[30:21], 1'b0};

    // Register file: x1..x31 in flip-flops (x0 reads as zero), two read ports used in DECODE and
    // one write port used in WRITEBACK. Kept as one flat vector so that Yosys builds plain
    // flip-flops and multiplexers and no memory cell.
    wire [32 * 32 - 1:0] regs;
    assign regs[31:0] = 32'd0;
    wire reg_write = state == WRITEBACK && rd != 5'd0;
    genvar i;
    generate
        for (i = 1; i < 32; i = i + 1) begin : x
            reg [31:0] value;
            always @(posedge clk) begin
                if (rst)
                    value <= 32'd0;
                else if (reg_write && rd == i)
                    value <= result;
            end
            assign regs[i * 32 +: 32] = value;
        end
    endgenerate
    wire [31:0] rs1_value = regs[rs1 * 32 +: 32];
    wire [31:0] rs2_value = regs[rs2 * 32 +: 32];

    // ALU, shared by OP and OP-IMM (only OP subtracts: ir[30] is part of an OP-IMM immediate).
    wire [31:0] operand = opcode == OP_REG ? b : imm_i;
    wire subtract = opcode == OP_REG && alt;
    reg [31:0] alu;
    always @* begin
        case (funct3)
            3'd0: alu = subtract ? a - operand : a + operand;
            3'd1: alu = a << operand[4:0];
            3'd2: alu = {31'd0, $signed(a) < $signed(operand)};
            3'd3: alu = {31'd0, a < operand};
            3'd4: alu = a ^ operand;
            3'd5: alu = alt ? $signed($signed(a) >>> operand[4:0]) : a >> operand[4:0];
            3'd6: alu = a | operand;
            default: alu = a & operand;
        endcase
    end

    reg taken;
    always @* begin
        case (funct3)
            3'd0: taken = a == b;
            3'd1: taken = a != b;
            3'd4: taken = $signed(a) < $signed(b);
            3'd5: taken = $signed(a) >= $signed(b);
            3'd6: taken = a < b;
            3'd7: taken = a >= b;
            default: taken = 1'b0;
        endcase
    end

    wire [31:0] pc_next = pc + 32'd4;
    wire is_store = opcode == OP_STORE;

    always @(posedge clk) begin
        if (rst) begin
            state <= FETCH;
            pc <= 32'd0;
            ir <= 32'd0;
            a <= 32'd0;
            b <= 32'd0;
            result <= 32'd0;
        end else begin
            case (state)
                FETCH: begin
                    ir <= mem_rdata;
                    state <= DECODE;
                end
                DECODE: begin
                    a <= rs1_value;
                    b <= rs2_value;
                    state <= EXECUTE;
                end
                EXECUTE: begin
                    // The next pc is decided here; WRITEBACK and MEMORY leave it alone.
                    pc <= pc_next;
                    state <= WRITEBACK;
                    case (opcode)
                        OP_LUI: result <= imm_u;
                        OP_AUIPC: result <= pc + imm_u;
                        OP_JAL: begin
                            result <= pc_next;
                            pc <= pc + imm_j;
                        end
                        OP_JALR: begin
                            result <= pc_next;
                            pc <= (a + imm_i) & ~32'd1;
                        end
                        OP_BRANCH: begin
                            if (taken) pc <= pc + imm_b;
                            state <= FETCH;
                        end
                        OP_LOAD: begin
                            result <= a + imm_i;
                            state <= MEMORY;
                        end
                        OP_STORE: begin
                            result <= a + imm_s;
                            state <= MEMORY;
                        end
                        OP_IMM, OP_REG: result <= alu;
                        default: state <= FETCH;
                    endcase
                end
                MEMORY: begin
                    // A load keeps the word for WRITEBACK; a store is done at this edge.
                    result <= mem_rdata;
                    state <= is_store ? FETCH : WRITEBACK;
                end
                default: state <= FETCH;   // WRITEBACK: the register file takes `result`
            endcase
        end
    end

    assign mem_addr = state == MEMORY ? result : pc;
    assign mem_wdata = b;
    assign mem_we = state == MEMORY && is_store;
endmodule
