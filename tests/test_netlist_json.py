"""The netlist file reader (every accepted form and every message, with its position) and the
JSON text that `HardwareDesign.netlist()` writes back."""

import decimal
import json
import math
import random

import pytest

import kestrin

# Each error case is a whole netlist file; the comment above it shows the line the error points
# at, with a caret under the byte of the reported column (column 0: the reader stood right after
# a line feed or at the start of the file). Byte values outside printable ASCII show as "?".
JSON_ERRORS = [
    # --- File level ---
    # 
    # ^ (column 0: nothing consumed on this line yet)
    pytest.param(b'', 'EOF while parsing a value at line 1 column 0', id='empty file'),
    #  ?? 
    #    ^
    pytest.param(b' \t\r ', 'EOF while parsing a value at line 1 column 4', id='white space only'),
    # 
    # ^ (column 0: nothing consumed on this line yet)  (line 2)
    pytest.param(b'\n', 'EOF while parsing a value at line 2 column 0', id='only a line feed'),
    # ???{}
    # ^
    pytest.param(b'\xef\xbb\xbf{}', 'expected value at line 1 column 1', id='byte-order mark'),
    # {"creator":"a"} {}
    #                 ^
    pytest.param(b'{"creator":"a"} {}', 'trailing characters at line 1 column 17', id='second object'),
    # {}x
    #   ^
    pytest.param(b'{}x', 'trailing characters at line 1 column 3', id='garbage after the value'),
    # ["yosys",{},1]
    #             ^
    pytest.param(b'["yosys",{},1]', 'trailing characters at line 1 column 13', id='top-level array with a third element'),
    # ["yosys",{},]
    #             ^
    pytest.param(b'["yosys",{},]', 'trailing comma at line 1 column 13', id='top-level array with a trailing comma'),
    # 5
    # ^
    pytest.param(b'5', 'invalid type: integer `5`, expected struct Netlist at line 1 column 1', id='netlist as a number'),
    # null
    #    ^
    pytest.param(b'null', 'invalid type: null, expected struct Netlist at line 1 column 4', id='netlist as null'),
    # "yosys"
    #       ^
    pytest.param(b'"yosys"', 'invalid type: string "yosys", expected struct Netlist at line 1 column 7', id='netlist as a string'),
    # true
    #    ^
    pytest.param(b'true', 'invalid type: boolean `true`, expected struct Netlist at line 1 column 4', id='netlist as true'),
    # nul
    #   ^
    pytest.param(b'nul', 'EOF while parsing a value at line 1 column 3', id='misspelt literal'),
    # tr
    #  ^
    pytest.param(b'tr', 'EOF while parsing a value at line 1 column 2', id='literal cut by the end'),
    # {
    # ^
    pytest.param(b'{', 'EOF while parsing an object at line 1 column 1', id='unclosed object'),
    # [
    # ^
    pytest.param(b'[', 'EOF while parsing a list at line 1 column 1', id='unclosed array'),
    # {"creator":"a"
    #              ^
    pytest.param(b'{"creator":"a"', 'EOF while parsing an object at line 1 column 14', id='unclosed after a member'),
    # {"creator":"a",
    #               ^
    pytest.param(b'{"creator":"a",', 'EOF while parsing a value at line 1 column 15', id='unclosed after a comma'),
    # ["a"
    #    ^
    pytest.param(b'["a"', 'EOF while parsing a list at line 1 column 4', id='unclosed array after an element'),
    # ["a",
    #     ^
    pytest.param(b'["a",', 'EOF while parsing a value at line 1 column 5', id='array element missing after a comma'),
    # {"creator":
    #           ^
    pytest.param(b'{"creator":', 'EOF while parsing a value at line 1 column 11', id='object without a value'),
    # {"creator" "a"}
    #            ^
    pytest.param(b'{"creator" "a"}', 'expected `:` at line 1 column 12', id='key without a colon'),
    # {"creator"
    #          ^
    pytest.param(b'{"creator"', 'EOF while parsing an object at line 1 column 10', id='key at the end'),
    # {1:2}
    #  ^
    pytest.param(b'{1:2}', 'key must be a string at line 1 column 2', id='key not a string'),
    # {,}
    #  ^
    pytest.param(b'{,}', 'key must be a string at line 1 column 2', id='comma before the first key'),
    # {"creator":"a",}
    #                ^
    pytest.param(b'{"creator":"a",}', 'trailing comma at line 1 column 16', id='trailing comma in an object'),
    # {"creator":"a" "modules":{}}
    #                ^
    pytest.param(b'{"creator":"a" "modules":{}}', 'expected `,` or `}` at line 1 column 16', id='missing comma in an object'),
    # ["a" {}]
    #      ^
    pytest.param(b'["a" {}]', 'expected `,` or `]` at line 1 column 6', id='missing comma in an array'),
    # {"creator":}
    #            ^
    pytest.param(b'{"creator":}', 'expected value at line 1 column 12', id='value missing'),
    #   "modules": 7
    #              ^  (line 3)
    pytest.param(b'{\n  "creator": "a",\n  "modules": 7\n}', 'invalid type: integer `7`, expected a map at line 3 column 14', id='positions count lines and bytes'),
    # []}
    # ^ (column 0: nothing consumed on this line yet)  (line 2)
    pytest.param(b'{"modules":\n[]}', 'invalid type: sequence, expected a map at line 2 column 0', id='column 0 right after a line feed'),
    # --- Numbers ---
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.5}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.5}}}}}', 'invalid type: floating point `1.5`, expected u64 at line 1 column 74', id='fraction in an unsigned field'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.0}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.0}}}}}', 'invalid type: floating point `1.0`, expected u64 at line 1 column 74', id='whole float in an unsigned field'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e20}}}}}
    #                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e20}}}}}', 'invalid type: floating point `1e20`, expected u64 at line 1 column 75', id='exponent float'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616}}}}}
    #                                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616}}}}}', 'invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 91', id='integer beyond 64 bits reads as a float'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-0}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-0}}}}}', 'invalid type: floating point `-0.0`, expected u64 at line 1 column 73', id='minus zero is a float'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":0.000001}}}}}
    #                                                                               ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":0.000001}}}}}', 'invalid type: floating point `1e-6`, expected u64 at line 1 column 79', id='small float'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-1}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-1}}}}}', 'invalid value: integer `-1`, expected u64 at line 1 column 73', id='negative in an unsigned field'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":9223372036854775808}}}}}
    #                                                                                         ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":9223372036854775808}}}}}', 'invalid value: integer `9223372036854775808`, expected i64 at line 1 column 89', id='i64 above its range'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":-9223372036854775809}}}}}
    #                                                                                          ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":-9223372036854775809}}}}}', 'invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 90', id='i64 below its range reads as a float'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":2.5}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":2.5}}}}}', 'invalid type: floating point `2.5`, expected i64 at line 1 column 73', id='float in the signed field'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":01}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":01}}}}}', 'invalid number at line 1 column 73', id='leading zero'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.}}}}}', 'invalid number at line 1 column 74', id='point without digits'),
    # {"modules":{"m":{"cells":{"c":{"hide_name":1.
    #                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"hide_name":1.', 'EOF while parsing a value at line 1 column 45', id='point at the end of the file'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616.}}}}}
    #                                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616.}}}}}', 'invalid number at line 1 column 93', id='point after an integer beyond 64 bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616.e5}}}}}
    #                                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":18446744073709551616.e5}}}}}', 'invalid number at line 1 column 93', id='point and exponent after an integer beyond 64 bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.e5}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1.e5}}}}}', 'invalid number at line 1 column 74', id='point followed by an exponent'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":-99999999999999999999.}}}}}
    #                                                                                             ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":-99999999999999999999.}}}}}', 'invalid number at line 1 column 93', id='point after a negative integer beyond 64 bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[18446744073709551616.]}}}}}}
    #                                                                                    ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[18446744073709551616.]}}}}}}', 'invalid number at line 1 column 84', id='point after an integer beyond 64 bits in a bit'),
    # {"modules":{"m":{"cells":{"c":{"hide_name":18446744073709551616.
    #                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"hide_name":18446744073709551616.', 'EOF while parsing a value at line 1 column 64', id='point after an integer beyond 64 bits at the end of the file'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e}}}}}', 'invalid number at line 1 column 74', id='exponent without digits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e+}}}}}
    #                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e+}}}}}', 'invalid number at line 1 column 75', id='exponent sign without digits'),
    # {"modules":{"m":{"cells":{"c":{"hide_name":1e
    #                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"hide_name":1e', 'EOF while parsing a value at line 1 column 45', id='exponent at the end of the file'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":-}}}}}', 'invalid number at line 1 column 73', id='minus without digits'),
    # {"modules":{"m":{"cells":{"c":{"hide_name":-
    #                                            ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"hide_name":-', 'EOF while parsing a value at line 1 column 44', id='minus at the end of the file'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":+1}}}}}
    #                                                                        ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":+1}}}}}', 'expected value at line 1 column 72', id='plus sign'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e400}}}}}
    #                                                                            ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e400}}}}}', 'number out of range at line 1 column 76', id='magnitude beyond a double'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e99999999999}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e99999999999}}}}}', 'number out of range at line 1 column 83', id='huge exponent'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e-400}}}}}
    #                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":1e-400}}}}}', 'invalid type: floating point `0.0`, expected u64 at line 1 column 77', id='tiny magnitude is zero'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[1e309]}}}}}}
    #                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[1e309]}}}}}}', 'number out of range at line 1 column 67', id='number out of range in a bit'),
    # --- Strings ---
    # {"modules":{"m":{"cells":{"c":{"type":"a\qb","connections":{}}}}}}
    #                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"a\\qb","connections":{}}}}}}', 'invalid escape at line 1 column 42', id='unknown escape'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"x":"a\u12"}}}}}
    #                                                                      ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"x":"a\\u12"}}}}}', 'invalid escape at line 1 column 70', id='short hex escape'),
    # {"creator":"\u12g4"}
    #                 ^
    pytest.param(b'{"creator":"\\u12g4"}', 'invalid escape at line 1 column 17', id='bad hex digit'),
    # {"creator":"\udc00"}
    #                  ^
    pytest.param(b'{"creator":"\\udc00"}', 'lone leading surrogate in hex escape at line 1 column 18', id='lone trailing surrogate'),
    # {"creator":"\ud800x"}
    #                   ^
    pytest.param(b'{"creator":"\\ud800x"}', 'unexpected end of hex escape at line 1 column 19', id='leading surrogate without a second escape'),
    # {"creator":"\ud800\n"}
    #                    ^
    pytest.param(b'{"creator":"\\ud800\\n"}', 'unexpected end of hex escape at line 1 column 20', id='leading surrogate followed by another escape'),
    # {"creator":"\ud800\ud800"}
    #                        ^
    pytest.param(b'{"creator":"\\ud800\\ud800"}', 'lone leading surrogate in hex escape at line 1 column 24', id='two leading surrogates'),
    # {"creator":"a?b"}
    #              ^
    pytest.param(b'{"creator":"a\tb"}', 'control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14', id='tab inside a string'),
    # b"}
    # ^ (column 0: nothing consumed on this line yet)  (line 2)
    pytest.param(b'{"creator":"a\nb"}', 'control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0', id='line feed inside a string'),
    # {"creator":"abc
    #               ^
    pytest.param(b'{"creator":"abc', 'EOF while parsing a string at line 1 column 15', id='string cut by the end'),
    # {"creator":"abc\
    #                ^
    pytest.param(b'{"creator":"abc\\', 'EOF while parsing a string at line 1 column 16', id='escape cut by the end'),
    # {"creator":"a?b"}
    #                ^
    pytest.param(b'{"creator":"a\xffb"}', 'invalid unicode code point at line 1 column 16', id='invalid UTF-8 byte'),
    # {"creator":"???"}
    #                ^
    pytest.param(b'{"creator":"\xed\xa0\x80"}', 'invalid unicode code point at line 1 column 16', id='UTF-8 encoded surrogate'),
    # {"creator":"??"}
    #               ^
    pytest.param(b'{"creator":"\xc0\xaf"}', 'invalid unicode code point at line 1 column 15', id='overlong UTF-8'),
    # {"creator":"?\n"}
    #                ^
    pytest.param(b'{"creator":"\xc3\\n"}', 'invalid unicode code point at line 1 column 16', id='truncated UTF-8 before an escape'),
    # {"a?":1}
    #     ^
    pytest.param(b'{"a\xff":1}', 'invalid unicode code point at line 1 column 5', id='invalid UTF-8 in a key'),
    # {"unknown":"?"}
    #              ^
    pytest.param(b'{"unknown":"\xff"}', 'invalid unicode code point at line 1 column 14', id='invalid UTF-8 in a skipped value'),
    # {"unknown":{"?":1}}
    #               ^
    pytest.param(b'{"unknown":{"\xfe":1}}', 'invalid unicode code point at line 1 column 15', id='invalid UTF-8 in a skipped key'),
    # {"creator":5}
    #            ^
    pytest.param(b'{"creator":5}', 'invalid type: integer `5`, expected a string at line 1 column 12', id='creator as a number'),
    # {"modules":{"m":{"cells":{"c":{"type":[],"connections":{}}}}}}
    #                                      ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":[],"connections":{}}}}}}', 'invalid type: sequence, expected a string at line 1 column 38', id='type as an array'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":"a\"b\n\u00e9\u0007"}}}}}
    #                                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":"a\\"b\\n\\u00e9\\u0007"}}}}}', 'invalid type: string "a\\"b\\né\\u{7}", expected u64 at line 1 column 91', id='found text shown with escapes'),
    # --- Skipped values ---
    # {"unknown":[1,]}
    #               ^
    pytest.param(b'{"unknown":[1,]}', 'expected value at line 1 column 15', id='trailing comma in a skipped array'),
    # {"unknown":{"a":1,}}
    #                   ^
    pytest.param(b'{"unknown":{"a":1,}}', 'key must be a string at line 1 column 19', id='trailing comma in a skipped object'),
    # {"unknown":[1}}
    #              ^
    pytest.param(b'{"unknown":[1}}', 'expected `,` or `]` at line 1 column 14', id='wrong bracket in a skipped array'),
    # {"unknown":{"a":1]}
    #                  ^
    pytest.param(b'{"unknown":{"a":1]}', 'expected `,` or `}` at line 1 column 18', id='wrong bracket in a skipped object'),
    # {"unknown":{1:2}}
    #             ^
    pytest.param(b'{"unknown":{1:2}}', 'key must be a string at line 1 column 13', id='non-string key in a skipped object'),
    # {"unknown":{"a" 1}}
    #                 ^
    pytest.param(b'{"unknown":{"a" 1}}', 'expected `:` at line 1 column 17', id='missing colon in a skipped object'),
    # {"unknown":[[1,
    #               ^
    pytest.param(b'{"unknown":[[1,', 'EOF while parsing a value at line 1 column 15', id='skipped value cut by the end'),
    # {"unknown":{"a":1
    #                 ^
    pytest.param(b'{"unknown":{"a":1', 'EOF while parsing an object at line 1 column 17', id='skipped object cut by the end'),
    # {"unknown":1.}
    #              ^
    pytest.param(b'{"unknown":1.}', 'invalid number at line 1 column 14', id='skipped number: point without digits'),
    # {"unknown":1.
    #             ^
    pytest.param(b'{"unknown":1.', 'invalid number at line 1 column 13', id='skipped number: point at the end'),
    # {"unknown":-
    #            ^
    pytest.param(b'{"unknown":-', 'invalid number at line 1 column 12', id='skipped number: minus at the end'),
    # {"unknown":1e}
    #              ^
    pytest.param(b'{"unknown":1e}', 'invalid number at line 1 column 14', id='skipped number: exponent without digits'),
    # {"unknown":01}
    #             ^
    pytest.param(b'{"unknown":01}', 'invalid number at line 1 column 13', id='skipped number: leading zero'),
    # {"unknown":18446744073709551616.}
    #                                 ^
    pytest.param(b'{"unknown":18446744073709551616.}', 'invalid number at line 1 column 33', id='skipped number: point after an integer beyond 64 bits'),
    # {"unknown":18446744073709551616.e5}
    #                                 ^
    pytest.param(b'{"unknown":18446744073709551616.e5}', 'invalid number at line 1 column 33', id='skipped number: point and exponent after an integer beyond 64 bits'),
    # {"unknown":1.e5}
    #              ^
    pytest.param(b'{"unknown":1.e5}', 'invalid number at line 1 column 14', id='skipped number: point followed by an exponent'),
    # {"unknown":"a?b"}
    #             ^
    pytest.param(b'{"unknown":"a\tb"}', 'control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13', id='skipped control character'),
    # {"unknown":"\x"}
    #              ^
    pytest.param(b'{"unknown":"\\x"}', 'invalid escape at line 1 column 14', id='skipped bad escape'),
    # {"unknown":"\udc00\ud800"}x
    #                           ^
    pytest.param(b'{"unknown":"\\udc00\\ud800"}x', 'trailing characters at line 1 column 27', id='skipped lone surrogates are accepted'),
    # {"unknown":nulL}
    #               ^
    pytest.param(b'{"unknown":nulL}', 'expected ident at line 1 column 15', id='skipped misspelt literal'),
    # {"unknown":}}
    #            ^
    pytest.param(b'{"unknown":}}', 'expected value at line 1 column 12', id='skipped value missing'),
    # --- Records ---
    # {"modules":{"m":{"cells":{},"cells":{}}}}
    #                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{},"cells":{}}}}', 'duplicate field `cells` at line 1 column 35', id='duplicate field in an object'),
    # {"modules":{"m":{"cells":{},"cells" :{}}}}
    #                                    ^
    pytest.param(b'{"modules":{"m":{"cells":{},"cells" :{}}}}', 'duplicate field `cells` at line 1 column 36', id='duplicate field points past white space'),
    # {"modules":{"m":{"cells":{},"cells" }}}
    #                                     ^
    pytest.param(b'{"modules":{"m":{"cells":{},"cells" }}}', 'duplicate field `cells` at line 1 column 37', id='duplicate field before a closing brace'),
    # {"creator":"a","creator":"b"}
    #                        ^
    pytest.param(b'{"creator":"a","creator":"b"}', 'duplicate field `creator` at line 1 column 24', id='duplicate creator'),
    # {"modules":{"m":{"cells":{"c":{"type":"t"}}}}}
    #                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t"}}}}}', 'missing field `connections` at line 1 column 42', id='cell without connections'),
    # {"modules":{"m":{"cells":{"c":{"connections":{}}}}}}
    #                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"connections":{}}}}}}', 'missing field `type` at line 1 column 48', id='cell without type'),
    # {"modules":{"m":{"cells":{"c":{ }}}}}
    #                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{ }}}}}', 'missing field `type` at line 1 column 33', id='empty cell object'),
    # {"modules":{"m":{"ports":{"p":{"bits":[]}}}}}
    #                                         ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"bits":[]}}}}}', 'missing field `direction` at line 1 column 41', id='port without direction'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input"}}}}}
    #                                                   ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input"}}}}}', 'missing field `bits` at line 1 column 51', id='port without bits'),
    # {"modules":{"m":{"memories":{"m":{"size":1}}}}}
    #                                           ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":{"size":1}}}}}', 'missing field `width` at line 1 column 43', id='memory without width'),
    # {"modules":{"m":{"memories":{"m":{"width":1}}}}}
    #                                            ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":{"width":1}}}}}', 'missing field `size` at line 1 column 44', id='memory without size'),
    # {"modules":{"m":{"netnames":{"n":{"hide_name":0}}}}}
    #                                                ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":{"hide_name":0}}}}}', 'missing field `bits` at line 1 column 48', id='netname without bits'),
    # {"modules":{"m":{"cells":{"c":[0,"$and"]}}}}
    #                                        ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":[0,"$and"]}}}}', 'invalid length 5, expected struct Cell with 6 elements at line 1 column 40', id='cell array of two elements'),
    # {"modules":{"m":{"cells":{"c":[0]}}}}
    #                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":[0]}}}}', 'invalid length 1, expected struct Cell with 6 elements at line 1 column 33', id='cell array of one element'),
    # {"modules":{"m":{"ports":{"p":["input"]}}}}
    #                                       ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":["input"]}}}}', 'invalid length 1, expected struct Port with 5 elements at line 1 column 39', id='port array of one element'),
    # {"modules":{"m":{"memories":{"m":[0,{},8]}}}}
    #                                         ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":[0,{},8]}}}}', 'invalid length 3, expected struct Memory with 5 elements at line 1 column 41', id='memory array of three elements'),
    # {"modules":{"m":{"netnames":{"n":[]}}}}
    #                                   ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":[]}}}}', 'invalid length 1, expected struct Netname with 6 elements at line 1 column 35', id='empty netname array'),
    # {"modules":{"m":{"netnames":{"n":[ ]}}}}
    #                                    ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":[ ]}}}}', 'invalid length 1, expected struct Netname with 6 elements at line 1 column 36', id='empty netname array with white space'),
    # {"modules":{"m":{"memories":{"m":[0,{},8,9,0,1]}}}}
    #                                              ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":[0,{},8,9,0,1]}}}}', 'trailing characters at line 1 column 46', id='record array too long'),
    # {"modules":{"m":{"memories":{"m":[0,{},8,9,0,]}}}}
    #                                              ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":[0,{},8,9,0,]}}}}', 'trailing comma at line 1 column 46', id='record array with a trailing comma'),
    # {"modules":{"m":[{},{},{},{},{},{},{}]}}
    #                                    ^
    pytest.param(b'{"modules":{"m":[{},{},{},{},{},{},{}]}}', 'trailing characters at line 1 column 36', id='module array too long'),
    # {"modules":{"m":{"cells":{"c":{"type":null,"connections":{}}}}}}
    #                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":null,"connections":{}}}}}}', 'invalid type: null, expected a string at line 1 column 42', id='null is not an absent field'),
    # {"modules":{"m":5}}
    #                 ^
    pytest.param(b'{"modules":{"m":5}}', 'invalid type: integer `5`, expected struct Module at line 1 column 17', id='module as a number'),
    # {"modules":{"m":"m"}}
    #                   ^
    pytest.param(b'{"modules":{"m":"m"}}', 'invalid type: string "m", expected struct Module at line 1 column 19', id='module as a string'),
    # {"modules":{"m":{"cells":{"c":null}}}}
    #                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":null}}}}', 'invalid type: null, expected struct Cell at line 1 column 34', id='cell as null'),
    # {"modules":{"m":{"ports":{"p":false}}}}
    #                                   ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":false}}}}', 'invalid type: boolean `false`, expected struct Port at line 1 column 35', id='port as false'),
    # {"modules":{"m":{"memories":{"m":"m"}}}}
    #                                    ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":"m"}}}}', 'invalid type: string "m", expected struct Memory at line 1 column 36', id='memory as a string'),
    # {"modules":{"m":{"netnames":{"n":-4}}}}
    #                                   ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":-4}}}}', 'invalid type: integer `-4`, expected struct Netname at line 1 column 35', id='netname as a number'),
    # {"modules":[]}
    #           ^
    pytest.param(b'{"modules":[]}', 'invalid type: sequence, expected a map at line 1 column 11', id='modules as an array'),
    # {"modules": []}
    #            ^
    pytest.param(b'{"modules": []}', 'invalid type: sequence, expected a map at line 1 column 12', id='modules after white space'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":[]}}}}}
    #                                                        ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":[]}}}}}', 'invalid type: sequence, expected a map at line 1 column 56', id='connections as a list'),
    # {"modules":{"m":{"netnames":{"n":{"bits":{}}}}}}
    #                                         ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":{"bits":{}}}}}}', 'invalid type: map, expected a sequence at line 1 column 41', id='bits as a map'),
    # {"modules":{"m":{"netnames":{"n":{"bits":"0"}}}}}
    #                                            ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":{"bits":"0"}}}}}', 'invalid type: string "0", expected a sequence at line 1 column 44', id='bits as a string'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":true}}}}}
    #                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":true}}}}}', 'invalid type: boolean `true`, expected u64 at line 1 column 75', id='hide_name true'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":false}}}}}
    #                                                                            ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":false}}}}}', 'invalid type: boolean `false`, expected u64 at line 1 column 76', id='hide_name false'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":null}}}}}
    #                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":null}}}}}', 'invalid type: null, expected u64 at line 1 column 75', id='hide_name null'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":"5"}}}}}
    #                                                                          ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":"5"}}}}}', 'invalid type: string "5", expected u64 at line 1 column 74', id='hide_name as a string'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":{}}}}}}
    #                                                                       ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":{}}}}}}', 'invalid type: map, expected u64 at line 1 column 71', id='hide_name as an object'),
    # {"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"upto":-1}}}}}
    #                                                                      ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"upto":-1}}}}}', 'invalid value: integer `-1`, expected u64 at line 1 column 70', id='upto -1'),
    # {"modules":{"m":{"memories":{"m":{"width":[1],"size":1}}}}}
    #                                          ^
    pytest.param(b'{"modules":{"m":{"memories":{"m":{"width":[1],"size":1}}}}}', 'invalid type: sequence, expected u64 at line 1 column 42', id='width as an array'),
    # --- Bits ---
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":["X"]}}}}}}
    #                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":["X"]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 66', id='capital X'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":["2"]}}}}}}
    #                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":["2"]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 66', id='the string 2'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[-1]}}}}}}
    #                                                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[-1]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 65', id='negative net'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[1.0]}}}}}}
    #                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[1.0]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 66', id='float net'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"x":0}]}}}}}}
    #                                                                      ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"x":0}]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 70', id='object with a non-null value'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"x":null,"z":null}]}}}}}}
    #                                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"x":null,"z":null}]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 82', id='object with two members'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"y":null}]}}}}}}
    #                                                                         ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{"y":null}]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 73', id='object with another key'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{}]}}}}}}
    #                                                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[{}]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 65', id='empty object'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[null]}}}}}}
    #                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[null]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 67', id='null bit'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[true]}}}}}}
    #                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[true]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 67', id='true bit'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[[1]]}}}}}}
    #                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[[1]]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 66', id='nested list'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[18446744073709551616]}}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[18446744073709551616]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 83', id='net beyond 64 bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5, "X" , 3]}}}}}}
    #                                                                       ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5, "X" , 3]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 71', id='mismatch points past the comma'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5,"X" ]}}}}}}
    #                                                                     ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5,"X" ]}}}}}}', 'data did not match any variant of untagged enum BitVal at line 1 column 69', id='mismatch of the last bit'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5,]}}}}}}
    #                                                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5,]}}}}}}', 'trailing comma at line 1 column 65', id='trailing comma in bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5 6]}}}}}}
    #                                                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[5 6]}}}}}}', 'expected `,` or `]` at line 1 column 65', id='missing comma in bits'),
    # --- Attributes ---
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":18446744073709551616}}}}}}
    #                                                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":18446744073709551616}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 98', id='parameter above 64 bits'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":-1}}}}}}
    #                                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":-1}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 80', id='negative parameter'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":-1 ,"Q":2}}}}}}
    #                                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":-1 ,"Q":2}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 80', id='parameter mismatch before another member'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":null}}}}}}
    #                                                                                  ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":null}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 82', id='null parameter'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"attributes":{"src":true}}}}}}
    #                                                                                    ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"attributes":{"src":true}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 84', id='boolean attribute'),
    # {"modules":{"m":{"attributes":{"top":[1]}}}}
    #                                         ^
    pytest.param(b'{"modules":{"m":{"attributes":{"top":[1]}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 41', id='array attribute'),
    # {"modules":{"m":{"parameter_default_values":{"W":{}}}}}
    #                                                    ^
    pytest.param(b'{"modules":{"m":{"parameter_default_values":{"W":{}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 52', id='object parameter default'),
    # {"modules":{"m":{"netnames":{"n":{"bits":[],"attributes":{"a":0.5}}}}}}
    #                                                                  ^
    pytest.param(b'{"modules":{"m":{"netnames":{"n":{"bits":[],"attributes":{"a":0.5}}}}}}', 'data did not match any variant of untagged enum AttributeVal at line 1 column 66', id='fraction attribute'),
    # {"modules":{"m":{"attributes":[]}}}
    #                              ^
    pytest.param(b'{"modules":{"m":{"attributes":[]}}}', 'invalid type: sequence, expected a map at line 1 column 30', id='attributes as an array'),
    # --- Directions ---
    # {"modules":{"m":{"ports":{"p":{"direction":"Input","bits":[]}}}}}
    #                                                  ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":"Input","bits":[]}}}}}', 'unknown variant `Input`, expected one of `input`, `output`, `inout` at line 1 column 50', id='capital Input'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":"in"}}}}}}
    #                                                                                      ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":"in"}}}}}}', 'unknown variant `in`, expected one of `input`, `output`, `inout` at line 1 column 86', id='unknown direction in port_directions'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":1}}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":1}}}}}}', 'expected value at line 1 column 83', id='direction as a number'),
    # {"modules":{"m":{"ports":{"p":{"direction":null,"bits":[]}}}}}
    #                                            ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":null,"bits":[]}}}}}', 'expected value at line 1 column 44', id='direction as null'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":["input"]}}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":["input"]}}}}}}', 'expected value at line 1 column 83', id='direction as an array'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":true}}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":true}}}}}}', 'expected value at line 1 column 83', id='direction as true'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":1}}}}}}}
    #                                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":1}}}}}}}', 'invalid type: integer `1`, expected unit at line 1 column 93', id='direction object with a non-null value'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":nul}}}}}}}
    #                                                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":nul}}}}}}}', 'expected ident at line 1 column 96', id='direction object with a misspelt null'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null,"input":null}}}}}}}
    #                                                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null,"input":null}}}}}}}', 'expected value at line 1 column 96', id='direction object with a second member'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null ,"input":null}}}}}}}
    #                                                                                                 ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null ,"input":null}}}}}}}', 'expected value at line 1 column 97', id='direction object with white space before the second member'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output" null}}}}}}}
    #                                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output" null}}}}}}}', 'expected `:` at line 1 column 93', id='direction object without a colon'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{}}}}}}}
    #                                                                                    ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{}}}}}}}', 'expected value at line 1 column 84', id='empty direction object'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{5:null}}}}}}}
    #                                                                                    ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{5:null}}}}}}}', 'invalid type: integer `5`, expected variant identifier at line 1 column 84', id='direction object with a number key'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"foo":null}}}}}}}
    #                                                                                        ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"foo":null}}}}}}}', 'unknown variant `foo`, expected one of `input`, `output`, `inout` at line 1 column 88', id='direction object with an unknown key'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{[]:null}}}}}}}
    #                                                                                   ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{[]:null}}}}}}}', 'invalid type: sequence, expected variant identifier at line 1 column 83', id='direction object with an array key'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null
    #                                                                                                ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output":null', 'EOF while parsing an object at line 1 column 96', id='direction object cut after the null'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output"
    #                                                                                           ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":{"output"', 'EOF while parsing an object at line 1 column 91', id='direction object cut after the key'),
    # {"modules":{"m":{"ports":{"p":{"direction":
    #                                           ^
    pytest.param(b'{"modules":{"m":{"ports":{"p":{"direction":', 'EOF while parsing a value at line 1 column 43', id='direction cut by the end'),
    # {"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":[]}}}}}
    #                                                                             ^
    pytest.param(b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"port_directions":[]}}}}}', 'invalid type: sequence, expected a map at line 1 column 77', id='port_directions as a list'),
]


