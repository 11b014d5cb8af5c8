// A UART transmitter: 8 data bits, least significant first, one start and one stop bit, an
// optional even parity bit, four clock cycles per bit. A start request while busy is ignored.
module uart_tx (
    input            clk,
    input            rst,
    input            start,
    input            parity_en,
    input      [7:0] data,
    output reg       tx,
    output           busy,
    output reg       done
);
    localparam IDLE = 3'd0, START = 3'd1, DATA = 3'd2, PARITY = 3'd3, STOP = 3'd4;
    localparam CLKS_PER_BIT = 2'd3;

    reg [2:0] state;
    reg [1:0] tick;
    reg [2:0] bit_index;
    reg [7:0] shift;
    reg       parity;
    reg       with_parity;

    wire bit_end = (tick == CLKS_PER_BIT);

    always @(posedge clk) begin
        if (rst) begin
            state <= IDLE;
            tick <= 2'd0;
            bit_index <= 3'd0;
            shift <= 8'd0;
            parity <= 1'b0;
            with_parity <= 1'b0;
            tx <= 1'b1;
            done <= 1'b0;
        end else begin
            done <= 1'b0;
            tick <= (state == IDLE || bit_end) ? 2'd0 : tick + 2'd1;
            case (state)
                IDLE: begin
                    tx <= 1'b1;
                    if (start) begin
                        shift <= data;
                        parity <= 1'b0;
                        with_parity <= parity_en;
                        tx <= 1'b0;
                        state <= START;
                    end
                end
                START: begin
                    if (bit_end) begin
                        tx <= shift[0];
                        parity <= parity ^ shift[0];
                        shift <= {1'b0, shift[7:1]};
                        bit_index <= 3'd0;
                        state <= DATA;
                    end
                end
                DATA: begin
                    if (bit_end) begin
                        if (bit_index == 3'd7) begin
                            if (with_parity) begin
                                tx <= parity;
                                state <= PARITY;
                            end else begin
                                tx <= 1'b1;
                                state <= STOP;
                            end
                        end else begin
                            tx <= shift[0];
                            parity <= parity ^ shift[0];
                            shift <= {1'b0, shift[7:1]};
                            bit_index <= bit_index + 3'd1;
                        end
                    end
                end
                PARITY: begin
                    if (bit_end) begin
                        tx <= 1'b1;
                        state <= STOP;
                    end
                end
                STOP: begin
                    if (bit_end) begin
                        done <= 1'b1;
                        state <= IDLE;
                    end
                end
                default: state <= IDLE;
            endcase
        end
    end

    assign busy = (state != IDLE);
endmodule
