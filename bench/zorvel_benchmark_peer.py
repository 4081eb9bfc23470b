"""The peer of the Zorvel benchmark: a random model at the engine's limits as
torch modules, written as a Zorvel file by the test-side writer, timed in
torch (one thread, one call per 10 ms hop) and dumped as plain matrices for
the OpenBLAS anchor.

    zorvel_benchmark_peer.py WRITER_DIR OUT_DIR

Writes OUT_DIR/model.zorvel, OUT_DIR/matrices.bin (per matrix: int32 rows,
int32 cols, then rows x cols float32 stored input-major, as the engine keeps
them) and OUT_DIR/torch.txt ("us_per_hop <median>", "version <v>", "blas <b>").
"""

import os
import statistics
import struct
import sys
import time

import torch

HOPS = 400
REPEATS = 7


def build():
    torch.manual_seed(11)
    dense_in = torch.nn.Linear(70, 256)
    conv = torch.nn.Conv1d(256, 256, kernel_size=6)  # window 6 x 256 = 1536
    gru = torch.nn.GRU(256, 256)
    gains = torch.nn.Linear(256, 34)
    strengths = torch.nn.Linear(256, 34)
    return dense_in, conv, gru, gains, strengths


def write_model(writer, modules, path):
    dense_in, conv, gru, gains, strengths = modules
    layers = [
        writer.dense_layer(dense_in, [-1], [writer.RELU]),
        writer.conv1d_layer(conv, [0], [writer.RELU]),
        writer.gru_layer(gru, [1]),
        writer.dense_layer(gains, [2], [writer.SIGMOID]),
        writer.dense_layer(strengths, [2], [writer.SIGMOID]),
    ]
    with open(path, "wb") as f:
        f.write(writer.model_bytes(layers, [3, 4]))


def write_matrices(modules, path):
    dense_in, conv, gru, gains, strengths = modules
    w = conv.weight.detach()  # (Cout, Cin, K) -> rows Cout, cols K * Cin
    matrices = [
        dense_in.weight.detach(),
        w.permute(0, 2, 1).reshape(w.shape[0], -1),
        gru.weight_ih_l0.detach(),
        gru.weight_hh_l0.detach(),
        gains.weight.detach(),
        strengths.weight.detach(),
    ]
    with open(path, "wb") as f:
        for m in matrices:
            rows, cols = m.shape
            f.write(struct.pack("<ii", rows, cols))
            f.write(m.T.contiguous().numpy().astype("<f4").tobytes())


def time_torch(modules):
    dense_in, conv, gru, gains, strengths = modules
    frames = torch.randn(HOPS, 1, 70)
    medians = []
    with torch.inference_mode():
        for _ in range(REPEATS):
            history = torch.zeros(1, 256, 6)
            state = torch.zeros(1, 1, 256)
            start = time.perf_counter()
            for t in range(HOPS):
                y = torch.relu(dense_in(frames[t]))
                history = torch.cat((history[:, :, 1:], y.unsqueeze(2)), dim=2)
                y = torch.relu(conv(history)).reshape(1, 1, 256)
                y, state = gru(y, state)
                torch.sigmoid(gains(y))
                torch.sigmoid(strengths(y))
            medians.append((time.perf_counter() - start) / HOPS * 1e6)
    return statistics.median(medians)


def blas_name():
    for line in torch.__config__.show().splitlines():
        if "BLAS_INFO" in line:
            return line.split("BLAS_INFO=")[-1].split(",")[0].strip()
    return "unknown"


def main(argv):
    writer_dir, out_dir = argv[1], argv[2]
    sys.path.insert(0, writer_dir)
    import zorvel_model_writer as writer

    torch.set_num_threads(1)
    torch.set_num_interop_threads(1)
    modules = build()
    write_model(writer, modules, os.path.join(out_dir, "model.zorvel"))
    write_matrices(modules, os.path.join(out_dir, "matrices.bin"))
    us = time_torch(modules)
    with open(os.path.join(out_dir, "torch.txt"), "w") as f:
        f.write("us_per_hop %f\nversion %s\nblas %s\n" % (us, torch.__version__, blas_name()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