@pytest.mark.parametrize("content, message", JSON_ERRORS)
def test_json_error(files, content, message):
    with pytest.raises(RuntimeError) as error:
        files.design(content)
    assert str(error.value) == message


# --- The double that a number's text denotes ------------------------------------------------

def shown_float(value):
    """The text that a message gives for the double `value`, built from Python's own shortest
    round-trip digits (those of repr) and laid out as the reader lays them out: with the decimal
    point k places after the first digit, a plain decimal when -5 < k <= 16 (a whole value
    ending in ".0"), otherwise one digit, the other digits after a point, "e" and the exponent
    with no "+" and no padding."""
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    if value == 0:
        return sign + "0.0"
    number = decimal.Decimal(repr(abs(value))).normalize()
    digits = "".join(map(str, number.as_tuple().digits))
    point = len(digits) + number.as_tuple().exponent  # places after the first digit
    if -5 < point <= 16:
        if point >= len(digits):
            return sign + digits + "0" * (point - len(digits)) + ".0"
        if point > 0:
            return sign + digits[:point] + "." + digits[point:]
        return sign + "0." + "0" * -point + digits
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + str(point - 1)


# Fields that refuse doubles: a netlist with a number's place in the field, and what the field expects.
HIDE_NAME = (b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"hide_name":%s}}}}}', "u64")
OFFSET = (b'{"modules":{"m":{"ports":{"p":{"direction":"input","bits":[],"offset":%s}}}}}', "i64")
TYPE = (b'{"modules":{"m":{"cells":{"c":{"type":%s,"connections":{}}}}}}', "a string")


