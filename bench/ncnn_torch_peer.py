"""The torch peer of ncnn_runtime_benchmark.

    ncnn_torch_peer.py OUT_DIR [CASE_GROUP ...]

For each benchmark case of the named groups (by default those of
ncnn_runtime_benchmark) it builds the torch modules, writes the very graph
and weights the runtime runs (through the reference cases' graph writer) with
the inputs to OUT_DIR, and times the modules as a user calls them from
Python: one thread, inference mode, a warm-up, then the median of repeated
calls. It prints
"torch CASE SECONDS" per case and the torch version and BLAS it loaded.
"""

import os
import statistics
import sys
import time
import warnings

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "ncnn", "reference"))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "tts"))

from ncnn_graph_writer import Graph  # noqa: E402
from reference_cases_conv import SpeechEncoder, recurrent_weights  # noqa: E402
from voice_spline_torch import RELATIVE_WINDOW_RADIUS, inverse_rational_quadratic_spline  # noqa: E402


def median_seconds(fn, min_seconds=0.3, min_calls=20, warm_ups=5):
    """The median CPU time of the calling thread per call (torch runs on it
    with one thread), so a busy machine affects both sides alike."""
    for _ in range(warm_ups):
        fn()
    times = []
    started = time.thread_time()
    while len(times) < min_calls or time.thread_time() - started < min_seconds:
        t0 = time.thread_time()
        fn()
        times.append(time.thread_time() - t0)
    return statistics.median(times)


def write(out_dir, name, graph, inputs):
    with open(os.path.join(out_dir, name + ".param"), "w") as f:
        f.write(graph.param_text())
    with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
        f.write(bytes(graph.weights))
    for index, value in enumerate(inputs):
        np.ascontiguousarray(value.numpy(), dtype=np.float32).tofile(
            os.path.join(out_dir, "%s.input%d.raw" % (name, index)))


def gru_cases(out_dir):
    """GRU 257 -> 256, then InnerProduct 256 -> 257 and Sigmoid: one 10 ms
    frame per call with the state carried, and 100 frames in one call."""
    gru = torch.nn.GRU(257, 256)
    linear = torch.nn.Linear(256, 257)
    for name, steps in (("gru_stream", 1), ("gru_sequence", 100)):
        g = Graph()
        g.input("in0", "x")
        g.input("in1", "h0")
        g.layer("GRU", "gru", ["x", "h0"], ["y", "hn"], {0: 256, 1: 257 * 256 * 3, 2: 0})
        g.layer("InnerProduct", "fc", ["y"], ["fc_out"], {0: 257, 1: 1, 2: 256 * 257})
        g.layer("Sigmoid", "mask", ["fc_out"], ["out"])
        planes = recurrent_weights(gru, "GRU", 1)
        for key in ("xc", "bias", "hc"):
            g.weight(torch.stack(planes[key]).numpy())
        g.weight(linear.weight.detach().numpy())
        g.weight(linear.bias.detach().numpy(), flag=False)
        x = torch.randn(steps, 257)
        h = torch.zeros(1, 256)
        write(out_dir, name, g, [x, h])

        def call(x=x, h=h):
            y, hn = gru(x, h)
            return torch.sigmoid(linear(y)), hn

        yield name, median_seconds(call)


