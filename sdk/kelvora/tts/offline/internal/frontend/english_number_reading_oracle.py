#!/usr/bin/python3
"""Debian's num2words on the English number reading test's values, at build time.

    english_number_reading_oracle.py OUT_FILE

The values are the test's: every number below 2,000, then 10,000 digit
strings of 1 to 36 digits drawn as the test draws them (std::mt19937 seeded
29, a length of 1 + draw % 36, then a digit of draw % 10 each); each read as
a cardinal and, up to 12 significant digits, as an ordinal. OUT_FILE is one
JSON object, {"requests": ["cardinal <digits>" | "ordinal <digits>", ...],
"words": [...]}; the test checks that the requests are its own.
"""
import json
import sys

import numpy
from num2words import num2words

MAX_DIGITS = 36


def random_digit_strings(count, seed):
    # RandomState seeded with an integer is std::mt19937's init_genrand, and
    # its full-range uint32 draws are the engine's raw outputs.
    draws = iter(numpy.random.RandomState(seed).randint(
        0, 2**32, size=count * (MAX_DIGITS + 1), dtype=numpy.uint32).tolist())
    strings = []
    for _ in range(count):
        length = 1 + next(draws) % MAX_DIGITS
        strings.append("".join(str(next(draws) % 10) for _ in range(length)))
    return strings


def below_plain_limit(digits):
    return len(digits.lstrip("0")) <= 12


def main(argv):
    values = [str(v) for v in range(2000)] + random_digit_strings(10000, 29)
    requests = []
    for digits in values:
        requests.append(("cardinal", digits))
        if below_plain_limit(digits):
            requests.append(("ordinal", digits))
    words = [num2words(int(digits), to=kind) for kind, digits in requests]
    with open(argv[1], "w") as f:
        json.dump({"requests": ["%s %s" % request for request in requests], "words": words}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
