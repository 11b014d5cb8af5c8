#!/usr/bin/env python3
"""Writes the cell order to build a kestrin design from: every cell after the cells that drive it.

    python3 examples/flip_flops_first.py design.json design.torder design.ff.torder

Reads a Yosys JSON netlist and the cell order that `torder -noautostop` wrote for it, and writes
a cell order for the top module. kestrin evaluates the cells of such a file from its last line
to its first, pass after pass, and a value that a cell writes is seen at once by every cell
after it in the same pass. In the order written here kestrin evaluates:

1. every combinational cell, each after the cells that drive it (the cells of a loop through
   logic, such as a latch's multiplexer or two cross-coupled gates, in torder's order among
   themselves);
2. then every flip-flop, each before every flip-flop whose output it reads directly, with no
   logic between them, whatever their clocks.

So each pass does what one step of the hardware does: the logic settles from the flip-flops'
outputs, glitch-free, then the flip-flops whose clock edge has come sample what it settled to,
all with the values from before their edge, edges of other clocks that come in the same pass
included (clock ports written before one eval(), dividers of one clock, the first eval()), but
in the rings below. A
clock that logic makes from another clock takes its edge in the same pass as its source; one
that flip-flops make (a divider, a counter decoded by logic) in the pass after its flip-flops
changed, once the logic has settled, as in the hardware. Each net then changes at most once per
pass, and each toggle that kestrin counts is a change of a settled value.

No order can be right where flip-flops read each other in a ring of direct links (each one's
output the next one's input, clock pins included): one of them sees a neighbour's new value
whenever their edges come in one pass. The script cuts each ring at one link and names it on
standard error, one line per ring: its size, its first members from the one that takes its
neighbour's new value (names escaped), and when that happens:

- Where the ring's links all join flip-flops of one clock edge (clocks that logic makes from
  one clock count as that clock) or go through clock, asynchronous reset or load pins, at every
  edge that they share: "no order is right". It is cut before the flip-flop that torder lists
  first of its members.
- Any other ring passes between clocks that share no edge, and the order is right unless their
  edges come in one pass. It is cut at such a link: where it can, one between clocks that come
  from no common clock even through flip-flops, whose edges come together only where clock
  ports are written before one eval() (or at the first eval()): "across clocks that share no
  edge"; else one between clocks that flip-flops make from one clock (dividers, a counter
  decoded by logic) or such a clock and its source, whose edges come together wherever two
  dividers change in one pass: "across clocks that come from one clock through flip-flops".

The torder file is read as kestrin reads it: lines split at "\n" alone and trimmed of Unicode
White_Space, "module X" starting the list of the module named after the first "$" of X, or X
where it holds none, and "cell X" adding a cell to it. Yosys writes a module `a$b` as
"module a$b", which kestrin reads as `b`: where kestrin would read no list for the top module,
the script takes the one under the line that names it whole. It writes the top module's line so
that kestrin reads it back as that module ("module $a$b"), and each cell's line "  cell X" so
that kestrin reads X. A name that no line gives back is bad input: one that holds a "\n" or ends
in white space (which the name keeps at its start), an empty cell name, one that UTF-8 cannot
encode. A file that names no cell of the top module is bad input too; cells that it names and
the top module lacks are reported on standard error and left out. Names in messages show the
characters that do not print, white space other than U+0020 among them, as Python escapes them
("\x85", "\u2028"), and U+0020 as "\x20" at either end of a name.

Knows kestrin's cell types: the flip-flops $_DFF_P_, $_SDFF_PP0_, $dff, $adffe, $aldff and the
ASAP7 DFFHQN cells; every other cell is combinational, with the pin directions that the netlist
gives (port_directions) or else its outputs among Y, SN, CON, H and L. Uses only the Python
standard library. Bad input ends with one line on standard error and exit status 1.
"""

import argparse
import collections
import heapq
import json
import re
import sys


class OrderError(Exception):
    """A netlist or cell order that the script cannot read; its text is the whole message."""


# A ring of direct links between flip-flops that the order cuts: `members` in the direction of
# the signal (each one's output the next one's input, the last one's the first one's), from the
# one that takes the new value of the last; `kind` says when that happens, one of RING_KINDS.
Ring = collections.namedtuple("Ring", "kind members")

