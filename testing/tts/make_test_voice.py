"""Writes a small made-up offline voice in the documented formats, with the
outputs numpy expects of it.

    make_test_voice.py --encoder PROGRAM OUT_DIR [--speaker NAME] [--symbols FILE]
                       [--frames FILE] [--noise-scale X] [--tables]

OUT_DIR receives, for 16000 Hz ("_16k" names, hop 128) and 22050 Hz ("_22k"
names, hop 256):
- config_RATE.json: phoneme type "mixed", one speaker (NAME, "shimei" unless
  given), hidden channels 8, the long-PAD pair 40/10, the inference defaults
  and a phoneme id map: "_" 0, "^" 1, "$" 2, then "，", "。", the tones "1"-"5",
  the six F0 target symbols and the initials and finals (FILE: one symbol a
  line, in UTF-8, spaces kept; a built-in list otherwise); a symbol listed twice keeps its
  first id;
- encdp_RATE.ncnn.tamrelparams / .tamrelbin: token ids (int32 bits) and the
  duration noise [2, n] in; out 0 the prior mean and out 1 the prior log
  scale (embedding tables transposed to 8 rows x n tokens), out 2 the log
  durations [n] = ln(d - 0.5) for a whole number of frames d per symbol
  (drawn from 1-6; --frames FILE fixes some: "symbol frames" a line). The
  noise is scaled by zero and added, and the graph runs the voice layers
  (a flip pair on the mean, K then V on the durations, a spline of identity
  parameters on them), so the registrations are exercised without changing
  any output;
- flowdec_RATE.ncnn.tamrelparams / .tamrelbin: the latent [8 rows, frames] in,
  a transposed convolution of kernel and stride hop plus a level of 0.05 x
  the sum of the whole latent out: frames x hop samples, each depending on
  every frame it was given (so what a clause is decoded with shows);
- manifest.txt: reference cases (the generator's format) "encdp_RATE" and
  "flowdec_RATE" with inputs and numpy's outputs, "durations_RATE" with
  the frame counts d of the case's tokens, "latent_RATE" with the case's
  latent sampled at the configured noise scale (one new pair per value, its
  cosine, the log scale clamped to [-10, 10]), and "clauses_RATE": a latent
  of 10 frames, its PCM decoded clause-wise as frames [0, 9) keeping frames
  0-4 and [3, 10) keeping frames 5-9, and decoded whole;
- noise_pairs.txt: the first three standard-normal pairs of the synthesiser's
  noise source (SplitMix64 from 1234, Box-Muller), in single precision;
- with --tables, tables_RATE.npz: the mean table, the frames per symbol, the
  decoder's weights and bias, for references computed outside this script.
The configured noise scale is X (0.667 unless given).
"""

import argparse
import json
import math
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ncnn", "reference"))

from ncnn_graph_writer import Graph, ncnn_dims  # noqa: E402

HIDDEN = 8
WINDOW = 9
SPLINE_PARAMETERS = 29
UNIT_DERIVATIVE = 0.5397424697875977
F0_TARGETS = ["x", "c", "s", "zh", "ch", "sh"]
DEFAULT_PHONES = ["b", "p", "m", "f", "d", "t", "n", "l", "g", "k", "h", "j", "q", "r", "z", "y", "w",
                  "a", "o", "e", "i", "u", "v", "ai", "ei", "ao", "ou", "an", "en", "ang", "eng", "ong", "er",
                  "ia", "ie", "iao", "iu", "ian", "in", "iang", "ing", "iong", "ua", "uo", "uai", "ui", "uan",
                  "un", "uang", "ve", "van", "vn"]
RATES = ((16000, "_16k", 128), (22050, "_22k", 256))
NOISE_SCALE = 0.667
LEVEL = 0.05
LOG_SCALE_LIMIT = 10.0


def symbol_table(extra):
    symbols = []
    for symbol in ["_", "^", "$", "，", "。", "1", "2", "3", "4", "5"] + F0_TARGETS + extra:
        if symbol and symbol not in symbols:
            symbols.append(symbol)
    return {symbol: index for index, symbol in enumerate(symbols)}