def causal_conv_cases(out_dir):
    """Four Conv1D layers of 64 channels, kernel 3, dilations 1, 2, 4, 8: one
    frame per call with the context carried by Concat and Crop, and 100
    frames (1 s) at once."""
    channels = 64
    dilations = (1, 2, 4, 8)
    convs = [torch.nn.Conv1d(channels, channels, 3, dilation=d) for d in dilations]

    def conv_params(conv, d, pad):
        return {0: channels, 1: 3, 2: d, 4: pad, 15: 0, 5: 1, 6: conv.weight.numel(), 9: 1}

    def weights(g):
        for conv in convs:
            g.weight(conv.weight.detach().numpy())
            g.weight(conv.bias.detach().numpy(), flag=False)

    # Whole second.
    g = Graph()
    g.input("in0", "x")
    blob = "x"
    for i, (d, conv) in enumerate(zip(dilations, convs)):
        g.layer("Convolution1D", "conv%d" % i, [blob], ["c%d" % i], conv_params(conv, d, 2 * d))
        blob = "c%d" % i
    weights(g)
    x = torch.randn(channels, 100)
    write(out_dir, "causal_conv_whole", g, [x])

    def whole():
        y = x[None]
        for d, conv in zip(dilations, convs):
            y = F.relu(conv(F.pad(y, (2 * d, 0))))
        return y

    yield "causal_conv_whole", median_seconds(whole)

    # One frame, contexts in and out.
    g = Graph()
    g.input("in0", "x")
    blob = "x"
    contexts = []
    for i, (d, conv) in enumerate(zip(dilations, convs)):
        g.input("ctx_in%d" % i, "ctx%d" % i)
        g.layer("Concat", "cat%d" % i, ["ctx%d" % i, blob], ["joined%d" % i], {0: 1})
        g.layer("Split", "split%d" % i, ["joined%d" % i], ["joined%d_a" % i, "joined%d_b" % i])
        g.layer("Convolution1D", "conv%d" % i, ["joined%d_a" % i], ["c%d" % i], conv_params(conv, d, 0))
        g.layer("Crop", "keep%d" % i, ["joined%d_b" % i], ["ctx%d_out" % i], {9: [1], 10: [2147483647], 11: [1]})
        contexts.append(torch.zeros(channels, 2 * d))
        blob = "c%d" % i
    weights(g)
    frame = torch.randn(channels, 1)
    write(out_dir, "causal_conv_stream", g, [frame] + contexts)

    def stream():
        y = frame
        for i, conv in enumerate(convs):
            joined = torch.cat([contexts[i], y], 1)
            contexts[i] = joined[:, 1:]
            y = F.relu(conv(joined[None]))[0]
        return y

    yield "causal_conv_stream", median_seconds(stream)


def conv2d_block(out_dir):
    """A 257 x 4 feature map: 3 x 3 convolution to 16 channels with stride
    (2, 1), BatchNorm, ReLU."""
    conv = torch.nn.Conv2d(1, 16, 3, stride=(2, 1), padding=1)
    bn = torch.nn.BatchNorm2d(16).eval()
    bn.running_mean.uniform_(-0.5, 0.5)
    bn.running_var.uniform_(0.5, 1.5)
    g = Graph()
    g.layer("Input", "in0", [], ["x"])
    g.layer("Convolution", "conv", ["x"], ["c"], {0: 16, 1: 3, 3: 1, 13: 2, 4: 1, 5: 1, 6: conv.weight.numel()})
    g.layer("BatchNorm", "bn", ["c"], ["b"], {0: 16, 1: bn.eps})
    g.layer("ReLU", "relu", ["b"], ["out"])
    g.weight(conv.weight.detach().numpy())
    g.weight(conv.bias.detach().numpy(), flag=False)
    for t in (bn.weight, bn.running_mean, bn.running_var, bn.bias):
        g.weight(t.detach().numpy(), flag=False)
    x = torch.randn(1, 257, 4)
    write(out_dir, "conv2d_block", g, [x])
    yield "conv2d_block", median_seconds(lambda: F.relu(bn(conv(x[None]))))


def linear_cases(out_dir):
    """InnerProduct 512 -> 512 on one vector and on 100 rows; MatMul of 8
    pairs of 64 x 64 matrices and of two 512 x 512 matrices."""
    linear = torch.nn.Linear(512, 512)
    for name, x in (("innerproduct_512", torch.randn(512)), ("innerproduct_rows_512", torch.randn(100, 512))):
        g = Graph()
        g.input("in0", "x")
        g.layer("InnerProduct", "fc", ["x"], ["out"], {0: 512, 1: 1, 2: 512 * 512})
        g.weight(linear.weight.detach().numpy())
        g.weight(linear.bias.detach().numpy(), flag=False)
        write(out_dir, name, g, [x])
        yield name, median_seconds(lambda x=x: linear(x))

    for name, shape in (("matmul_batched", (8, 64, 64)), ("matmul_512", (512, 512))):
        g = Graph()
        g.input("in0", "a")
        g.input("in1", "b")
        g.layer("MatMul", "mm", ["a", "b"], ["out"])
        a = torch.randn(*shape)
        b = torch.randn(*shape)
        write(out_dir, name, g, [a, b])
        yield name, median_seconds(lambda a=a, b=b: torch.matmul(a, b))