# Per kind of ring, the words of its line after "without logic between them" and after its
# members. ONE_EDGE: the ring's links all join flip-flops of one clock edge or go through clock,
# asynchronous reset or load pins, and it goes wrong at every edge that they share. ONE_SOURCE:
# it is cut at a link between clocks that flip-flops make from one clock (dividers, a counter
# decoded by logic), or between such a clock and its source, which come in one pass wherever
# the dividers change together. NO_EDGE: it is cut at a link between clocks that share no edge,
# even through flip-flops, which come in one pass only where the user writes clocks together.
ONE_EDGE, ONE_SOURCE, NO_EDGE = "one edge", "one source", "no edge"
RING_KINDS = {
    ONE_EDGE: ("", "no order is right: {taker} takes the new value of {driver}"),
    ONE_SOURCE: (", across clocks that come from one clock through flip-flops",
                 "the order is right unless their edges come in one pass (dividers of one clock, the "
                 "first eval()), where {taker} takes the new value of {driver}"),
    NO_EDGE: (", across clocks that share no edge",
              "the order is right unless their edges come in one pass (clock ports written before one "
              "eval(), the first eval()), where {taker} takes the new value of {driver}"),
}
RING_MEMBERS_SHOWN = 4


def ring_line(ring):
    """The line on standard error that names a ring: its size, kind, first members and what the
    cut does, names escaped."""
    names = [f"`{shown(name)}`" for name in ring.members]
    path = names[:RING_MEMBERS_SHOWN]
    if len(names) > RING_MEMBERS_SHOWN:
        path.append(f"{len(names) - RING_MEMBERS_SHOWN} more")
    where, what = RING_KINDS[ring.kind]
    return (f"a ring of {len(names)} flip-flops without logic between them{where}: {' -> '.join(path + names[:1])}; "
            + what.format(taker=names[0], driver=names[-1]))


# Flip-flop type -> (q pin, clock pin, pins that act at once (asynchronous reset or load, and the
# load's data), pins sampled at the edge, the clock's active level or the parameter that sets it).
FLIP_FLOPS = {
    "$_DFF_P_": ("Q", "C", (), ("D",), 1),
    "$_SDFF_PP0_": ("Q", "C", (), ("R", "D"), 1),
    "$dff": ("Q", "CLK", (), ("D",), "CLK_POLARITY"),
    "$adffe": ("Q", "CLK", ("ARST",), ("D", "EN"), "CLK_POLARITY"),
    "$aldff": ("Q", "CLK", ("ALOAD", "AD"), ("D",), "CLK_POLARITY"),
}
ASAP7_FLIP_FLOP = ("QN", "CLK", (), ("D",), 1)
ASAP7_TYPE = re.compile(r"([A-Z0-9]+)(x[0-9a-z]+)_ASAP7_75t_R")

# Output pins of combinational cells whose record has no port_directions (ASAP7 cells, which
# Yosys writes without them).
OUTPUT_PINS = {"Y", "SN", "CON", "H", "L"}

# How a change of each input can move a combinational cell's output, for the logic that makes
# clocks: "+" a rise only up, "-" only down; any other input (or cell) either way.
GATE_UNATENESS = {
    "$_BUF_": {"A": "+"}, "$_NOT_": {"A": "-"},
    "$_AND_": {"A": "+", "B": "+"}, "$_NAND_": {"A": "-", "B": "-"},
    "$_OR_": {"A": "+", "B": "+"}, "$_NOR_": {"A": "-", "B": "-"},
    "$_ANDNOT_": {"A": "+", "B": "-"}, "$_ORNOT_": {"A": "+", "B": "-"},
    "$_AOI3_": {"A": "-", "B": "-", "C": "-"}, "$_OAI3_": {"A": "-", "B": "-", "C": "-"},
    "$_MUX_": {"A": "+", "B": "+"}, "$_NMUX_": {"A": "-", "B": "-"},
    "$and": {"A": "+", "B": "+"}, "$or": {"A": "+", "B": "+"},
    "$logic_and": {"A": "+", "B": "+"}, "$logic_or": {"A": "+", "B": "+"},
    "$pos": {"A": "+"}, "$reduce_and": {"A": "+"}, "$reduce_or": {"A": "+"}, "$reduce_bool": {"A": "+"},
    "$not": {"A": "-"}, "$logic_not": {"A": "-"},
    "$mux": {"A": "+", "B": "+"}, "$pmux": {"A": "+", "B": "+"}, "$bmux": {"A": "+"},
}
ASAP7_EITHER_WAY = {"XOR2", "XNOR2", "FA", "HA"}