def config_text(symbols, speaker, rate, hop, noise_scale):
    config = {
        "phoneme_type": "mixed",
        "speaker_id_map": {speaker: 0},
        "audio": {"sample_rate": rate},
        "num_symbols": len(symbols),
        "num_speakers": 1,
        "hidden_channels": HIDDEN,
        "hop_length": hop,
        "long_pad_threshold_frames": 40,
        "long_pad_target_frames": 10,
        "inference": {"noise_scale": noise_scale, "length_scale": 1.0, "noise_w": 0.8},
        "phoneme_id_map": {symbol: [index] for symbol, index in symbols.items()},
    }
    return json.dumps(config, ensure_ascii=False, indent=2) + "\n"


def embed(g, name, ids, top, table):
    count, width = table.shape
    g.layer("Embed", name, [ids], [top], {0: width, 1: count, 2: 0, 3: count * width})
    g.weight(table)


def encdp_graph(mean_table, scale_table, duration_table, count):
    """Blob names are chosen so that the three outputs come in blob order."""
    g = Graph()
    g.input("tokens", "ids")
    g.input("noise_in", "noise")
    g.layer("Split", "ids_split", ["ids"], ["ids_m", "ids_s", "ids_d", "ids_p"])
    # Prior mean: a flip pair (identity) before the transposition.
    embed(g, "mean_embed", "ids_m", "m0", mean_table)
    g.layer("Flip", "mean_flip_a", ["m0"], ["m1"], {0: [-1]})
    g.layer("Flip", "mean_flip_b", ["m1"], ["m2"], {0: [1]})
    g.layer("Permute", "mean_rows", ["m2"], ["mean"], {0: 1})
    # Prior log scale.
    embed(g, "scale_embed", "ids_s", "s0", scale_table)
    g.layer("Permute", "scale_rows", ["s0"], ["log_scale"], {0: 1})
    # Log durations: window column 4 (relative position 0) of each token's
    # row survives K then V; the noise adds zero; the spline is the identity.
    embed(g, "duration_embed", "ids_d", "d0", duration_table)
    g.layer("RelativePositionEmbedding", "duration_k", ["d0"], ["d1"])
    g.layer("relative_embeddings_v_module", "duration_v", ["d1"], ["d2"])
    g.layer("Crop", "duration_centre", ["d2"], ["d3"], {9: [4], 10: [5], 11: [2]})
    g.layer("Reshape", "duration_flat", ["d3"], ["d4"], {0: -1})
    g.layer("BinaryOp", "noise_off", ["noise"], ["z0"], {0: 2, 1: 1, 2: 0.0})
    g.layer("Crop", "noise_row", ["z0"], ["z1"], {9: [0], 10: [1], 11: [0]})
    g.layer("Reshape", "noise_flat", ["z1"], ["z2"], {0: -1})
    g.layer("BinaryOp", "duration_noise", ["d4", "z2"], ["d5"], {0: 0})
    spline_rows = np.zeros((count, SPLINE_PARAMETERS), dtype=np.float32)
    spline_rows[:, 20:] = UNIT_DERIVATIVE
    embed(g, "spline_embed", "ids_p", "p0", spline_rows)
    g.layer("PiecewiseRationalQuadraticTransform", "duration_spline", ["p0", "d5"], ["log_duration"])
    return g


def flowdec_graph(weights, bias, hop):
    """weights [HIDDEN, hop] (torch's ConvTranspose1d [in, out = 1, hop])."""
    g = Graph()
    g.input("latent_in", "latent")
    g.layer("Split", "latent_split", ["latent"], ["l0", "l1"])
    g.layer("Deconvolution1D", "decode", ["l0"], ["wave"],
            {0: 1, 1: hop, 3: hop, 5: 1, 6: weights.size})
    # The runtime keeps [out][in][k].
    g.weight(np.ascontiguousarray(weights.reshape(1, HIDDEN, hop)))
    g.weight(bias, flag=False)
    g.layer("Reduction", "latent_level", ["l1"], ["level"], {0: 0, 1: 1, 2: LEVEL})
    g.layer("BinaryOp", "add_level", ["wave", "level"], ["pcm"], {0: 0})
    return g


