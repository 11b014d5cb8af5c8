"""Port values wider than 64 bits, as Python ints.

A port array holds elements of at most 64 bits. Give a wider port a PortConfig whose shape
splits it into elements: `PortConfig(shape=(1, k))` makes k elements of width / k bits each,
element 0 holding the lowest bits (k must divide the port's width, and every element's dtype
must hold its bits; the default `numpy.uint` holds 64). Then

    from wide_values import from_elements, to_elements
    design.ports.key = to_elements(1 << 99 | 5, 50, design.ports.key)  # a 100-bit input, 2 x 50
    print(from_elements(design.ports.sum, 50))                          # a 100-bit output

`to_elements` returns a NumPy array of the port's own dtype, which the port takes as it is: a
Python int too large for an element, or a list of ints, would go through NumPy's conversion
first, which refuses them (an OverflowError, or "Cannot cast array data from dtype('int64') to
dtype('uint64')").
"""

import numpy


def to_elements(value, width, like):
    """`value` as the elements of a port whose array is `like`, `width` bits each, element i
    holding bits i * width to (i + 1) * width - 1. A negative value is taken in two's complement
    over all the elements' bits; bits beyond them are dropped."""
    mask = (1 << width) - 1
    # Built as unsigned integers of the elements' size and viewed as their dtype: a signed or
    # floating-point element takes the bits as they are, which is how the port reads them.
    unsigned = numpy.dtype(f"u{like.dtype.itemsize}")
    return numpy.array([(value >> (i * width)) & mask for i in range(len(like))], dtype=unsigned).view(like.dtype)


def from_elements(array, width):
    """The non-negative int that the elements of `array` hold, `width` bits each, element 0
    lowest (as to_elements lays them out)."""
    mask = (1 << width) - 1
    unsigned = array.view(numpy.dtype(f"u{array.dtype.itemsize}"))
    return sum((int(element) & mask) << (i * width) for i, element in enumerate(unsigned))