def unateness(type_, pin):
    found = _unateness_known.get((type_, pin))
    if found is None:
        found = _unateness_known[type_, pin] = _unateness(type_, pin)
    return found


_unateness_known = {}


def _unateness(type_, pin):
    if type_ in GATE_UNATENESS:
        return GATE_UNATENESS[type_].get(pin, "±")
    found = ASAP7_TYPE.fullmatch(type_)
    if not found:
        return "±"
    stem = found.group(1)
    if stem in ASAP7_EITHER_WAY:
        return "±"
    # Inverters, NAND, NOR, AOI, OAI and the stems that end in I (MAJI, O2A1O1I, ...) invert.
    if stem in ("INV", "CKINVDC") or stem.startswith(("NAND", "NOR", "AOI", "OAI")) or stem.endswith("I"):
        return "-"
    return "+"


def flip_flop_kind(type_):
    """The flip-flop row of the type, or None for a combinational type."""
    if type_ not in _flip_flop_kinds:
        found = ASAP7_TYPE.fullmatch(type_)
        _flip_flop_kinds[type_] = FLIP_FLOPS.get(type_) or (ASAP7_FLIP_FLOP if found and found.group(1) == "DFFHQN" else None)
    return _flip_flop_kinds[type_]


_flip_flop_kinds = {}


def as_number(value):
    """A parameter or attribute value: a number, or a text of binary digits as Yosys writes them."""
    if isinstance(value, str):
        digits = value.strip().lstrip("+")
        return int(digits, 2) if digits and set(digits) <= {"0", "1"} else 0
    return value if isinstance(value, int) else 0


class Cell:
    """One cell: its pins' net bits by role. Constant bits ("0", "1", "x", "z") are left out."""

    __slots__ = ("name", "type", "flip_flop", "level", "outputs", "clock", "direct", "sampled", "inputs",
                 "input_unateness")

    def __init__(self, name, record):
        if not isinstance(record, dict) or not isinstance(record.get("type"), str):
            raise OrderError(f"cell `{name}` has no type")
        connections = record.get("connections", {})
        if not isinstance(connections, dict):
            raise OrderError(f"cell `{name}` has no connections of bit lists")
        self.name = name
        self.type = type_ = record["type"]
        kind = flip_flop_kind(type_)
        self.flip_flop = kind is not None
        # Per pin, its net bits.
        nets = {}
        for pin, bits in connections.items():
            if not isinstance(bits, list):
                raise OrderError(f"cell `{name}` has no connections of bit lists")
            nets[pin] = [b for b in bits if type(b) is int]

        if self.flip_flop:
            q, clock, direct, sampled, level = kind
            if isinstance(level, str):
                parameters = record.get("parameters", {})
                level = 1 if as_number(parameters.get(level, 1) if isinstance(parameters, dict) else 1) else 0
            self.level = level
            self.outputs = nets.get(q, [])
            self.clock = nets.get(clock, [])[:1]
            self.direct = [b for pin in direct for b in nets.get(pin, ())]
            self.sampled = [b for pin in sampled for b in nets.get(pin, ())]
            self.inputs = []
            self.input_unateness = []
        else:
            directions = record.get("port_directions")
            if not isinstance(directions, dict):
                directions = {}
            self.outputs = []
            self.inputs = []
            # How a change of each input moves the outputs ("+", "-" or "±"), one per input net.
            self.input_unateness = []
            for pin, found in nets.items():
                output = directions[pin] == "output" if pin in directions else pin in OUTPUT_PINS
                if output:
                    self.outputs += found
                else:
                    self.inputs += found
                    self.input_unateness += [unateness(type_, pin)] * len(found)


def top_module(netlist, name=None):
    """The module named `name`, else the one marked top, else the only one."""
    modules = netlist.get("modules") if isinstance(netlist, dict) else None
    if not isinstance(modules, dict):
        raise OrderError('the netlist has no "modules"')
    if name is not None:
        if not isinstance(modules.get(name), dict):
            raise OrderError(f"the netlist has no module `{name}`")
        return name, modules[name]
    for candidate, module in modules.items():
        attributes = module.get("attributes", {}) if isinstance(module, dict) else {}
        if isinstance(attributes, dict) and as_number(attributes.get("top", 0)) != 0:
            return candidate, module
    if len(modules) == 1 and isinstance(next(iter(modules.values())), dict):
        return next(iter(modules.items()))
    raise OrderError("no module is marked top; name one with --top")


