#!/usr/bin/python3
"""One GRU step per case by torch.nn.GRUCell in double precision: the oracle
of the English OOV model's GruStep.

Input file: a sequence of cases, each float32 little-endian in this order:
w_ih [768, 256], w_hh [768, 256], b_ih [768], b_hh [768], x [256], h [256].
Output file: per case the new h [256] as float64 little-endian.
"""

import sys

import numpy
import torch

HIDDEN = 256
CASE = 2 * 3 * HIDDEN * HIDDEN + 2 * 3 * HIDDEN + 2 * HIDDEN


def main():
    values = numpy.fromfile(sys.argv[1], dtype="<f4").astype(numpy.float64)
    if values.size % CASE:
        raise SystemExit("the input does not hold whole cases")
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
