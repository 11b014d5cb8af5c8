// Yosys techmap file: turns every latch into a multiplexer that feeds its own output, in the
// cells kestrin takes. Use it with `techmap -map latches.v` after `synth` (gate level, ASAP7
// cells) or after `proc` (word level), and before `async2sync`, which would otherwise turn the
// latches into flip-flops without a clock.
//
// A latch with enable E is Q = E ? D : Q (Q = E ? Q : D for an active-low enable): while E is
// active Q follows D, and when E goes inactive Q keeps the value it had. kestrin evaluates the
// loop like any other logic, so it models a transparent latch with no delay. A reset or set
// wins over the enable, as in Yosys's own models of these cells.
//
// Each loop is one or two cells, and each input of a latch enters its loop at one cell only.
// kestrin then settles the loop in either order of its cells: a loop of three or more cells
// evaluated against the direction of its signal can pass a stale value round for ever, and an
// input that reached the loop by two paths (a reset on both the select and the data of one
// multiplexer) could race itself.
//
// The gate-level latches map to gate-level cells, so that `abc -liberty` maps them on to
// standard cells; the word-level ones map to word-level cells of the same width, but for the
// latches with a set and a clear per bit, which take gate-level cells bit by bit.

// $_DLATCH_P_ and $_DLATCH_N_: the enable's polarity is the cell type's last letter.
(* techmap_celltype = "$_DLATCH_P_ $_DLATCH_N_" *)
module _kestrin_dlatch (E, D, Q);
    parameter _TECHMAP_CELLTYPE_ = "";
    input E, D;
    output Q;
    localparam [7:0] EN = _TECHMAP_CELLTYPE_[15:8];

    generate
        if (EN == "P")
            \$_MUX_ _TECHMAP_REPLACE_ (.A(Q), .B(D), .S(E), .Y(Q));
        else
            \$_MUX_ _TECHMAP_REPLACE_ (.A(D), .B(Q), .S(E), .Y(Q));
    endgenerate
endmodule

// $_DLATCH_<enable><reset><value>_, such as $_DLATCH_PN0_: a latch whose reset R (active at the
// second letter's level) sets Q to the digit.
(* techmap_celltype = "$_DLATCH_PP0_ $_DLATCH_PP1_ $_DLATCH_PN0_ $_DLATCH_PN1_ $_DLATCH_NP0_ $_DLATCH_NP1_ $_DLATCH_NN0_ $_DLATCH_NN1_" *)
module _kestrin_dlatch_reset (E, R, D, Q);
    parameter _TECHMAP_CELLTYPE_ = "";
    input E, R, D;
    output Q;
    localparam [7:0] EN = _TECHMAP_CELLTYPE_[31:24];
    localparam [7:0] RST = _TECHMAP_CELLTYPE_[23:16];
    localparam [7:0] VALUE = _TECHMAP_CELLTYPE_[15:8];
    wire latched;

    generate
        if (EN == "P")
            \$_MUX_ _TECHMAP_REPLACE_ (.A(Q), .B(D), .S(E), .Y(latched));
        else
            \$_MUX_ _TECHMAP_REPLACE_ (.A(D), .B(Q), .S(E), .Y(latched));
        _kestrin_force #(.ACTIVE(RST), .VALUE(VALUE)) reset (.A(latched), .F(R), .Y(Q));
    endgenerate
endmodule

// $_DLATCHSR_<enable><set><reset>_, such as $_DLATCHSR_PNN_: a latch with a set S and a reset R;
// the reset wins over the set. The loop is an inverting multiplexer and one AOI3 gate:
// Q = !((!(E ? D : Q) & !set) | reset).
(* techmap_celltype = "$_DLATCHSR_PPP_ $_DLATCHSR_PPN_ $_DLATCHSR_PNP_ $_DLATCHSR_PNN_ $_DLATCHSR_NPP_ $_DLATCHSR_NPN_ $_DLATCHSR_NNP_ $_DLATCHSR_NNN_" *)
module _kestrin_dlatchsr (E, S, R, D, Q);
    parameter _TECHMAP_CELLTYPE_ = "";
    input E, S, R, D;
    output Q;
    localparam [7:0] EN = _TECHMAP_CELLTYPE_[31:24];
    localparam [7:0] SET = _TECHMAP_CELLTYPE_[23:16];
    localparam [7:0] RST = _TECHMAP_CELLTYPE_[15:8];
    wire not_latched, set_off, reset_on;

    generate
        if (EN == "P")
            \$_NMUX_ _TECHMAP_REPLACE_ (.A(Q), .B(D), .S(E), .Y(not_latched));
        else
            \$_NMUX_ _TECHMAP_REPLACE_ (.A(D), .B(Q), .S(E), .Y(not_latched));
    endgenerate
    _kestrin_level #(.LEVEL(SET == "P" ? "N" : "P")) set_inactive (.A(S), .Y(set_off));
    _kestrin_level #(.LEVEL(RST)) reset_active (.A(R), .Y(reset_on));
    \$_AOI3_ set_reset (.A(not_latched), .B(set_off), .C(reset_on), .Y(Q));
endmodule