# The characters that kestrin trims from both ends of a cell order's lines: Unicode's White_Space
# (not str.strip()'s set, which holds U+001C to U+001F as well).
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + \
    "\u2028\u2029\u202f\u205f\u3000"


def torder_lists(text):
    """The cell lists of a torder file as kestrin reads them: {module name: cell names}, and
    {the whole rest of a module line: cell names} for the module names that hold a "$".

    kestrin splits the text at "\n" alone, trims each line of WHITE_SPACE, takes "module X" as
    the start of module X's list (of the module named after the first "$" of X when X holds one;
    a repeated module starts its list afresh), and "cell X" as the cell X of the module last
    started; the rest of such a line is not trimmed again. Yosys writes a module `a$b` as
    "module a$b", which kestrin reads as the module `b`: the second map keeps such lines under
    the name as Yosys wrote it."""
    modules = {}
    written = {}
    current = None
    for line in text.split("\n"):
        line = line.strip(WHITE_SPACE)
        if line.startswith("module "):
            rest = line[7:]
            current = modules[rest.split("$", 1)[1] if "$" in rest else rest] = []
            if "$" in rest:
                written[rest] = current
        elif current is not None and line.startswith("cell "):
            current.append(line[5:])
    return modules, written


def torder_cells(text, top):
    """The top module's cell names as kestrin reads them from a torder file, or None where it
    reads no list for the module; failing that, the list under the module line that names the
    module as Yosys writes it (`a$b` as "module a$b")."""
    modules, written = torder_lists(text)
    return modules[top] if top in modules else written.get(top)


def module_line(name):
    """The line that kestrin reads as the start of module `name`'s list: "module X" names the
    module after the first "$" of X, so a name that holds a "$" (or is empty) gets one in front."""
    return f"module ${name}" if "$" in name or not name else f"module {name}"


def unwritable(name, what):
    """Why the line that names `what` `name` in a cell order (what: "cell" or "module") would
    not give kestrin that name back, or None where it would: kestrin ends a line at "\n" and
    trims WHITE_SPACE from both of its ends, and reads "cell" with nothing after it as no cell.
    White space at the start of a name is kept, since it follows "cell " or "module " on its
    line; the file is UTF-8, which has no form for a surrogate on its own."""
    if "\n" in name:
        return "it holds a line feed, at which kestrin ends a line"
    if name and name[-1] in WHITE_SPACE:
        return "it ends in white space, which kestrin trims from a line"
    if not name and what == "cell":
        return 'it is empty, and kestrin reads "cell" alone as no cell'
    try:
        name.encode("utf-8")
    except UnicodeEncodeError as error:
        return f"it holds U+{ord(name[error.start]):04X}, which UTF-8 cannot encode"
    return None


def shown(name):
    """A name for a message of one line: the characters that do not print (control characters,
    line and paragraph separators, every blank but U+0020, surrogates) escaped as Python escapes
    them, and U+0020 too at either end of the name, so that all of the white space that kestrin
    would trim there shows. A backslash is shown as it is (Yosys's names hold them)."""
    inner = name.strip(" ")
    head = len(name) - len(name.lstrip(" ")) if inner else len(name)
    tail = len(name) - len(inner) - head
    return "\\x20" * head + "".join(c if c.isprintable() else escape(c) for c in inner) + "\\x20" * tail


def escape(c):
    code = ord(c)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"


def strongly_connected(nodes, successors):
    """The strongly connected components among `nodes` (successors[node] lists every successor;
    those outside `nodes` are ignored), each a list, in no particular order (Tarjan's algorithm,
    without recursion)."""
    inside = set(nodes)
    index = {}
    low = {}
    on_stack = set()
    stack = []
    components = []
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(successors[root]))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in inside:
                    continue
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(successors[child])))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(component)
    return components


