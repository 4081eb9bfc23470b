"""The one table of reference cases, filled by the case modules."""

import collections

Case = collections.namedtuple("Case", "name tolerance build")

CASES = []

# Linear and normalisation layers sum many products; the rest are exact up
# to the last bits of a transcendental function.
LINEAR_TOLERANCE = 1e-5
ELEMENT_TOLERANCE = 1e-6


def case(name, tolerance=ELEMENT_TOLERANCE):
    """Registers a case: a function returning (graph, inputs, outputs), the
    last two lists of (blob name, tensor or array)."""

    def register(build):
        CASES.append(Case(name, tolerance, build))
        return build

    return register


def add_case(name, build, tolerance=ELEMENT_TOLERANCE):
    CASES.append(Case(name, tolerance, build))