def conv1d_stack_cases(out_dir):
    """Four Conv1d layers of 64 channels, kernel 3, "same" padding and ReLU,
    at dilations 1 and 2 over 100, 300 and 1000 frames."""
    channels = 64
    for dilation in (1, 2):
        convs = [torch.nn.Conv1d(channels, channels, 3, dilation=dilation, padding=dilation) for _ in range(4)]
        for length in (100, 300, 1000):
            name = "conv1d_stack_d%d_l%d" % (dilation, length)
            g = Graph()
            g.input("in0", "x")
            blob = "x"
            for i, conv in enumerate(convs):
                g.layer("Convolution1D", "conv%d" % i, [blob], ["c%d" % i],
                        {0: channels, 1: 3, 2: dilation, 4: dilation, 15: dilation, 5: 1,
                         6: conv.weight.numel(), 9: 1})
                g.weight(conv.weight.detach().numpy())
                g.weight(conv.bias.detach().numpy(), flag=False)
                blob = "c%d" % i
            g.layer("Noop", "out", [blob], ["out"])
            x = torch.randn(channels, length)
            write(out_dir, name, g, [x])

            def run(x=x, convs=convs):
                y = x[None]
                for conv in convs:
                    y = F.relu(conv(y))
                return y

            yield name, median_seconds(run)


def dccrn_graph(channels, bins, frames, activation):
    """A DCCRN-like encoder and decoder over `frames` frames of `bins` bins
    (channels[0] x bins x frames, time innermost): Conv2d of kernel (5, 2),
    stride (2, 1), causal in time, through `channels`, then ConvTranspose2d
    back to `bins` with the encoder's outputs concatenated (all but the
    last's), mirrored; the activation ("relu" or "elu") after all but the
    last. The graph, the input and the torch call."""
    pairs = list(zip(channels[:-1], channels[1:]))
    enc = [torch.nn.Conv2d(cin, cout, (5, 2), stride=(2, 1), padding=(2, 0)) for cin, cout in pairs]
    dec = [torch.nn.ConvTranspose2d(cout * (1 if i == 0 else 2), cin, (5, 2), stride=(2, 1), padding=(2, 0))
           for i, (cin, cout) in enumerate(reversed(pairs))]
    act = F.relu if activation == "relu" else F.elu
    g = Graph()
    g.input("in0", "x")

    def activate(name, blob, out):
        if activation == "relu":
            return False
        g.layer("ELU", name, [blob], [out], {0: 1.0})
        return True

    blob = "x"
    skips = []
    for i, conv in enumerate(enc):
        fused = activation == "relu"
        g.layer("Convolution", "enc%d" % i, [blob], ["e%d" % i if fused else "ec%d" % i],
                {0: conv.out_channels, 1: 2, 11: 5, 3: 1, 13: 2, 4: 1, 15: 0, 14: 2, 16: 2, 5: 1,
                 6: conv.weight.numel(), 9: 1 if fused else 0})
        activate("enc_act%d" % i, "ec%d" % i, "e%d" % i)
        g.weight(conv.weight.detach().numpy())
        g.weight(conv.bias.detach().numpy(), flag=False)
        blob = "e%d" % i
        if i < len(enc) - 1:
            # One copy for the next layer, one for the decoder.
            g.layer("Split", "split%d" % i, [blob], [blob + "_next", blob + "_skip"])
            skips.append(blob + "_skip")
            blob = blob + "_next"
    for i, deconv in enumerate(dec):
        if i > 0:
            g.layer("Concat", "cat%d" % i, [blob, skips[len(skips) - i]], ["j%d" % i], {0: 0})
            blob = "j%d" % i
        last = i == len(dec) - 1
        fused = activation == "relu" and not last
        top = "out" if last else "d%d" % i if activation == "relu" else "dc%d" % i
        g.layer("Deconvolution", "dec%d" % i, [blob], [top],
                {0: deconv.out_channels, 1: 2, 11: 5, 3: 1, 13: 2, 4: 0, 15: 1, 14: 2, 16: 2, 5: 1,
                 6: deconv.weight.numel(), 9: 1 if fused else 0})
        if not last:
            activate("dec_act%d" % i, "dc%d" % i, "d%d" % i)
        g.weight(deconv.weight.detach().transpose(0, 1).contiguous().numpy())
        g.weight(deconv.bias.detach().numpy(), flag=False)
        blob = "d%d" % i
    x = torch.randn(channels[0], bins, frames)

    def run():
        y = x[None]
        outs = []
        for conv in enc:
            y = act(conv(F.pad(y, (1, 0))))
            outs.append(y)
        for i, deconv in enumerate(dec):
            if i > 0:
                y = torch.cat([y, outs[len(outs) - 1 - i]], 1)
            y = deconv(y)[..., :frames]
            if i < len(dec) - 1:
                y = act(y)
        return y

    return g, x, run