def drivers_first(count, successors, evaluation):
    """Cells 0 .. count - 1 (successors[i]: the cells that read an output of cell i, repeats
    allowed), each after its drivers, ties in the order of `evaluation` (a distinct place per
    cell); the cells of a loop together, in the order of `evaluation` among themselves."""
    waiting = [0] * count
    for readers in successors:
        for reader in readers:
            waiting[reader] += 1
    by_place = {evaluation[i]: i for i in range(count)}
    ready = [evaluation[i] for i in range(count) if waiting[i] == 0]
    heapq.heapify(ready)
    order = []
    while ready:
        i = by_place[heapq.heappop(ready)]
        order.append(i)
        for reader in successors[i]:
            waiting[reader] -= 1
            if waiting[reader] == 0:
                heapq.heappush(ready, evaluation[reader])
    if len(order) == count:
        return order
    # The cells left are in loops or after one: order the loops (strongly connected components)
    # as single nodes.
    left = [i for i in range(count) if waiting[i] > 0]
    components = strongly_connected(left, successors)
    component_of = {}
    for k, component in enumerate(components):
        component.sort(key=evaluation.__getitem__)
        for i in component:
            component_of[i] = k
    after = [set() for _ in components]
    waiting = [0] * len(components)
    for i in left:
        for reader in successors[i]:
            a, b = component_of[i], component_of.get(reader)
            if b is not None and a != b and b not in after[a]:
                after[a].add(b)
                waiting[b] += 1
    ready = [(evaluation[c[0]], k) for k, c in enumerate(components) if waiting[k] == 0]
    heapq.heapify(ready)
    while ready:
        _, k = heapq.heappop(ready)
        order.extend(components[k])
        for b in after[k]:
            waiting[b] -= 1
            if waiting[b] == 0:
                heapq.heappush(ready, (evaluation[components[b][0]], b))
    return order


def clock_edges(flops, logic, drivers):
    """For each flip-flop, the edges that make it sample: the set of (net, "rise" or "fall") where
    a change of that net reaches its clock through logic alone, as the edge it samples on. The
    nets are those that no combinational cell drives (ports, flip-flop outputs)."""
    flipped = {"rise": "fall", "fall": "rise"}
    known = {}
    edges = []
    for cell in flops:
        if not cell.clock:
            edges.append(frozenset())
            continue
        start = (cell.clock[0], "rise" if cell.level else "fall")
        if start not in known:
            found = set()
            seen = {start}
            todo = [start]
            while todo:
                net, edge = todo.pop()
                net_drivers = drivers.get(net)
                if not net_drivers:
                    if net > 1:
                        found.add((net, edge))
                    continue
                for driver in net_drivers:
                    gate = logic[driver]
                    for source, unate in zip(gate.inputs, gate.input_unateness):
                        moved = (edge,) if unate == "+" else (flipped[edge],) if unate == "-" else ("rise", "fall")
                        for e in moved:
                            if (source, e) not in seen:
                                seen.add((source, e))
                                todo.append((source, e))
            known[start] = frozenset(found)
        edges.append(known[start])
    return edges


def clock_sources(edges, flop_drivers):
    """For each flip-flop, the edges that its clock comes from through logic and flip-flops: its
    clock_edges, and for each of their nets that a flip-flop drives, that flip-flop's clock
    edges (at which the net changes), and so on.

    Flip-flops whose clocks share no edge but share one of these take their edges in one pass
    wherever those come from one edge of the source: two dividers of one clock that change at
    the same edge of it change in the pass after it, together, and a ring between their
    flip-flops goes wrong there as one of a single clock does. A divider's own edge comes in the
    pass after its source's, so a divider and its source share a pass only as any two clocks
    can; they count as sharing a source all the same, since in the hardware the divider's edge
    comes a flip-flop's delay after the source's, about when the source's flip-flops change, and
    a ring between them races there too. The cut is better made between clocks that share
    nothing."""
    known = {}
    sources = []
    for start in edges:
        if start not in known:
            found = set(start)
            seen = set()
            todo = [net for net, _ in start]
            while todo:
                for d in flop_drivers.get(todo.pop(), ()):
                    if d not in seen:
                        seen.add(d)
                        found |= edges[d]
                        todo.extend(net for net, _ in edges[d])
            known[start] = frozenset(found)
        sources.append(known[start])
    return sources


def flip_flops_first(netlist, torder_text, top=None):
    """The text of the new cell order and the rings it had to cut (Ring records)."""
    text, rings, _ = cell_order(netlist, torder_text, top)
    return text, rings