def short_id(literal):
    """A test id for a literal that may be hundreds of digits long."""
    return literal if len(literal) <= 60 else f"{literal[:24]}...{literal[-12:]}"


def read_number(files, field, literal):
    """The message of the design built with `literal` in `field`, and the column of the
    literal's last byte."""
    with pytest.raises(RuntimeError) as error:
        files.design(field[0] % literal.encode())
    return str(error.value), field[0].index(b"%s") + len(literal)


def python_message(field, literal, column):
    """The message for the double that Python's float() reads from `literal`."""
    value = float(literal)
    if math.isinf(value):
        return f"number out of range at line 1 column {column}"
    return f"invalid type: floating point `{shown_float(value)}`, expected {field[1]} at line 1 column {column}"


# The text of a number and the double it denotes, as the message shows it.
FLOAT_TEXTS = [
    ("9999999999999999.0", "1e16"),
    ("0.1", "0.1"),
    ("0.30000000000000004", "0.30000000000000004"),
    ("1e23", "1e23"),
    ("8.41e21", "8.41e21"),
    ("2.2250738585072011e-308", "2.225073858507201e-308"),
    ("2.2250738585072014e-308", "2.2250738585072014e-308"),
    ("4.9e-324", "5e-324"),
    ("2.4703282292062328e-324", "5e-324"),
    ("2.4703282292062327e-324", "0.0"),
    ("1e-310", "1e-310"),
    ("1.7976931348623157e308", "1.7976931348623157e308"),
    ("1.7976931348623158e308", "1.7976931348623157e308"),
    ("9007199254740993.0", "9007199254740992.0"),
    ("9007199254740995.0", "9007199254740996.0"),
    ("1.00000000000000011102230246251565404236316680908203125", "1.0"),
    ("1.00000000000000011102230246251565404236316680908203126", "1.0000000000000002"),
    ("3.14159265358979323846264338327950288419716939937510582097494459", "3.141592653589793"),
    ("0.000000000000000000000000000001234567890123456789012345678901", "1.2345678901234568e-30"),
    ("123456789012345678901234567890.123456789e-10", "1.2345678901234567e19"),
    ("18446744073709551616.5", "1.8446744073709552e19"),
    ("18446744073709551617.0e-3", "1.844674407370955e16"),
    ("123456789012345678901234567890.987654321", "1.2345678901234568e29"),
    ("1" + "0" * 400 + "e-400", "1.0"),
    ("0." + "0" * 400 + "1e400", "0.1"),
    ("7e-1", "0.7"),
    ("1E+2", "100.0"),
    ("-0.1", "-0.1"),
    ("-9999999999999999.0", "-1e16"),
    ("-4.9e-324", "-5e-324"),
    ("-2.4703282292062327e-324", "-0.0"),
    ("-1e-400", "-0.0"),
    ("-1.7976931348623158e308", "-1.7976931348623157e308"),
    ("-123456789012345678901234567890.5", "-1.2345678901234568e29"),
]