def dccrn_stack_case(out_dir):
    """Three layers 2 -> 16 -> 32 -> 64 and ReLU over 2 x 257 x 100."""
    g, x, run = dccrn_graph((2, 16, 32, 64), 257, 100, "relu")
    write(out_dir, "dccrn_stack", g, [x])
    yield "dccrn_stack", median_seconds(run)


def one_layer(out_dir, name, layer_type, params, module, x):
    """A graph of one convolution with input "x" and output "out", timed
    against `module` on x."""
    g = Graph()
    g.input("in0", "x")
    g.layer(layer_type, "layer", ["x"], ["out"], params)
    g.weight(module.weight.detach().numpy())
    g.weight(module.bias.detach().numpy(), flag=False)
    write(out_dir, name, g, [x])
    return name, median_seconds(lambda: module(x[None]))


def kernel_shape_cases(out_dir):
    """The shapes that lean on the kernels beside the matrix product: a
    DCCRN-like stack of four layers 2 -> 16 -> 32 -> 64 -> 64 and ELU over
    2 x 161 x 100; Conv1d of 64 channels, kernel 3 at stride 2 and at
    dilation 2 over 1000 frames, and of 128 channels, kernel 11 at dilation
    3 over 4288 frames (as in the voice's decoder); depthwise Conv1d of 256 channels, kernel 5
    over 1000 frames and depthwise Conv2d of 64 channels, 3 x 3 over 161 x
    100; one ConvTranspose2d 64 -> 32, (5, 2) at stride (2, 1) over 41 x
    100; the concatenation of two 64 x 41 x 100 tensors."""
    g, x, run = dccrn_graph((2, 16, 32, 64, 64), 161, 100, "elu")
    write(out_dir, "dccrn161_stack", g, [x])
    yield "dccrn161_stack", median_seconds(run)

    conv = torch.nn.Conv1d(64, 64, 3, stride=2, padding=1)
    yield one_layer(out_dir, "conv1d_stride2_l1000", "Convolution1D",
                    {0: 64, 1: 3, 3: 2, 4: 1, 15: 1, 5: 1, 6: conv.weight.numel()}, conv, torch.randn(64, 1000))
    conv = torch.nn.Conv1d(64, 64, 3, dilation=2, padding=2)
    yield one_layer(out_dir, "conv1d_dilation2_l1000", "Convolution1D",
                    {0: 64, 1: 3, 2: 2, 4: 2, 15: 2, 5: 1, 6: conv.weight.numel()}, conv, torch.randn(64, 1000))
    # The voice decoder's widest convolutions: the matrix kernel's rate.
    conv = torch.nn.Conv1d(128, 128, 11, dilation=3, padding=15)
    yield one_layer(out_dir, "conv1d_128_k11_d3_l4288", "Convolution1D",
                    {0: 128, 1: 11, 2: 3, 4: 15, 15: 15, 5: 1, 6: conv.weight.numel()}, conv,
                    torch.randn(128, 4288))
    conv = torch.nn.Conv1d(256, 256, 5, padding=2, groups=256)
    yield one_layer(out_dir, "dwconv1d_256_l1000", "ConvolutionDepthWise1D",
                    {0: 256, 1: 5, 4: 2, 15: 2, 5: 1, 6: conv.weight.numel(), 7: 256}, conv,
                    torch.randn(256, 1000))
    conv = torch.nn.Conv2d(64, 64, 3, padding=1, groups=64)
    yield one_layer(out_dir, "dwconv2d_64_161x100", "ConvolutionDepthWise",
                    {0: 64, 1: 3, 4: 1, 5: 1, 6: conv.weight.numel(), 7: 64}, conv, torch.randn(64, 161, 100))
    deconv = torch.nn.ConvTranspose2d(64, 32, (5, 2), stride=(2, 1), padding=(2, 0))
    x = torch.randn(64, 41, 100)
    g = Graph()
    g.input("in0", "x")
    g.layer("Deconvolution", "layer", ["x"], ["out"],
            {0: 32, 1: 2, 11: 5, 3: 1, 13: 2, 4: 0, 15: 1, 14: 2, 16: 2, 5: 1, 6: deconv.weight.numel()})
    g.weight(deconv.weight.detach().transpose(0, 1).contiguous().numpy())
    g.weight(deconv.bias.detach().numpy(), flag=False)
    write(out_dir, "deconv2d_64_41x100", g, [x])
    yield "deconv2d_64_41x100", median_seconds(lambda: deconv(x[None])[..., :100])
    a, b = torch.randn(64, 41, 100), torch.randn(64, 41, 100)
    g = Graph()
    g.input("in0", "a")
    g.input("in1", "b")
    g.layer("Concat", "cat", ["a", "b"], ["out"], {0: 0})
    write(out_dir, "concat_64x41x100", g, [a, b])
    yield "concat_64x41x100", median_seconds(lambda: torch.cat([a[None], b[None]], 1))