def cell_order(netlist, torder_text, top=None):
    """The text of the new cell order, the rings it had to cut (Ring records, in the order cut)
    and the names that the torder file lists for the top module but that name none of its
    cells, each once, in the order listed."""
    top, module = top_module(netlist, top)
    records = module.get("cells", {})
    if not isinstance(records, dict):
        raise OrderError(f"module `{shown(top)}` has no cells object")
    cells = [Cell(name, c) for name, c in records.items()
             if not (isinstance(c, dict) and c.get("type") == "$scopeinfo")]
    for what, name in [("module", top)] + [("cell", cell.name) for cell in cells]:
        why = unwritable(name, what)
        if why is not None:
            raise OrderError(f"{what} `{shown(name)}` cannot be written in the cell order: {why}")
    # The torder file's order as kestrin reads it: the listed cells by their first place, then
    # the others in netlist order. kestrin evaluates it from the end.
    index = {cell.name: i for i, cell in enumerate(cells)}
    position = [None] * len(cells)
    placed = 0
    listed = torder_cells(torder_text, top)
    strays = {}
    for name in listed or ():
        i = index.get(name)
        if i is None:
            strays[name] = None
        elif position[i] is None:
            position[i] = placed
            placed += 1
    if placed == 0 and cells:
        raise OrderError(f"the cell order names no cell of module `{shown(top)}`; " + unmatched(listed, torder_text))
    for i in range(len(cells)):
        if position[i] is None:
            position[i] = placed
            placed += 1

    logic = [cell for cell in cells if not cell.flip_flop]
    flops = [cell for cell in cells if cell.flip_flop]
    logic_position = [position[index[c.name]] for c in logic]
    flop_position = [position[index[c.name]] for c in flops]
    drivers = {}
    for i, cell in enumerate(logic):
        for net in cell.outputs:
            drivers.setdefault(net, []).append(i)
    flop_drivers = {}
    for i, cell in enumerate(flops):
        for net in cell.outputs:
            flop_drivers.setdefault(net, []).append(i)

    # The flip-flops whose outputs a flip-flop reads directly, which must come after it in the
    # evaluation: then it samples their values from before an edge that comes in the same pass,
    # and acts on a clock, asynchronous reset or load that they drive in the pass after they
    # changed, once the logic has settled. same_edge holds those read on such a pin, and those
    # read on an input it samples where the two share a clock edge (clocks that logic makes from
    # one clock count as that clock); other_edge those of clocks that share no edge with its own,
    # whose edges come in one pass only at times (clock ports written before one eval(), dividers
    # of one clock, the first eval()), and one_source those of other_edge whose clocks come from
    # one clock through flip-flops (clock_sources).
    edges = clock_edges(flops, logic, drivers)
    sources = clock_sources(edges, flop_drivers)
    same_edge = []
    other_edge = []
    one_source = []
    for i, cell in enumerate(flops):
        shared = set()
        apart = set()
        for net in cell.sampled:
            for d in flop_drivers.get(net, ()):
                (shared if edges[i] & edges[d] else apart).add(d)
        for net in cell.clock + cell.direct:
            shared.update(flop_drivers.get(net, ()))
        shared.discard(i)  # a flip-flop that holds its own value races with nothing
        apart.discard(i)
        same_edge.append(shared)
        other_edge.append(apart - shared)
        one_source.append({d for d in other_edge[-1] if sources[i] & sources[d]})
    first, rings, cut = same_edge_order(same_edge, flop_position)
    flop_file_order, cross_rings = cross_clock_order(same_edge, cut, other_edge, one_source, first)
    rings = [Ring(kind, [flops[i].name for i in ring]) for kind, ring in rings + cross_rings]

    # The combinational cells, drivers first in the evaluation, so readers first in the file.
    successors = [[] for _ in logic]
    for i, cell in enumerate(logic):
        for net in cell.inputs:
            for driver in drivers.get(net, ()):
                if driver != i:
                    successors[driver].append(i)
    evaluation = [len(cells) - 1 - p for p in logic_position]
    logic_file_order = drivers_first(len(logic), successors, evaluation)[::-1]
    lines = [module_line(top)] + [f"  cell {flops[i].name}" for i in flop_file_order] + \
            [f"  cell {logic[i].name}" for i in logic_file_order]
    return "\n".join(lines) + "\n", rings, list(strays)


def unmatched(listed, torder_text):
    """Why a torder file names no cell of the top module, whose list in it is `listed` (None
    where it has none): the end of the error message."""
    if listed:
        names = list(dict.fromkeys(listed))
        return f"it names {counted(len(names), 'cell')} that the module lacks, the first `{shown(names[0])}`"
    if listed is not None:
        return "its list for the module is empty"
    names = list(torder_lists(torder_text)[0])
    if not names:
        return "it lists no module"
    return f"it lists {'module' if len(names) == 1 else 'modules'} {some(names)}"


def counted(number, noun):
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def some(names, shown_at_most=3):
    """The first names, each in backquotes, and how many more there are."""
    first = ", ".join(f"`{shown(n)}`" for n in names[:shown_at_most])
    return first + (f", and {len(names) - shown_at_most} more" if len(names) > shown_at_most else "")


