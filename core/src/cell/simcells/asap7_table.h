// Preprocessor helpers that unpack the rows of asap7_cells.inc: counting a parenthesised list,
// spelling its pins and names as texts, and loading and storing the pins of an evaluation arm.
// A list is passed in parentheses and unpacked by writing the helper's name before it
// (`ASAP7_COUNT inputs`). Lists hold at most 12 entries.
#pragma once

#define ASAP7_CAT(a, b) ASAP7_CAT_(a, b)
#define ASAP7_CAT_(a, b) a##b
#define ASAP7_UNWRAP(...) __VA_ARGS__

// The number of entries, 0 for an empty list.
#define ASAP7_COUNT(...) ASAP7_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define ASAP7_COUNT_(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, n, ...) n

// Every pin as a text, each followed by a comma (so that two lists can be written one after
// the other inside one brace initialiser, either of them empty).
#define ASAP7_STRINGS(...) ASAP7_CAT(ASAP7_STR_, ASAP7_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define ASAP7_STR_0()
#define ASAP7_STR_1(p) #p,
#define ASAP7_STR_2(p, ...) #p, ASAP7_STR_1(__VA_ARGS__)
#define ASAP7_STR_3(p, ...) #p, ASAP7_STR_2(__VA_ARGS__)
#define ASAP7_STR_4(p, ...) #p, ASAP7_STR_3(__VA_ARGS__)
#define ASAP7_STR_5(p, ...) #p, ASAP7_STR_4(__VA_ARGS__)
#define ASAP7_STR_6(p, ...) #p, ASAP7_STR_5(__VA_ARGS__)
#define ASAP7_STR_7(p, ...) #p, ASAP7_STR_6(__VA_ARGS__)
#define ASAP7_STR_8(p, ...) #p, ASAP7_STR_7(__VA_ARGS__)
#define ASAP7_STR_9(p, ...) #p, ASAP7_STR_8(__VA_ARGS__)
#define ASAP7_STR_10(p, ...) #p, ASAP7_STR_9(__VA_ARGS__)

// The registered names of one stem: stem, drive suffix and the library ending, comma-separated.
#define ASAP7_NAME(stem, drive) #stem #drive "_ASAP7_75t_R"
#define ASAP7_DRIVES(stem, ...) ASAP7_CAT(ASAP7_DRIVE_, ASAP7_COUNT(__VA_ARGS__))(stem, __VA_ARGS__)
#define ASAP7_DRIVE_1(s, d) ASAP7_NAME(s, d)
#define ASAP7_DRIVE_2(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_1(s, __VA_ARGS__)
#define ASAP7_DRIVE_3(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_2(s, __VA_ARGS__)
#define ASAP7_DRIVE_4(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_3(s, __VA_ARGS__)
#define ASAP7_DRIVE_5(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_4(s, __VA_ARGS__)
#define ASAP7_DRIVE_6(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_5(s, __VA_ARGS__)
#define ASAP7_DRIVE_7(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_6(s, __VA_ARGS__)
#define ASAP7_DRIVE_8(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_7(s, __VA_ARGS__)
#define ASAP7_DRIVE_9(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_8(s, __VA_ARGS__)
#define ASAP7_DRIVE_10(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_9(s, __VA_ARGS__)
#define ASAP7_DRIVE_11(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_10(s, __VA_ARGS__)
#define ASAP7_DRIVE_12(s, d, ...) ASAP7_NAME(s, d), ASAP7_DRIVE_11(s, __VA_ARGS__)

// Inside an evaluation arm (`cell`, `nets` and the constant kInputs in scope): one local per
// input pin, named after the pin and read in record order, the first pin from slot 0.
#define ASAP7_LOADS(...) ASAP7_CAT(ASAP7_LOAD_, ASAP7_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define ASAP7_LOAD(p, k) const Bit p = nets.get(cell.pins[kInputs - k]);
#define ASAP7_LOAD_0()
#define ASAP7_LOAD_1(p) ASAP7_LOAD(p, 1)
#define ASAP7_LOAD_2(p, ...) ASAP7_LOAD(p, 2) ASAP7_LOAD_1(__VA_ARGS__)
#define ASAP7_LOAD_3(p, ...) ASAP7_LOAD(p, 3) ASAP7_LOAD_2(__VA_ARGS__)
#define ASAP7_LOAD_4(p, ...) ASAP7_LOAD(p, 4) ASAP7_LOAD_3(__VA_ARGS__)
#define ASAP7_LOAD_5(p, ...) ASAP7_LOAD(p, 5) ASAP7_LOAD_4(__VA_ARGS__)
#define ASAP7_LOAD_6(p, ...) ASAP7_LOAD(p, 6) ASAP7_LOAD_5(__VA_ARGS__)
#define ASAP7_LOAD_7(p, ...) ASAP7_LOAD(p, 7) ASAP7_LOAD_6(__VA_ARGS__)
#define ASAP7_LOAD_8(p, ...) ASAP7_LOAD(p, 8) ASAP7_LOAD_7(__VA_ARGS__)
#define ASAP7_LOAD_9(p, ...) ASAP7_LOAD(p, 9) ASAP7_LOAD_8(__VA_ARGS__)

// Inside an evaluation arm (kInputs and kOutputs in scope): one write per output, in record
// order, the first output at slot kInputs.
#define ASAP7_STORES(...) ASAP7_CAT(ASAP7_STORE_, ASAP7_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define ASAP7_STORE(f, k) nets.set(cell.pins[kInputs + kOutputs - k], static_cast<Bit>(f));
#define ASAP7_STORE_1(f) ASAP7_STORE(f, 1)
#define ASAP7_STORE_2(f, ...) ASAP7_STORE(f, 2) ASAP7_STORE_1(__VA_ARGS__)