@pytest.mark.parametrize("field", [HIDE_NAME, OFFSET, TYPE], ids=["hide_name", "offset", "type"])
@pytest.mark.parametrize("literal, shown", [pytest.param(*row, id=short_id(row[0])) for row in FLOAT_TEXTS])
def test_float_is_the_nearest_double(files, field, literal, shown):
    assert shown_float(float(literal)) == shown  # the table agrees with Python's float()
    message, column = read_number(files, field, literal)
    assert message == f"invalid type: floating point `{shown}`, expected {field[1]} at line 1 column {column}"


# Texts whose nearest double is infinite: refused at the number's last byte.
BEYOND_DOUBLE = [
    "1.7976931348623159e308",
    "-1.7976931348623159e308",
    "17976931348623159" + "0" * 292,
    "1" + "0" * 309 + ".5",
    "0.1e310",
    "-1e400",
    "0." + "0" * 400 + "1e800",
]


@pytest.mark.parametrize("field", [HIDE_NAME, OFFSET, TYPE], ids=["hide_name", "offset", "type"])
@pytest.mark.parametrize("literal", BEYOND_DOUBLE, ids=short_id)
def test_number_beyond_a_double(files, field, literal):
    assert math.isinf(float(literal))
    message, column = read_number(files, field, literal)
    assert message == f"number out of range at line 1 column {column}"