def links_first(links, position, cut_cycle):
    """The flip-flops in file order (kestrin evaluates the file from the end), each after every
    flip-flop of links[i] (those that flip-flop i reads), otherwise in the order of `position`,
    and the links cut on the way, as (reader, driver) pairs.

    When every flip-flop left waits for another, some of them form a cycle (WaitingWalk.cycle;
    cycle[k - 1] drives cycle[k]): `cut_cycle(cycle)` names links as (reader, driver) pairs, and
    those of them whose driver is not yet placed are cut; the order goes on without them."""
    count = len(links)
    links = [set(found) for found in links]
    read_by = [[] for _ in range(count)]
    for i, found in enumerate(links):
        for driver in found:
            read_by[driver].append(i)
    waiting = [len(found) for found in links]
    by_position = {p: i for i, p in enumerate(position)}
    ready = [position[i] for i in range(count) if waiting[i] == 0]
    heapq.heapify(ready)
    done = [False] * count
    order = []
    cut = []
    walk = WaitingWalk(links, position, done)
    while len(order) < count:
        if not ready:
            for reader, driver in cut_cycle(walk.cycle()):
                if done[driver] or driver not in links[reader]:
                    continue
                links[reader].discard(driver)
                walk.unlinked(reader, driver)
                cut.append((reader, driver))
                waiting[reader] -= 1
                if waiting[reader] == 0:
                    heapq.heappush(ready, position[reader])
            continue
        i = by_position[heapq.heappop(ready)]
        done[i] = True
        walk.placed(i)
        order.append(i)
        for reader in read_by[i]:
            if not done[reader] and i in links[reader]:
                waiting[reader] -= 1
                if waiting[reader] == 0:
                    heapq.heappush(ready, position[reader])
    return order, cut


def same_edge_order(reads, position):
    """The flip-flops in file order, each after those it reads (reads[i]: those that flip-flop i
    reads where the two share an edge), otherwise in the order of `position`; the rings cut on
    the way, as (ONE_EDGE, members); and per flip-flop the set of those it reads whose links to
    it were cut.

    When every flip-flop left waits for another, some of them form a ring: it is cut before its
    member that comes first in `position`, at that member's link to its driver in the ring,
    just that link, so that each link cut is one of a ring named."""
    rings = []

    def cut_ring(ring):
        rings.append((ONE_EDGE, ring))
        return [(ring[0], ring[-1])]

    order, cut_links = links_first(reads, position, cut_ring)
    cut = [set() for _ in reads]
    for reader, driver in cut_links:
        cut[reader].add(driver)
    return order, rings, cut


def cross_clock_order(same_edge, cut, other_edge, one_source, first):
    """The flip-flops in file order, each after every flip-flop it reads, ties in the order of
    `first` (same_edge_order's, which keeps every link of same_edge but those in `cut`), and the
    rings cut on the way, as (ONE_SOURCE or NO_EDGE, members from the reader of the link cut).

    The links of other_edge join flip-flops of clocks that share no edge. Where they close a
    cycle, no order keeps every link: it is cut at one of them, just that link, since the reader
    then takes its driver's new value only where their edges come in one pass. The links that
    same_edge_order kept never close a cycle among themselves (its order keeps every one of
    them), so every cycle holds such a link. The one cut is one of those whose clocks do not
    come from one clock through flip-flops (one_source), whose edges come in one pass only where
    the user writes clocks together, if the cycle has any; of those, the link into the cycle's
    member that comes first in `first`."""
    count = len(first)
    place = [0] * count
    for k, i in enumerate(first):
        place[i] = k
    rings = []

    def cut_link(cycle):
        apart = [k for k, reader in enumerate(cycle) if cycle[k - 1] in other_edge[reader]]
        unrelated = [k for k in apart if cycle[k - 1] not in one_source[cycle[k]]]
        k = min(unrelated or apart, key=lambda k: place[cycle[k]])
        rings.append((NO_EDGE if unrelated else ONE_SOURCE, cycle[k:] + cycle[:k]))
        return [(cycle[k], cycle[k - 1])]

    links = [(same_edge[i] - cut[i]) | other_edge[i] for i in range(count)]
    return links_first(links, place, cut_link)[0], rings


