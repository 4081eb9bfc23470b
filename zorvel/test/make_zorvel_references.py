"""Reference models and outputs for the Zorvel engine tests, from torch and numpy.

    make_zorvel_references.py WRITER_DIR OUT_DIR

writes, per case, CASE.zorvel (the model, by the test-side writer from torch
modules), CASE.input and CASE.expected (float32 frames), and manifest.json
with the frame count and sizes; plus sigmoid.input / sigmoid.expected
(torch.sigmoid over [-20, 20]).
"""

import json
import os
import sys

import numpy as np
import torch

FRAMES = 50


def save(path, array):
    np.asarray(array, dtype=np.float32).reshape(-1).tofile(path)


def dense_case(writer):
    torch.manual_seed(1)
    linear = torch.nn.Linear(23, 16)
    layer = writer.dense_layer(linear, [-1])
    x = torch.randn(FRAMES, 23)
    with torch.inference_mode():
        y = linear(x)
    return [layer], x, y


def conv_case(writer):
    torch.manual_seed(2)
    conv = torch.nn.Conv1d(6, 8, kernel_size=4)
    layer = writer.conv1d_layer(conv, [-1])
    x = torch.randn(FRAMES, 6)
    with torch.inference_mode():
        # Causal: K - 1 zero frames before the first.
        padded = torch.nn.functional.pad(x.T.unsqueeze(0), (3, 0))
        y = conv(padded)[0].T
    return [layer], x, y


def gru_reset_after_case(writer):
    torch.manual_seed(3)
    gru = torch.nn.GRU(12, 16)
    layer = writer.gru_layer(gru, [-1])
    x = torch.randn(FRAMES, 12)
    with torch.inference_mode():
        y, _ = gru(x.unsqueeze(1))
    return [layer], x, y[:, 0, :]


def numpy_gru_plain(w, u, b, xs, hidden):
    """h' = z h + (1 - z) n with z, r = sigmoid(b + W x + U h) and
    n = tanh(b_n + W_n x + U_n (r h)); W[i, g H + o], U[m, g H + o]."""
    def sigmoid(v):
        return 1.0 / (1.0 + np.exp(-v))
    h = np.zeros(hidden)
    out = []
    for x in xs:
        gx = x @ w
        z = sigmoid(b[:hidden] + gx[:hidden] + h @ u[:, :hidden])
        r = sigmoid(b[hidden:2 * hidden] + gx[hidden:2 * hidden] + h @ u[:, hidden:2 * hidden])
        n = np.tanh(b[2 * hidden:] + gx[2 * hidden:] + (r * h) @ u[:, 2 * hidden:])
        h = z * h + (1.0 - z) * n
        out.append(h.copy())
    return np.array(out)


def gru_plain_case(writer):
    rng = np.random.default_rng(4)
    inputs, hidden = 10, 12
    w = rng.normal(0, 0.3, (inputs, 3 * hidden)).astype(np.float32)
    u = rng.normal(0, 0.3, (hidden, 3 * hidden)).astype(np.float32)
    b = rng.normal(0, 0.3, 3 * hidden).astype(np.float32)
    layer = writer.Layer(writer.LAYER_GRU, [-1], [writer.TANH], params=[inputs, hidden, 0],
                         arrays=[w, u, b])
    x = rng.normal(0, 1, (FRAMES, inputs)).astype(np.float32)
    y = numpy_gru_plain(w.astype(np.float64), u.astype(np.float64), b.astype(np.float64),
                        x.astype(np.float64), hidden)
    return [layer], x, y


CASES = {
    "dense": dense_case,
    "conv1d": conv_case,
    "gru_reset_after": gru_reset_after_case,
    "gru_plain": gru_plain_case,
}


def main(argv):
    writer_dir, out_dir = argv[1], argv[2]
    sys.path.insert(0, writer_dir)
    import zorvel_model_writer as writer

    torch.set_num_threads(1)
    os.makedirs(out_dir, exist_ok=True)
    manifest = {}
    for name, make in CASES.items():
        layers, x, y = make(writer)
        x = np.asarray(x, dtype=np.float32)
        y = np.asarray(y, dtype=np.float32)
        with open(os.path.join(out_dir, name + ".zorvel"), "wb") as f:
            f.write(writer.model_bytes(layers, [len(layers) - 1]))
        save(os.path.join(out_dir, name + ".input"), x)
        save(os.path.join(out_dir, name + ".expected"), y)
        manifest[name] = {"frames": x.shape[0], "in": x.shape[1], "out": y.shape[1]}

    grid = torch.linspace(-20.0, 20.0, 4001)
    save(os.path.join(out_dir, "sigmoid.input"), grid.numpy())
    save(os.path.join(out_dir, "sigmoid.expected"), torch.sigmoid(grid).numpy())
    with open(os.path.join(out_dir, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
