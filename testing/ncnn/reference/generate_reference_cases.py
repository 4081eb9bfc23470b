"""Generates the reference cases of the ncnn-compatible runtime.

Each case builds a small seeded torch module or function, writes the ncnn
graph and weights for it from the public operation-param-weight table, runs
torch on a seeded input and stores input, expected output and tolerance.

  /usr/bin/python3 generate_reference_cases.py [--encoder PROGRAM] OUTPUT_DIR [CASE_MODULE ...]

writes OUTPUT_DIR/manifest.txt and one .param, .bin and data file per case,
for the cases the named modules register (by default the built-in layers').
With --encoder, the .param and .bin files are enciphered by that
ncnn_model_encoder program (the plain ones are kept as .plain.param and
.plain.bin).
"""

import importlib
import os
import subprocess
import sys
import warnings
import zlib

import numpy as np
import torch

from reference_case_table import CASES
from ncnn_graph_writer import ncnn_dims

DEFAULT_CASE_MODULES = ["reference_cases_basic", "reference_cases_conv"]


def write_case(out_dir, case, manifest, encoder=None):
    torch.manual_seed(zlib.crc32(case.name.encode()))
    np.random.seed(zlib.crc32(case.name.encode()) & 0x7FFFFFFF)
    graph, inputs, outputs = case.build()
    base = os.path.join(out_dir, case.name)
    plain = base + ".plain" if encoder else base
    with open(plain + ".param", "w") as f:
        f.write(graph.param_text())
    with open(plain + ".bin", "wb") as f:
        f.write(bytes(graph.weights))
    if encoder:
        for kind, suffix in (("params", ".param"), ("weights", ".bin")):
            subprocess.run([encoder, kind, plain + suffix, base + suffix], check=True)
    manifest.append("case %s %g" % (case.name, case.tolerance))
    manifest.append("param %s.param" % case.name)
    manifest.append("bin %s.bin" % case.name)
    for kind, entries in (("input", inputs), ("output", outputs)):
        for index, (blob, value) in enumerate(entries):
            array = value.detach().numpy() if isinstance(value, torch.Tensor) else np.asarray(value)
            dtype = "i32" if array.dtype.kind in "iu" else "f32"
            array = np.ascontiguousarray(array, dtype=np.int32 if dtype == "i32" else np.float32)
            file_name = "%s.%s%d.raw" % (case.name, kind, index)
            array.tofile(os.path.join(out_dir, file_name))
            dims, w, h, d, c = ncnn_dims(array)
            manifest.append("%s %s %s %d %d %d %d %d %s" % (kind, blob, dtype, dims, w, h, d, c, file_name))
    manifest.append("end")


def main():
    # torch's notes on its own internals are not failures of the cases.
    warnings.filterwarnings("ignore")
    args = sys.argv[1:]
    encoder = None
    if args[:1] == ["--encoder"]:
        encoder = args[1]
        args = args[2:]
    out_dir = args[0]
    for module in args[1:] or DEFAULT_CASE_MODULES:
        importlib.import_module(module)  # registers its cases
    os.makedirs(out_dir, exist_ok=True)
    torch.set_num_threads(1)
    torch.set_grad_enabled(False)
    names = set()
    manifest = ["# name tolerance (relative to the output's largest magnitude)"]
    for case in CASES:
        if case.name in names:
            raise ValueError("duplicate case " + case.name)
        names.add(case.name)
        write_case(out_dir, case, manifest, encoder)
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