// $_SR_<set><reset>_: a set-reset latch without an enable; the reset wins over the set.
(* techmap_celltype = "$_SR_PP_ $_SR_PN_ $_SR_NP_ $_SR_NN_" *)
module _kestrin_sr (S, R, Q);
    parameter _TECHMAP_CELLTYPE_ = "";
    input S, R;
    output Q;
    localparam [7:0] SET = _TECHMAP_CELLTYPE_[23:16];
    localparam [7:0] RST = _TECHMAP_CELLTYPE_[15:8];
    wire set;

    _kestrin_force #(.ACTIVE(SET), .VALUE("1")) _TECHMAP_REPLACE_ (.A(Q), .F(S), .Y(set));
    _kestrin_force #(.ACTIVE(RST), .VALUE("0")) reset (.A(set), .F(R), .Y(Q));
endmodule

// Y = 1 while A stands at LEVEL ("P" for 1, "N" for 0): A itself, or an inverter.
module _kestrin_level (A, Y);
    parameter [7:0] LEVEL = "P";
    input A;
    output Y;

    generate
        if (LEVEL == "P")
            assign Y = A;
        else
            \$_NOT_ _TECHMAP_REPLACE_ (.A(A), .Y(Y));
    endgenerate
endmodule

// Y = A, or VALUE ("0" or "1") while F stands at ACTIVE ("P" for 1, "N" for 0): one gate.
module _kestrin_force (A, F, Y);
    parameter [7:0] ACTIVE = "P";
    parameter [7:0] VALUE = "0";
    input A, F;
    output Y;

    generate
        if (VALUE == "0" && ACTIVE == "P")
            \$_ANDNOT_ _TECHMAP_REPLACE_ (.A(A), .B(F), .Y(Y));
        else if (VALUE == "0")
            \$_AND_ _TECHMAP_REPLACE_ (.A(A), .B(F), .Y(Y));
        else if (ACTIVE == "P")
            \$_OR_ _TECHMAP_REPLACE_ (.A(A), .B(F), .Y(Y));
        else
            \$_ORNOT_ _TECHMAP_REPLACE_ (.A(A), .B(F), .Y(Y));
    endgenerate
endmodule

// $dlatch: a latch of WIDTH bits with one enable.
module \$dlatch (EN, D, Q);
    parameter WIDTH = 1;
    parameter EN_POLARITY = 1'b1;
    input EN;
    input [WIDTH-1:0] D;
    output [WIDTH-1:0] Q;

    generate
        if (EN_POLARITY)
            \$mux #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.A(Q), .B(D), .S(EN), .Y(Q));
        else
            \$mux #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.A(D), .B(Q), .S(EN), .Y(Q));
    endgenerate
endmodule

// $adlatch: a latch of WIDTH bits whose reset ARST loads ARST_VALUE.
module \$adlatch (EN, ARST, D, Q);
    parameter WIDTH = 1;
    parameter EN_POLARITY = 1'b1;
    parameter ARST_POLARITY = 1'b1;
    parameter ARST_VALUE = 0;
    input EN, ARST;
    input [WIDTH-1:0] D;
    output [WIDTH-1:0] Q;
    wire [WIDTH-1:0] latched;
    localparam [WIDTH-1:0] RESET_VALUE = ARST_VALUE;

    generate
        if (EN_POLARITY)
            \$mux #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.A(Q), .B(D), .S(EN), .Y(latched));
        else
            \$mux #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.A(D), .B(Q), .S(EN), .Y(latched));
        if (ARST_POLARITY)
            \$mux #(.WIDTH(WIDTH)) reset (.A(latched), .B(RESET_VALUE), .S(ARST), .Y(Q));
        else
            \$mux #(.WIDTH(WIDTH)) reset (.A(RESET_VALUE), .B(latched), .S(ARST), .Y(Q));
    endgenerate
endmodule

// $dlatchsr: a latch of WIDTH bits with a set and a clear per bit; the clear wins over the set.
// Each bit is a loop of an inverting multiplexer and one AOI3 gate, as for $_DLATCHSR_.
module \$dlatchsr (EN, SET, CLR, D, Q);
    parameter WIDTH = 1;
    parameter EN_POLARITY = 1'b1;
    parameter SET_POLARITY = 1'b1;
    parameter CLR_POLARITY = 1'b1;
    input EN;
    input [WIDTH-1:0] SET, CLR, D;
    output [WIDTH-1:0] Q;
    wire [WIDTH-1:0] set_off = SET_POLARITY ? ~SET : SET;
    wire [WIDTH-1:0] clear_on = CLR_POLARITY ? CLR : ~CLR;

    genvar i;
    generate
        for (i = 0; i < WIDTH; i = i + 1) begin : slice
            wire not_latched;
            if (EN_POLARITY)
                \$_NMUX_ latch (.A(Q[i]), .B(D[i]), .S(EN), .Y(not_latched));
            else
                \$_NMUX_ latch (.A(D[i]), .B(Q[i]), .S(EN), .Y(not_latched));
            \$_AOI3_ set_clear (.A(not_latched), .B(set_off[i]), .C(clear_on[i]), .Y(Q[i]));
        end
    endgenerate
endmodule

// $sr: a set-reset latch of WIDTH bits without an enable; the clear wins over the set.
module \$sr (SET, CLR, Q);
    parameter WIDTH = 1;
    parameter SET_POLARITY = 1'b1;
    parameter CLR_POLARITY = 1'b1;
    input [WIDTH-1:0] SET, CLR;
    output [WIDTH-1:0] Q;
    wire [WIDTH-1:0] set_on = SET_POLARITY ? SET : ~SET;
    wire [WIDTH-1:0] clear_off = CLR_POLARITY ? ~CLR : CLR;
    wire [WIDTH-1:0] set_or_held = Q | set_on;

    assign Q = set_or_held & clear_off;
endmodule