def encoder_case(out_dir):
    frames = 98
    encoder = SpeechEncoder()
    x = torch.randn(frames, SpeechEncoder.BINS)
    write(out_dir, "speech_encoder", encoder.graph(frames), [x])
    yield "speech_encoder", median_seconds(lambda: encoder(x))


def speaker_embedding_case(out_dir):
    """The speaker embedding extractor's work on a 1 s window of 16 kHz noise:
    torchaudio's Kaldi-compatible filter bank (its input: the samples as
    floats) and the speech encoder with 192 outputs, its time axis inferred,
    on the 98 frames."""
    import torchaudio

    samples = torch.randint(-8000, 8001, (16000,)).float()

    def features():
        mel = torchaudio.compliance.kaldi.fbank(
            (samples / 32768.0)[None], dither=0.0, window_type="povey", num_mel_bins=80, frame_length=25.0,
            frame_shift=10.0, preemphasis_coefficient=0.97, remove_dc_offset=True, snip_edges=True, low_freq=20.0,
            high_freq=0.0, sample_frequency=16000.0)
        return mel - mel.mean(0, keepdim=True)

    encoder = SpeechEncoder(192)
    fbank = features()
    write(out_dir, "speaker_embedding", encoder.graph(), [samples])
    yield "speaker_fbank", median_seconds(features)
    yield "speaker_network", median_seconds(lambda: encoder(fbank))


def relative_to_absolute(x):
    """[c, T, 9] relative positions -> [c, T, T]: padded to the 2T - 1
    relative positions, then moved into place by padding and reshaping, as
    relative attention does it in torch."""
    c, length, window = x.shape
    pad = length - 1 - RELATIVE_WINDOW_RADIUS
    x = F.pad(x, (pad, pad)) if pad >= 0 else x[:, :, -pad:pad]
    x = F.pad(x, (0, 1)).reshape(c, 2 * length * length)
    x = F.pad(x, (0, length - 1)).reshape(c, length + 1, 2 * length - 1)
    return x[:, :length, length - 1:].contiguous()


