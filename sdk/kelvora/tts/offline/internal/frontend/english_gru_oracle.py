#!/usr/bin/python3
"""One GRU step per case by torch.nn.GRUCell in double precision: the oracle
of the English OOV model's GruStep, run at build time.

    english_gru_oracle.py STEPS_FILE EXPECTED_FILE

STEPS_FILE: the test's six seeded cases, drawn as the test draws them
(std::mt19937 seeded 103 through libstdc++'s uniform_real_distribution<float>),
each float32 little-endian in this order:
w_ih [768, 256], w_hh [768, 256], b_ih [768], b_hh [768], x [256], h [256].
The test checks that they are its own inputs byte for byte.
EXPECTED_FILE: per case the new h [256] as float64 little-endian.
"""

import os
import sys

import numpy
import torch

HIDDEN = 256
CASES = 6
SEED = 103
CASE = 2 * 3 * HIDDEN * HIDDEN + 2 * 3 * HIDDEN + 2 * HIDDEN


def seeded_cases():
    # RandomState seeded with an integer is std::mt19937's init_genrand, and
    # its full-range uint32 draws are the engine's raw outputs.
    raw = numpy.random.RandomState(SEED).randint(0, 2**32, size=CASES * CASE, dtype=numpy.uint32)
    # generate_canonical<float, 24>: one draw, rounded to float, over 2^32,
    # kept below 1.
    canonical = raw.astype(numpy.float32) / numpy.float32(2.0**32)
    canonical = numpy.minimum(canonical, numpy.nextafter(numpy.float32(1), numpy.float32(0)))

    def uniform(r, a, b):
        a, b = numpy.float32(a), numpy.float32(b)
        return r * (b - a) + a

    out = numpy.empty(CASES * CASE, dtype=numpy.float32)
    sizes = [3 * HIDDEN * HIDDEN, 3 * HIDDEN * HIDDEN, 3 * HIDDEN, 3 * HIDDEN, HIDDEN, HIDDEN]
    bounds = [0.06, 0.06, 1.0, 1.0, 1.0, 1.0]
    start = 0
    for _ in range(CASES):
        for size, bound in zip(sizes, bounds):
            part = slice(start, start + size)
            out[part] = uniform(canonical[part], -bound, bound)
            start += size
    return out


def main():
    steps = seeded_cases()
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    steps.astype("<f4").tofile(sys.argv[1])
    values = steps.astype(numpy.float64)
    cell = torch.nn.GRUCell(HIDDEN, HIDDEN).double()
    out = []
    with torch.no_grad():
        for case in values.reshape(-1, CASE):
            parts = numpy.split(case, numpy.cumsum(
                [3 * HIDDEN * HIDDEN, 3 * HIDDEN * HIDDEN, 3 * HIDDEN, 3 * HIDDEN, HIDDEN]))
            w_ih, w_hh, b_ih, b_hh, x, h = parts
            cell.weight_ih.copy_(torch.from_numpy(w_ih.reshape(3 * HIDDEN, HIDDEN)))
            cell.weight_hh.copy_(torch.from_numpy(w_hh.reshape(3 * HIDDEN, HIDDEN)))
            cell.bias_ih.copy_(torch.from_numpy(b_ih))
            cell.bias_hh.copy_(torch.from_numpy(b_hh))
            new_h = cell(torch.from_numpy(x).unsqueeze(0), torch.from_numpy(h).unsqueeze(0))
            out.append(new_h.squeeze(0).numpy())
    numpy.concatenate(out).astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