class WaitingWalk:
    """Finds the cycles of links_first among the flip-flops not yet placed, each of which waits
    for another: from the first of them in `position`, it goes on to the driver that each one
    waits for first in `position`, until it comes back to a flip-flop it has passed.

    The walk is kept from one cycle to the next, so that a long chain of waiting flip-flops with
    many rings hanging off it is walked once, not once per ring. It finds what a walk from the
    start would find: flip-flops are only ever placed and links only cut, never the reverse, so
    the first flip-flop not placed stays the first until it is placed, and each step of the walk
    stays the one that a new walk would take until its driver is placed or its link is cut.
    `placed` and `unlinked` take the walk back to just before such a step. Each flip-flop's
    drivers are sorted once, and a flip-flop goes back onto the walk only after a cut in a cycle
    through it, so the walks of all cycles together take time in proportion to the links and
    the lengths of the cycles found."""

    def __init__(self, links, position, done):
        self.links = links  # per flip-flop, the drivers it still waits for or has seen placed
        self.position = position
        self.done = done  # per flip-flop, true once placed
        self.drivers = [None] * len(links)  # per flip-flop visited, its drivers in `position` order
        self.skipped = [0] * len(links)  # per flip-flop, how many of those are placed or cut
        self.path = []  # path[k + 1] is the driver that path[k] waits for first
        self.on_path = {}  # flip-flop -> its place in path
        self.unplaced = sorted(range(len(links)), key=position.__getitem__)
        self.next_unplaced = 0  # the flip-flops before it in `unplaced` are placed

    def cycle(self):
        """A cycle among the flip-flops not yet placed (cycle[k - 1] drives cycle[k]), from its
        member that comes first in `position`."""
        path = self.path
        while True:
            if not path:
                while self.done[self.unplaced[self.next_unplaced]]:
                    self.next_unplaced += 1
                self.push(self.unplaced[self.next_unplaced])
            driver = self.first_driver(path[-1])
            if driver in self.on_path:
                ring = path[self.on_path[driver]:][::-1]
                first = min(range(len(ring)), key=lambda i: self.position[ring[i]])
                return ring[first:] + ring[:first]
            self.push(driver)

    def first_driver(self, i):
        """The driver that flip-flop i waits for first in `position` (it waits for one)."""
        drivers = self.drivers[i]
        if drivers is None:
            drivers = self.drivers[i] = sorted(self.links[i], key=self.position.__getitem__)
        k = self.skipped[i]
        while self.done[drivers[k]] or drivers[k] not in self.links[i]:
            k += 1
        self.skipped[i] = k
        return drivers[k]

    def push(self, i):
        self.on_path[i] = len(self.path)
        self.path.append(i)

    def back_to(self, length):
        while len(self.path) > length:
            del self.on_path[self.path.pop()]

    def placed(self, i):
        if i in self.on_path:
            self.back_to(self.on_path[i])

    def unlinked(self, reader, driver):
        k = self.on_path.get(reader)
        if k is not None and k + 1 < len(self.path) and self.path[k + 1] == driver:
            self.back_to(k + 1)


def read_text(path, what):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise OrderError(f"cannot read {what} {path}: {error.strerror or error}")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise OrderError(f"cannot read {what} {path}: not UTF-8 text (byte {error.start})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("netlist", help="the Yosys JSON netlist")
    parser.add_argument("torder", help="the output of Yosys's torder -noautostop for it")
    parser.add_argument("output", help="the cell order to write")
    parser.add_argument("--top", help="the top module (default: the one marked top)")
    args = parser.parse_args(argv)
    try:
        text = read_text(args.netlist, "the netlist")
        try:
            netlist = json.loads(text)
        except json.JSONDecodeError as error:
            raise OrderError(f"the netlist {args.netlist} is not JSON: {error}")
        except RecursionError:
            raise OrderError(f"the netlist {args.netlist} nests too deeply")
        top, _ = top_module(netlist, args.top)
        order, rings, strays = cell_order(netlist, read_text(args.torder, "the cell order"), top)
        try:
            with open(args.output, "w", encoding="utf-8") as f:
                f.write(order)
        except OSError as error:
            raise OrderError(f"cannot write {args.output}: {error.strerror or error}")
    except OrderError as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 1
    if strays:
        print(f"the cell order names {counted(len(strays), 'cell')} that module `{shown(top)}` lacks; "
              f"{'it is' if len(strays) == 1 else 'they are'} left out: {some(strays)}", file=sys.stderr)
    for ring in rings:
        print(ring_line(ring), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