def decode(latent, weights, bias):
    """Kernel and stride equal: each frame writes its own hop of samples."""
    wave = (latent.T.astype(np.float64) @ weights.astype(np.float64)).reshape(-1) + bias[0]
    return (wave + LEVEL * latent.astype(np.float64).sum()).astype(np.float32)


def sampled_latent(mean_rows, scale_rows, durations, noise_scale):
    """The prior of each token over its frames, one new pair per value."""
    frames = int(durations.sum())
    cosines = [pair[0] for pair in normal_pairs(frames * HIDDEN)]
    latent = np.zeros((HIDDEN, frames), dtype=np.float32)
    f32 = np.float32
    value = 0
    offset = 0
    for t, d in enumerate(durations):
        for f in range(d):
            for c in range(HIDDEN):
                ls = np.clip(scale_rows[c, t], f32(-LOG_SCALE_LIMIT), f32(LOG_SCALE_LIMIT))
                latent[c, offset + f] = mean_rows[c, t] + np.exp(ls) * cosines[value] * f32(noise_scale)
                value += 1
        offset += d
    return latent


def write_graph(encoder, out_dir, name, graph):
    base = os.path.join(out_dir, name)
    with open(base + ".plain.param", "w") as f:
        f.write(graph.param_text())
    with open(base + ".plain.bin", "wb") as f:
        f.write(bytes(graph.weights))
    subprocess.run([encoder, "params", base + ".plain.param", base + ".ncnn.tamrelparams"], check=True)
    subprocess.run([encoder, "weights", base + ".plain.bin", base + ".ncnn.tamrelbin"], check=True)
    os.remove(base + ".plain.param")
    os.remove(base + ".plain.bin")


def tensor_lines(out_dir, case, kind, entries):
    lines = []
    for index, (blob, array) in enumerate(entries):
        dtype = "i32" if array.dtype.kind in "iu" else "f32"
        array = np.ascontiguousarray(array, dtype=np.int32 if dtype == "i32" else np.float32)
        file_name = "%s.%s%d.raw" % (case, kind, index)
        array.tofile(os.path.join(out_dir, file_name))
        dims, w, h, d, c = ncnn_dims(array)
        lines.append("%s %s %s %d %d %d %d %d %s" % (kind, blob, dtype, dims, w, h, d, c, file_name))
    return lines


def case_lines(out_dir, case, tolerance, graph_name, inputs, outputs):
    lines = ["case %s %g" % (case, tolerance)]
    if graph_name:
        lines += ["param %s.ncnn.tamrelparams" % graph_name, "bin %s.ncnn.tamrelbin" % graph_name]
    lines += tensor_lines(out_dir, case, "input", inputs) + tensor_lines(out_dir, case, "output", outputs)
    return lines + ["end"]