def tts_layer_cases(out_dir):
    """The offline voice graphs' spline over 192 x 200 values and relative
    position conversion K at T = 200 with 2 channels."""
    values = 192 * 200
    parameters = torch.randn(values, 29)
    x = torch.rand(values) * 10 - 5
    g = Graph()
    g.input("in0", "parameters")
    g.input("in1", "x")
    g.layer("PiecewiseRationalQuadraticTransform", "spline", ["parameters", "x"], ["out"])
    write(out_dir, "spline_192x200", g, [parameters, x])
    widths, heights, derivatives = parameters[:, :10], parameters[:, 10:20], parameters[:, 20:29]
    yield "spline_192x200", median_seconds(lambda: inverse_rational_quadratic_spline(x, widths, heights,
                                                                                      derivatives))

    relative = torch.randn(2, 200, 2 * RELATIVE_WINDOW_RADIUS + 1)
    g = Graph()
    g.input("in0", "x")
    g.layer("relative_embeddings_k_module", "k", ["x"], ["out"])
    write(out_dir, "relative_k_t200_c2", g, [relative])
    yield "relative_k_t200_c2", median_seconds(lambda: relative_to_absolute(relative))


def shape_voice_cases(out_dir):
    """The offline voice of realistic shape at full size
    (testing/tts/make_bench_voice.py; its folder in KELVORA_SHAPE_VOICE),
    served one call at a time so that the caller alternates its calls with
    torch's: each line "encdp N" or "flowdec N" on stdin runs that module once
    on the inputs the engine benchmark wrote to KELVORA_SHAPE_INPUTS
    (shape_N.ids, .noise and .latent; shape_N.txt: "n frames") and answers
    "torch shape_GRAPH_N SECONDS", the CPU time of that one call."""
    import json

    from make_bench_voice import FULL, build_voice

    inputs = os.environ["KELVORA_SHAPE_INPUTS"]
    with open(os.path.join(os.environ["KELVORA_SHAPE_VOICE"], "config.json"), encoding="utf-8") as f:
        modules = dict(zip(("encdp", "flowdec"), build_voice(json.load(f)["num_symbols"], FULL)))
    print("ready")
    sys.stdout.flush()
    for line in iter(sys.stdin.readline, ""):
        graph, tokens = line.split()
        base = os.path.join(inputs, "shape_%s" % tokens)
        with open(base + ".txt") as f:
            count, frames = map(int, f.read().split())
        if graph == "encdp":
            ids = torch.from_numpy(np.fromfile(base + ".ids", dtype=np.int32).astype(np.int64))
            args = (ids, torch.from_numpy(np.fromfile(base + ".noise", dtype=np.float32).reshape(2, count)))
        else:
            args = (torch.from_numpy(np.fromfile(base + ".latent", dtype=np.float32).reshape(-1, frames)),)
        started = time.thread_time()
        modules[graph](*args)
        yield "shape_%s_%s" % (graph, tokens), time.thread_time() - started


DEFAULT_GROUPS = (gru_cases, causal_conv_cases, conv2d_block, linear_cases, encoder_case, conv1d_stack_cases,
                  dccrn_stack_case, kernel_shape_cases)
OTHER_GROUPS = (tts_layer_cases, speaker_embedding_case, shape_voice_cases)


def main():
    warnings.filterwarnings("ignore")
    out_dir = sys.argv[1]
    by_name = {group.__name__: group for group in DEFAULT_GROUPS + OTHER_GROUPS}
    groups = [by_name[name] for name in sys.argv[2:]] or DEFAULT_GROUPS
    os.makedirs(out_dir, exist_ok=True)
    torch.set_num_threads(1)
    torch.set_num_interop_threads(1)
    torch.manual_seed(1)
    print("torch_version %s" % torch.__version__)
    blas = [line.strip() for line in torch.__config__.show().splitlines() if "BLAS" in line or "LAPACK" in line]
    print("torch_blas %s" % ("; ".join(blas) or "unknown"))
    with torch.inference_mode():
        for cases in groups:
            for name, seconds in cases(out_dir):
                print("torch %s %.9f" % (name, seconds))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