def random_float_text(rng):
    """A number's text with a fraction, an exponent or both (so that it reads as a double):
    up to 25 integer digits, up to 25 fraction digits, and exponents that reach both ends of
    the double range."""
    sign = rng.choice(["", "", "-"])
    whole = rng.choice(["0", str(rng.randrange(1, 10)) + "".join(rng.choices("0123456789", k=rng.randrange(25)))])
    fraction = "." + "".join(rng.choices("0123456789", k=rng.randrange(1, 26))) if rng.random() < 0.8 else ""
    exponent = ""
    if not fraction or rng.random() < 0.6:
        exponent = rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.choice([
            rng.randrange(0, 30), rng.randrange(280, 330), rng.randrange(300, 345)]))
    return sign + whole + fraction + exponent


def test_random_floats_are_the_nearest_double(files):
    rng = random.Random(20240611)
    for _ in range(4000):
        literal = random_float_text(rng)
        message, column = read_number(files, HIDE_NAME, literal)
        assert message == python_message(HIDE_NAME, literal, column), literal


def nested_parameter(depth):
    """A cell parameter whose value is `depth` nested arrays. The netlist, the modules map, the
    module, the cells map, the cell and the parameters map take 6 units of the budget of 128."""
    return (b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{},"parameters":{"P":'
            + b"[" * depth + b"]" * depth + b"}}}}}}")


def nested_bit(depth):
    """A bit that is `depth` nested arrays; the connections map and the bit list take 2 more units."""
    return b'{"modules":{"m":{"cells":{"c":{"type":"t","connections":{"A":[' + b"[" * depth + b"]" * depth + b"]}}}}}}"


def nested_attribute_objects(depth):
    return b'{"modules":{"m":{"attributes":{"a":' + b'{"k":' * depth + b"1" + b"}" * depth + b"}}}}"


@pytest.mark.parametrize("content, message", [
    # 121 arrays still fit (6 + 121 = 127 levels): the value is read whole, then refused.
    # ...,"parameters":{"P":[[...]]}}}}}}
    #                                ^ the closing brace of the parameters map
    pytest.param(nested_parameter(121),
                 "data did not match any variant of untagged enum AttributeVal at line 1 column 320", id="121 deep"),
    # The 122nd array exhausts the budget; the error points at its opening bracket (column 199).
    pytest.param(nested_parameter(122), "recursion limit exceeded at line 1 column 199", id="122 deep"),
    pytest.param(nested_parameter(200), "recursion limit exceeded at line 1 column 199", id="200 deep"),
    pytest.param(nested_bit(120), "data did not match any variant of untagged enum BitVal at line 1 column 303",
                 id="bit 120 deep"),
    # The 121st array of the bit, at column 183.
    pytest.param(nested_bit(121), "recursion limit exceeded at line 1 column 183", id="bit 121 deep"),
    # Objects count like arrays: 4 levels + 123 objects fit, the 124th (at column 651) does not.
    pytest.param(nested_attribute_objects(123),
                 "data did not match any variant of untagged enum AttributeVal at line 1 column 775", id="objects 123 deep"),
    pytest.param(nested_attribute_objects(124), "recursion limit exceeded at line 1 column 651", id="objects 124 deep"),
    # Values of unknown keys are skipped without the budget, however deep: the error here is the
    # byte after the netlist's closing brace, at column 2013.
    pytest.param(b'{"unknown":' + b"[" * 1000 + b"]" * 1000 + b"}x", "trailing characters at line 1 column 2013",
                 id="skipped 1000 deep"),
])
def test_nesting_budget(files, content, message):
    with pytest.raises(RuntimeError) as error:
        files.design(content)
    assert str(error.value) == message


def test_file_errors(files, tmp_path):
    torder = files.write("module top\n")
    for path, message in [
        (str(tmp_path / "missing.json"), "No such file or directory (os error 2)"),
        (str(tmp_path), "Is a directory (os error 21)"),
        (str(tmp_path / "a\0b.json"), "file name contained an unexpected NUL byte"),
    ]:
        with pytest.raises(RuntimeError) as error:
            kestrin.HardwareDesign(path, torder, {})
        assert str(error.value) == message


# --- Accepted forms, seen through netlist() -------------------------------------------------

# A top module that builds completely: no cells, one named net with an id of 1 or more.
TOP = '"top":{"attributes":{"top":1},"netnames":{"a":{"bits":[2]}}}'


def exported(files, text):
    """netlist() of a design built from the netlist file `text` (str or bytes)."""
    return files.design(text).netlist()


def lib(files, module_text):
    """The exported form of the extra module "lib" given as JSON text; modules other than the
    top module come back exactly as read."""
    return exported(files, '{"modules":{' + TOP + ',"lib":' + module_text + "}}")["modules"]["lib"]


CELL_DEFAULTS = {"hide_name": 0, "parameters": {}, "attributes": {}, "port_directions": {}}
EMPTY_MODULE = {"attributes": {}, "parameter_default_values": {}, "ports": {}, "cells": {}, "memories": {},
                "netnames": {}}


@pytest.mark.parametrize("text", ["{}", "[]", " {} \n", '{"creator":"x","modules":{}}', '["yosys",{}]'])
def test_netlist_without_modules(files, text):
    with pytest.raises(RuntimeError) as error:
        files.design(text)
    assert str(error.value) == "Missing top module"


def test_netlist_array_form(files):
    result = exported(files, '["yosys",{' + TOP + "}]")
    assert result["creator"] == "yosys"
    assert list(result["modules"]) == ["top"]


def test_missing_creator_is_empty(files):
    assert exported(files, "{\"modules\":{" + TOP + "}}")["creator"] == ""


def test_white_space_everywhere(files):
    text = ' \r\n\t{ "creator" :\t"c" ,\r\n "modules" : { "top" : { "attributes" : { "top" : 1 } ,' \
           ' "netnames" : { "a" : { "bits" : [ 2 , 3 ] } } } } }\n\t\r '
    result = exported(files, text)
    assert result["creator"] == "c"
    assert result["modules"]["top"]["netnames"]["a"]["bits"] == [2, 3]


def test_record_array_forms_take_defaults(files):
    module = lib(files, '[{"a":1},{},{"p":["input",[2]]},{"c":[0,"$x",{},{},{},{"A":[3]}]},{"m":[0,{},8,16]},'
                        '{"n":[0,[3]]}]')
    assert module == {
        "attributes": {"a": 1},
        "parameter_default_values": {},
        "ports": {"p": {"direction": "input", "bits": [2], "offset": 0, "upto": 0, "signed": 0}},
        "cells": {"c": {**CELL_DEFAULTS, "type": "$x", "connections": {"A": [3]}}},
        "memories": {"m": {"hide_name": 0, "attributes": {}, "width": 8, "size": 16, "start_offset": 0}},
        "netnames": {"n": {"hide_name": 0, "bits": [3], "offset": 0, "upto": 0, "signed": 0, "attributes": {}}},
    }


def test_full_record_array_forms(files):
    module = lib(files, '[{},{},{"p":["output",[2],-3,1,1]},{"c":[1,"t",{"W":4},{"src":"s"},{"Y":"output"},{"Y":[2]}]},'
                        '{"m":[1,{"a":"b"},8,16,4]},{"n":[1,[3],5,1,1,{"k":"v"}]}]')
    assert module["ports"]["p"] == {"direction": "output", "bits": [2], "offset": -3, "upto": 1, "signed": 1}
    assert module["cells"]["c"] == {"hide_name": 1, "type": "t", "parameters": {"W": 4}, "attributes": {"src": "s"},
                                    "port_directions": {"Y": "output"}, "connections": {"Y": [2]}}
    assert module["memories"]["m"] == {"hide_name": 1, "attributes": {"a": "b"}, "width": 8, "size": 16,
                                       "start_offset": 4}
    assert module["netnames"]["n"] == {"hide_name": 1, "bits": [3], "offset": 5, "upto": 1, "signed": 1,
                                       "attributes": {"k": "v"}}


def test_empty_module_forms(files):
    assert lib(files, "{}") == EMPTY_MODULE
    assert lib(files, "[]") == EMPTY_MODULE


def test_keys_are_case_sensitive(files):
    module = lib(files, '{"Cells":{"c":{"type":"t","connections":{}}},"cells":{}}')
    assert module["cells"] == {}


def test_unknown_keys_are_skipped(files):
    deep = "[" * 1000 + "]" * 1000
    text = ('{"unknown":' + deep + ',"modules":{' + TOP + ',"lib":{"x":{"a":[1,2.5e3,-0,null,true,false,"\\ud800"]},'
            '"cells":{"c":{"extra":{"k":[{}]},"type":"t","connections":{}}}}},"creator":"c"}')
    result = exported(files, text)
    assert result["creator"] == "c"
    assert result["modules"]["lib"]["cells"] == {"c": {**CELL_DEFAULTS, "type": "t", "connections": {}}}


def test_repeated_names_keep_first_position_and_last_value(files):
    module = lib(files, '{"cells":{"a":{"type":"1","connections":{}},"b":{"type":"b","connections":{}},'
                        '"a":{"type":"2","connections":{}}},"attributes":{"x":1,"y":2,"x":"3"}}')
    assert list(module["cells"]) == ["a", "b"]
    assert module["cells"]["a"]["type"] == "2"
    assert list(module["attributes"].items()) == [("x", "3"), ("y", 2)]


def test_bits(files):
    module = lib(files, '{"netnames":{"n":{"bits":[5,"x","z","0","1",{"z":null},{"0":null},{"1" : null },{"x":null},'
                        '0,18446744073709551615]}}}')
    assert module["netnames"]["n"]["bits"] == [5, "x", "z", "0", "1", "z", "0", "1", "x", 0, 18446744073709551615]


def test_attribute_values(files):
    module = lib(files, '{"cells":{"c":{"type":"t","connections":{},"parameters":{"A":18446744073709551615,"B":"",'
                        '"C":"0101","D":7,"E":"top "}}}}')
    params = module["cells"]["c"]["parameters"]
    assert params == {"A": 18446744073709551615, "B": "", "C": "0101", "D": 7, "E": "top "}
    assert [type(v) for v in params.values()] == [int, str, str, int, str]


def test_directions(files):
    module = lib(files, '{"ports":{"a":{"direction":{"output":null},"bits":[]},"b":{"direction":"inout","bits":[]}},'
                        '"cells":{"c":{"type":"t","connections":{},"port_directions":{"A":"input","B":{ "inout" : null },'
                        '"C":"output"}}}}')
    assert module["ports"]["a"]["direction"] == "output"
    assert module["ports"]["b"]["direction"] == "inout"
    assert module["cells"]["c"]["port_directions"] == {"A": "input", "B": "inout", "C": "output"}


@pytest.mark.parametrize("field, value", [
    ("offset", -3), ("offset", -9223372036854775808), ("offset", 9223372036854775807),
    ("upto", 18446744073709551615), ("signed", 1),
])
def test_port_numbers(files, field, value):
    module = lib(files, '{"ports":{"p":{"direction":"input","bits":[],"%s":%d}}}' % (field, value))
    assert module["ports"]["p"][field] == value


def test_escapes_are_resolved(files):
    module = lib(files, r'{"attributes":{"\u0041\/\"\\":"\b\f\n\r\t\u00e9\ud83d\ude00\u0000","\u00e9":1}}')
    assert module["attributes"] == {'A/"\\': "\b\f\n\r\t\u00e9\U0001f600\u0000", "\u00e9": 1}


def test_raw_utf8_is_kept(files):
    text = '{"modules":{' + TOP + ',"lib":{"attributes":{"\u00e9t\u00e9":"\u65e5\u672c \U0001f600"}}}}'
    module = exported(files, text.encode("utf-8"))["modules"]["lib"]
    assert module["attributes"] == {"\u00e9t\u00e9": "\u65e5\u672c \U0001f600"}


# --- What netlist() writes ------------------------------------------------------------------

def test_every_key_in_declaration_order(files):
    module = lib(files, '{"netnames":{"n":{"bits":[]}},"memories":{"m":{"size":1,"width":2}},'
                        '"cells":{"c":{"connections":{},"type":"t"}},"ports":{"p":{"bits":[],"direction":"input"}}}')
    assert list(module) == ["attributes", "parameter_default_values", "ports", "cells", "memories", "netnames"]
    assert list(module["ports"]["p"]) == ["direction", "bits", "offset", "upto", "signed"]
    assert list(module["cells"]["c"]) == ["hide_name", "type", "parameters", "attributes", "port_directions",
                                          "connections"]
    assert list(module["memories"]["m"]) == ["hide_name", "attributes", "width", "size", "start_offset"]
    assert list(module["netnames"]["n"]) == ["hide_name", "bits", "offset", "upto", "signed", "attributes"]
    assert module["memories"]["m"] == {"hide_name": 0, "attributes": {}, "width": 2, "size": 1, "start_offset": 0}


def test_top_level_keys(files):
    result = exported(files, '{"modules":{' + TOP + '},"creator":"y"}')
    assert list(result) == ["creator", "modules"]
    assert result["modules"]["top"] == {
        "attributes": {"top": 1}, "parameter_default_values": {}, "ports": {}, "cells": {}, "memories": {},
        "netnames": {"a": {"hide_name": 0, "bits": [2], "offset": 0, "upto": 0, "signed": 0, "attributes": {}}},
    }


def test_maps_keep_file_order(files):
    names = ["z", "a", "m", "$b", "0", "y"] + [f"n{i}" for i in range(40)]
    attrs = ",".join(f'"{n}":{i}' for i, n in enumerate(names))
    module = lib(files, '{"attributes":{' + attrs + "}}")
    assert list(module["attributes"].items()) == [(n, i) for i, n in enumerate(names)]


def test_numbers_are_ints(files):
    module = lib(files, '{"cells":{"c":{"hide_name":1,"type":"t","connections":{}}},'
                        '"memories":{"m":{"hide_name":18446744073709551615,"width":1,"size":0}}}')
    assert type(module["cells"]["c"]["hide_name"]) is int
    assert module["memories"]["m"]["hide_name"] == 18446744073709551615


TEXTS = [
    "",
    'quote " and backslash \\ and slash /',
    "".join(chr(c) for c in range(0x20)) + "\x7f",
    "caf\u00e9 \u65e5\u672c \U0001f600 \u2028\u2029 \ufeff",
    "top ",
    "0101",
]


@pytest.mark.parametrize("text", TEXTS)
def test_texts_round_trip(files, text):
    # The file is written by json.dumps, which escapes differently from netlist()'s writer; both
    # must describe the same characters.
    netlist = {"creator": text, "modules": {
        "top": {"attributes": {"top": 1}, "netnames": {"a": {"bits": [2]}}},
        "lib": {"attributes": {text: text}, "cells": {text: {"type": text, "connections": {text: ["x"]},
                                                             "port_directions": {text: "input"}}}},
    }}
    for ensure_ascii in (True, False):
        result = files.design(json.dumps(netlist, ensure_ascii=ensure_ascii).encode("utf-8")).netlist()
        assert result["creator"] == text
        module = result["modules"]["lib"]
        assert module["attributes"] == {text: text}
        assert module["cells"] == {text: {**CELL_DEFAULTS, "type": text, "port_directions": {text: "input"},
                                          "connections": {text: ["x"]}}}


def test_whole_netlist_round_trip(files):
    netlist = {"creator": "Yosys 0.30", "modules": {
        "top": {"attributes": {"top": 1, "src": "top.v:1.1-9.10"},
                "parameter_default_values": {"WIDTH": "00000000000000000000000000001000"},
                "ports": {"a": {"direction": "input", "bits": [2, 3], "offset": -3, "upto": 1, "signed": 1},
                          "y": {"direction": "output", "bits": [4, 5], "offset": 0, "upto": 0, "signed": 0}},
                "cells": {}, "memories": {},
                "netnames": {"a": {"hide_name": 0, "bits": [2, 3], "offset": -3, "upto": 1, "signed": 1,
                                   "attributes": {"src": "top.v:2"}},
                             "y": {"hide_name": 0, "bits": [4, 5], "offset": 0, "upto": 0, "signed": 0,
                                   "attributes": {}}}},
        "sub": {"attributes": {"blackbox": 1}, "parameter_default_values": {},
                "ports": {"i": {"direction": "inout", "bits": [7], "offset": 0, "upto": 0, "signed": 0}},
                "cells": {"$and$sub.v:3$1": {"hide_name": 1, "type": "$and", "parameters": {"A_WIDTH": 1, "Y": "1"},
                                             "attributes": {"src": "sub.v:3"},
                                             "port_directions": {"A": "input", "B": "input", "Y": "output"},
                                             "connections": {"A": [7], "B": ["1"], "Y": [8]}},
                          "$scopeinfo$s": {"hide_name": 1, "type": "$scopeinfo", "parameters": {}, "attributes": {},
                                           "port_directions": {}, "connections": {}}},
                "memories": {"mem": {"hide_name": 0, "attributes": {"init": "x"}, "width": 8, "size": 256,
                                     "start_offset": 16}},
                "netnames": {"k": {"hide_name": 1, "bits": ["x", "0", "1", "z", 9], "offset": 2, "upto": 0,
                                   "signed": 0, "attributes": {"hdlname": "k"}}}},
    }}
    design = files.design(netlist)
    first = design.netlist()
    assert first == netlist
    assert json.dumps(first) == json.dumps(netlist)  # same key order everywhere
    second = design.netlist()
    assert second == first and second is not first
    second["modules"]["sub"]["cells"].clear()
    assert design.netlist() == netlist