def split_mix_64(state):
    state = (state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
    return state, z ^ (z >> 31)


def float32_of(value):
    """A non-negative integer rounded once to single precision (nearest,
    ties to even); numpy would round it to double first."""
    if value < (1 << 24):
        return np.float32(value)
    shift = value.bit_length() - 24
    kept, rest = divmod(value, 1 << shift)
    half = 1 << (shift - 1)
    if rest > half or (rest == half and kept & 1):
        kept += 1
    return np.float32(float(kept) * 2.0 ** shift)


def normal_pairs(count, seed=1234):
    f32 = np.float32
    pairs = []
    state = seed
    for _ in range(count):
        state, first = split_mix_64(state)
        state, second = split_mix_64(state)
        u1 = max(float32_of(first) * f32(5.421010862427522e-20), f32(1e-7))
        u2 = float32_of(second) * f32(5.421010862427522e-20)
        r = np.sqrt(f32(-2) * np.log(f32(u1)))
        angle = f32(u2) * f32(6.2831855)
        pairs.append((f32(r * np.cos(angle)), f32(r * np.sin(angle))))
    return pairs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--encoder", required=True)
    parser.add_argument("--speaker", default="shimei")
    parser.add_argument("--symbols")
    parser.add_argument("--frames")
    parser.add_argument("--noise-scale", type=float, default=NOISE_SCALE)
    parser.add_argument("--tables", action="store_true")
    parser.add_argument("out_dir")
    args = parser.parse_args()
    extra = DEFAULT_PHONES
    if args.symbols:
        with open(args.symbols, encoding="utf-8") as f:
            # Only the line break goes: "EN: " ends in a space of its own.
            extra = [line.rstrip("\r\n") for line in f]
    symbols = symbol_table(extra)
    fixed_frames = {}
    if args.frames:
        with open(args.frames, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    # The count is the last word; a symbol may hold spaces.
                    symbol, value = line.rstrip("\r\n").rsplit(" ", 1)
                    fixed_frames[symbols[symbol]] = int(value)
    count = len(symbols)
    os.makedirs(args.out_dir, exist_ok=True)
    rng = np.random.default_rng(20261215)
    manifest = ["# the test voice's expected outputs (numpy)"]
    for rate, suffix, hop in RATES:
        mean_table = rng.standard_normal((count, HIDDEN)).astype(np.float32)
        scale_table = (0.1 * rng.standard_normal((count, HIDDEN))).astype(np.float32)
        frames = rng.integers(1, 7, count)
        for index, value in fixed_frames.items():
            frames[index] = value
        duration_table = rng.standard_normal((count, WINDOW)).astype(np.float32)
        duration_table[:, 4] = np.log(frames - 0.5)
        weights = (0.1 * rng.standard_normal((HIDDEN, hop))).astype(np.float32)
        bias = (0.01 * rng.standard_normal(1)).astype(np.float32)
        with open(os.path.join(args.out_dir, "config%s.json" % suffix), "w", encoding="utf-8") as f:
            f.write(config_text(symbols, args.speaker, rate, hop, args.noise_scale))
        if args.tables:
            np.savez(os.path.join(args.out_dir, "tables%s.npz" % suffix), mean=mean_table,
                     frames=frames, weights=weights, bias=bias)
        write_graph(args.encoder, args.out_dir, "encdp" + suffix,
                    encdp_graph(mean_table, scale_table, duration_table, count))
        write_graph(args.encoder, args.out_dir, "flowdec" + suffix, flowdec_graph(weights, bias, hop))

        names = ["^", "n", "i", "3", "h", "ao", "3", "，", "_", "sh", "i", "4", "。", "$"]
        ids = np.array([symbols[s] for s in names], dtype=np.int32)
        noise = rng.standard_normal((2, len(ids))).astype(np.float32)
        manifest += case_lines(args.out_dir, "encdp" + suffix, 1e-5, "encdp" + suffix,
                               [("ids", ids), ("noise", noise)],
                               [("mean", mean_table[ids].T), ("log_scale", scale_table[ids].T),
                                ("log_duration", duration_table[ids, 4])])
        manifest += case_lines(args.out_dir, "durations" + suffix, 0, None, [],
                               [("frames", frames[ids].astype(np.int32))])
        manifest += case_lines(args.out_dir, "latent" + suffix, 1e-5, None, [("ids", ids)],
                               [("latent", sampled_latent(mean_table[ids].T, scale_table[ids].T,
                                                          frames[ids], args.noise_scale))])
        latent_frames = 7
        latent = rng.standard_normal((HIDDEN, latent_frames)).astype(np.float32)
        manifest += case_lines(args.out_dir, "flowdec" + suffix, 1e-5, "flowdec" + suffix,
                               [("latent", latent)], [("pcm", decode(latent, weights, bias).reshape(1, -1))])
        # Durations {3, 2, 4, 1}, separator after token 1: frames [0, 5) with
        # the next token's 4 frames, then [5, 10) with the separator's 2.
        latent = rng.standard_normal((HIDDEN, 10)).astype(np.float32)
        clauses = np.concatenate([decode(latent[:, 0:9], weights, bias)[:5 * hop],
                                  decode(latent[:, 3:10], weights, bias)[2 * hop:]])
        manifest += case_lines(args.out_dir, "clauses" + suffix, 1e-5, None, [("latent", latent)],
                               [("clauses", clauses.reshape(1, -1)),
                                ("whole", decode(latent, weights, bias).reshape(1, -1))])
    with open(os.path.join(args.out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")
    with open(os.path.join(args.out_dir, "noise_pairs.txt"), "w") as f:
        for cosine, sine in normal_pairs(3):
            f.write("%r %r\n" % (float(cosine), float(sine)))


if __name__ == "__main__":
    main()
