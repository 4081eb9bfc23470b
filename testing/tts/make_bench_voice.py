"""Writes an offline voice of realistic shape with seeded random weights, for
speed: the published VITS architecture (Kim et al., ICML 2021) in the
configuration of its 22.05 kHz single-speaker base model, as torch modules
and as the two graphs the engine runs.

    make_bench_voice.py --encoder PROGRAM OUT_DIR [--small] [--symbols FILE]

OUT_DIR receives config.json (rate 22050, hop 256, phoneme type "mixed",
speaker "shimei"; the symbols of FILE, one a line, after the test voice's
own first ones, or the test voice's list), encdp.ncnn.tamrelparams/.tamrelbin
(token ids and the duration noise [2, n] in; the prior mean, the prior log
scale and the log durations out) and flowdec.ncnn.tamrelparams/.tamrelbin
(the latent in, the PCM out). The graphs hold exactly the modules'
weights. encdp: phoneme embedding, a text encoder of 6 layers with 2 heads
and relative-position attention of window 4, the prior projection, and the
stochastic duration predictor run in reverse with its flows. flowdec: 4
residual coupling layers run in reverse with flips, then the decoder
(upsampling 8, 8, 2, 2 with kernels 16, 16, 4, 4, residual blocks of kernels
3, 7, 11 with dilations 1, 3, 5).

--small writes the same architecture at reduced width (hidden 32, filter 64,
decoder from 64 channels) with noise scale 0, plus manifest.txt: the case
"bench_group" of a fixed 60-token group (its ids and duration noise, torch's
log durations, whole frames and the PCM of the latent decoded whole).
"""

import argparse
import json
import math
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ncnn", "reference"))
sys.path.insert(0, HERE)

from make_test_voice import case_lines, config_text, normal_pairs, symbol_table, write_graph  # noqa: E402
from make_test_voice import DEFAULT_PHONES  # noqa: E402
from ncnn_graph_writer import Graph  # noqa: E402
from voice_spline_torch import RELATIVE_WINDOW_RADIUS, SPLINE_BINS, inverse_rational_quadratic_spline  # noqa: E402

SEED = 20261215
RATE = 22050
HOP = 256
HEADS = 2
LAYERS = 6
ATTENTION_KERNEL = 3
DURATION_FILTER = 192
DURATION_FLOWS = 4
COUPLING_LAYERS = 4
COUPLING_KERNEL = 5
COUPLING_WAVENET_LAYERS = 4
UPSAMPLE_RATES = (8, 8, 2, 2)
UPSAMPLE_KERNELS = (16, 16, 4, 4)
RESBLOCK_KERNELS = (3, 7, 11)
RESBLOCK_DILATIONS = (1, 3, 5)
LEAKY_SLOPE = 0.1
NORM_EPS = 1e-5
# Frames per token about 4 to 6 after the flows, as in read speech at hop 256.
MEAN_LOG_DURATION = 1.0
FULL = {"hidden": 192, "filter": 768, "upsample": 512, "noise_scale": 0.667}
SMALL = {"hidden": 32, "filter": 64, "upsample": 64, "noise_scale": 0.0}
NOISE_W = 0.8
CASE_TOKENS = 60


class Exporter:
    """The graph of the modules' forward pass: blobs named by a counter, a
    Split for every blob read more than once (fork)."""

    def __init__(self):
        self.g = Graph()
        self.count = 0

    def name(self, hint):
        self.count += 1
        return "%s%d" % (hint, self.count)

    def layer(self, layer_type, bottoms, params=None, tops=1, top_names=None):
        names = top_names or [self.name("b") for _ in range(tops)]
        self.g.layer(layer_type, self.name("l"), bottoms, names, params)
        return names if len(names) > 1 else names[0]

    def fork(self, blob, count):
        return self.layer("Split", [blob], tops=count) if count > 1 else [blob]

    def conv(self, conv, blob, activation=None):
        """nn.Conv1d (depthwise when grouped per channel) or
        nn.ConvTranspose1d; `activation` a fused leaky slope or "relu"."""
        transposed = isinstance(conv, nn.ConvTranspose1d)
        params = {0: conv.out_channels, 1: conv.kernel_size[0], 2: conv.dilation[0], 3: conv.stride[0],
                  4: conv.padding[0], 15: conv.padding[0], 5: int(conv.bias is not None),
                  6: conv.weight.numel()}
        if activation == "relu":
            params[9] = 1
        elif activation is not None:
            params.update({9: 2, 10: [float(activation)]})
        weight = conv.weight.detach()
        if transposed:
            layer_type = "Deconvolution1D"
            weight = weight.transpose(0, 1)
        elif conv.groups > 1:
            layer_type = "ConvolutionDepthWise1D"
            params[7] = conv.groups
        else:
            layer_type = "Convolution1D"
        top = self.layer(layer_type, [blob], params)
        self.g.weight(weight.contiguous().numpy())
        if conv.bias is not None:
            self.g.weight(conv.bias.detach().numpy(), flag=False)
        return top

    def channel_norm(self, norm, blob):
        rows = self.layer("Permute", [blob], {0: 1})
        normed = self.layer("LayerNorm", [rows], {0: norm.gamma.numel(), 1: NORM_EPS, 2: 1})
        self.g.weight(norm.gamma.detach().numpy(), flag=False)
        self.g.weight(norm.beta.detach().numpy(), flag=False)
        return self.layer("Permute", [normed], {0: 1})

    def constant(self, array):
        array = np.ascontiguousarray(array, dtype=np.float32)
        top = self.layer("MemoryData", [], {0: array.shape[1], 1: array.shape[0]})
        self.g.weight(array, flag=False)
        return top

    def add(self, a, b):
        return self.layer("BinaryOp", [a, b], {0: 0})

    def rows(self, blob, start, end):
        """Rows [start, end) of a 2-D blob."""
        return self.layer("Crop", [blob], {9: [start], 10: [end], 11: [0]})


class ChannelNorm(nn.Module):
    """Layer normalisation over the channels of [b, c, t]."""

    def __init__(self, channels):
        super().__init__()
        self.gamma = nn.Parameter(1 + 0.1 * torch.randn(channels))
        self.beta = nn.Parameter(0.1 * torch.randn(channels))

    def forward(self, x):
        x = F.layer_norm(x.transpose(1, -1), (x.shape[1],), self.gamma, self.beta, NORM_EPS)
        return x.transpose(1, -1)


def relative_to_absolute(x):
    """[b, h, t, 2t - 1] relative logits -> [b, h, t, t]."""
    b, h, length, _ = x.shape
    x = F.pad(x, (0, 1)).view(b, h, length * 2 * length)
    x = F.pad(x, (0, length - 1)).view(b, h, length + 1, 2 * length - 1)
    return x[:, :, :length, length - 1:]


def absolute_to_relative(x):
    """[b, h, t, t] weights -> [b, h, t, 2t - 1]."""
    b, h, length, _ = x.shape
    x = F.pad(x, (0, length - 1)).view(b, h, length * length + length * (length - 1))
    x = F.pad(x, (length, 0)).view(b, h, length, 2 * length)
    return x[:, :, :, 1:]


class RelativeAttention(nn.Module):
    """Multi-head self-attention with relative position keys and values
    shared by the heads, window 4 on each side."""

    def __init__(self, channels):
        super().__init__()
        self.head = channels // HEADS
        self.q, self.k, self.v, self.o = (nn.Conv1d(channels, channels, 1) for _ in range(4))
        window = 2 * RELATIVE_WINDOW_RADIUS + 1
        self.rel_k = nn.Parameter(torch.randn(1, window, self.head) * self.head ** -0.5)
        self.rel_v = nn.Parameter(torch.randn(1, window, self.head) * self.head ** -0.5)

    def embeddings(self, table, length):
        pad = max(length - (RELATIVE_WINDOW_RADIUS + 1), 0)
        start = max(RELATIVE_WINDOW_RADIUS + 1 - length, 0)
        return F.pad(table, (0, 0, pad, pad))[:, start:start + 2 * length - 1]

    def forward(self, x):
        b, c, length = x.shape
        q, k, v = (m(x).view(b, HEADS, self.head, length).transpose(2, 3) for m in (self.q, self.k, self.v))
        q = q / math.sqrt(self.head)
        scores = q @ k.transpose(-2, -1)
        scores = scores + relative_to_absolute(q @ self.embeddings(self.rel_k, length).unsqueeze(0).transpose(-2, -1))
        p = torch.softmax(scores, -1)
        out = p @ v + absolute_to_relative(p) @ self.embeddings(self.rel_v, length).unsqueeze(0)
        return self.o(out.transpose(2, 3).reshape(b, c, length))

    def export(self, e, x):
        """K and V as the voice layers: window logits, then positions."""
        c = self.q.in_channels
        q_in, k_in, v_in = e.fork(x, 3)
        scale = 1 / math.sqrt(self.head)
        folded = nn.Conv1d(c, c, 1)
        folded.weight.data = self.q.weight.detach() * scale
        folded.bias.data = self.q.bias.detach() * scale

        def heads(conv, blob, transpose):
            y = e.layer("Reshape", [e.conv(conv, blob)], {0: -1, 1: self.head, 2: HEADS})
            return e.layer("Permute", [y], {0: 1}) if transpose else y

        q = e.fork(heads(folded, q_in, True), 2)
        k = heads(self.k, k_in, False)
        v = heads(self.v, v_in, True)
        scores = e.layer("MatMul", [q[0], k])
        window = e.layer("MatMul", [q[1], e.constant(self.rel_k.detach()[0].T)])
        scores = e.add(scores, e.layer("RelativePositionEmbedding", [window]))
        p = e.fork(e.layer("Softmax", [scores], {0: 2, 1: 1}), 2)
        out = e.layer("MatMul", [p[0], v])
        relative = e.layer("relative_embeddings_v_module", [p[1]])
        out = e.add(out, e.layer("MatMul", [relative, e.constant(self.rel_v.detach()[0])]))
        out = e.layer("Permute", [out], {0: 1})
        return e.conv(self.o, e.layer("Reshape", [out], {0: -1, 1: c}))


class EncoderLayer(nn.Module):
    def __init__(self, hidden, filter_channels):
        super().__init__()
        self.attention = RelativeAttention(hidden)
        self.norm1 = ChannelNorm(hidden)
        self.ffn1 = nn.Conv1d(hidden, filter_channels, ATTENTION_KERNEL, padding=ATTENTION_KERNEL // 2)
        self.ffn2 = nn.Conv1d(filter_channels, hidden, ATTENTION_KERNEL, padding=ATTENTION_KERNEL // 2)
        self.norm2 = ChannelNorm(hidden)

    def forward(self, x):
        x = self.norm1(x + self.attention(x))
        return self.norm2(x + self.ffn2(torch.relu(self.ffn1(x))))

    def export(self, e, x):
        a, b = e.fork(x, 2)
        x = e.channel_norm(self.norm1, e.add(a, self.attention.export(e, b)))
        a, b = e.fork(x, 2)
        return e.channel_norm(self.norm2, e.add(a, e.conv(self.ffn2, e.conv(self.ffn1, b, "relu"))))


class TextEncoder(nn.Module):
    def __init__(self, symbols, hidden, filter_channels):
        super().__init__()
        self.hidden = hidden
        self.embedding = nn.Embedding(symbols, hidden)
        nn.init.normal_(self.embedding.weight, 0.0, hidden ** -0.5)
        self.layers = nn.ModuleList(EncoderLayer(hidden, filter_channels) for _ in range(LAYERS))
        self.proj = nn.Conv1d(hidden, 2 * hidden, 1)

    def forward(self, ids):
        x = (self.embedding(ids) * math.sqrt(self.hidden)).transpose(1, -1)
        for layer in self.layers:
            x = layer(x)
        m, logs = torch.split(self.proj(x), self.hidden, 1)
        return x, m, logs

    def export(self, e, ids):
        """The encoder's output blob, after the prior's two outputs."""
        table = self.embedding.weight.detach() * math.sqrt(self.hidden)
        x = e.layer("Embed", [ids], {0: self.hidden, 1: table.shape[0], 2: 0, 3: table.numel()})
        e.g.weight(table.numpy())
        x = e.layer("Permute", [x], {0: 1})
        for layer in self.layers:
            x = layer.export(e, x)
        a, b = e.fork(x, 2)
        e.layer("Slice", [e.conv(self.proj, a)], {0: [self.hidden, -233], 1: 0}, top_names=["mean", "log_scale"])
        return b


class SeparableStack(nn.Module):
    """Dilated depthwise-separable convolutions with residuals (dilations
    1, 3, 9), conditioned by addition."""

    def __init__(self, channels, kernel=3, layers=3):
        super().__init__()
        self.depthwise = nn.ModuleList(nn.Conv1d(channels, channels, kernel, groups=channels, dilation=kernel ** i,
                                                 padding=(kernel * kernel ** i - kernel ** i) // 2)
                                       for i in range(layers))
        self.pointwise = nn.ModuleList(nn.Conv1d(channels, channels, 1) for _ in range(layers))
        self.norms1 = nn.ModuleList(ChannelNorm(channels) for _ in range(layers))
        self.norms2 = nn.ModuleList(ChannelNorm(channels) for _ in range(layers))

    def forward(self, x, g=None):
        if g is not None:
            x = x + g
        for depthwise, pointwise, norm1, norm2 in zip(self.depthwise, self.pointwise, self.norms1, self.norms2):
            y = F.gelu(norm1(depthwise(x)))
            x = x + F.gelu(norm2(pointwise(y)))
        return x

    def export(self, e, x, g=None):
        if g is not None:
            x = e.add(x, g)
        for depthwise, pointwise, norm1, norm2 in zip(self.depthwise, self.pointwise, self.norms1, self.norms2):
            a, b = e.fork(x, 2)
            y = e.layer("GELU", [e.channel_norm(norm1, e.conv(depthwise, b))])
            x = e.add(a, e.layer("GELU", [e.channel_norm(norm2, e.conv(pointwise, y))]))
        return x


class SplineFlow(nn.Module):
    """Coupling of two rows: the second goes through a rational-quadratic
    spline whose bins come from the first and the condition."""

    def __init__(self, channels):
        super().__init__()
        self.channels = channels
        self.pre = nn.Conv1d(1, channels, 1)
        self.stack = SeparableStack(channels)
        self.proj = nn.Conv1d(channels, 3 * SPLINE_BINS - 1, 1)
        self.proj.weight.data *= 0.3

    def reverse(self, x, g):
        x0, x1 = x[:, :1], x[:, 1:]
        h = self.proj(self.stack(self.pre(x0), g))[0].T
        # The spline's own scaling: 1 / sqrt(192) for the bin sizes.
        y = inverse_rational_quadratic_spline(x1[0, 0], h[:, :SPLINE_BINS], h[:, SPLINE_BINS:2 * SPLINE_BINS],
                                              h[:, 2 * SPLINE_BINS:])
        return torch.cat([x0, y[None, None]], 1)

    def export(self, e, x, g):
        x = e.fork(x, 2)
        x0 = e.fork(e.rows(x[0], 0, 1), 2)
        h = e.conv(self.proj, self.stack.export(e, e.conv(self.pre, x0[0]), g))
        parameters = e.layer("Permute", [h], {0: 1})
        y = e.layer("PiecewiseRationalQuadraticTransform", [parameters, e.rows(x[1], 1, 2)])
        return e.layer("Concat", [x0[1], y], {0: 0})


def flip_rows(e, x):
    return e.layer("Flip", [x], {0: [0]})


class DurationPredictor(nn.Module):
    """The stochastic duration predictor, run in reverse: noise [2, t] through
    flips and spline couplings conditioned on the text, then the inverse
    affine; row 0 is the log duration."""

    def __init__(self, hidden):
        super().__init__()
        self.pre = nn.Conv1d(hidden, DURATION_FILTER, 1)
        self.stack = SeparableStack(DURATION_FILTER)
        self.proj = nn.Conv1d(DURATION_FILTER, DURATION_FILTER, 1)
        # The last coupling is left out in reverse, as published.
        self.flows = nn.ModuleList(SplineFlow(DURATION_FILTER) for _ in range(DURATION_FLOWS - 1))
        self.shift = nn.Parameter(torch.tensor([[-MEAN_LOG_DURATION], [0.0]]))
        self.log_scale = nn.Parameter(0.1 * torch.randn(2, 1))

    def forward(self, x, noise):
        g = self.proj(self.stack(self.pre(x)))
        z = noise
        for flow in self.flows:
            z = flow.reverse(torch.flip(z, [1]), g)
        z = torch.flip(z, [1])
        z = (z - self.shift) * torch.exp(-self.log_scale)
        return z[:, 0]

    def export(self, e, x, noise):
        g = e.fork(e.conv(self.proj, self.stack.export(e, e.conv(self.pre, x))), len(self.flows))
        z = noise
        for flow, condition in zip(self.flows, g):
            z = flow.export(e, flip_rows(e, z), condition)
        z = flip_rows(e, z)
        # (z - shift) e^-log_scale as a pointwise convolution.
        scale = torch.exp(-self.log_scale.detach())
        affine = nn.Conv1d(2, 2, 1)
        affine.weight.data = torch.diag(scale[:, 0])[:, :, None]
        affine.bias.data = (-self.shift.detach() * scale)[:, 0]
        first = e.rows(e.conv(affine, z), 0, 1)
        return e.layer("Reshape", [first], {0: -1}, top_names=["log_duration"])


class EncoderDurationGraph(nn.Module):
    def __init__(self, symbols, widths):
        super().__init__()
        self.text = TextEncoder(symbols, widths["hidden"], widths["filter"])
        self.duration = DurationPredictor(widths["hidden"])

    def forward(self, ids, noise):
        x, m, logs = self.text(ids[None])
        return m[0], logs[0], self.duration(x, noise[None])[0]

    def graph(self):
        e = Exporter()
        e.g.input("tokens", "ids")
        e.g.input("noise_in", "noise")
        x = self.text.export(e, "ids")
        self.duration.export(e, x, "noise")
        return e.g


class WaveNet(nn.Module):
    """Gated dilation-1 convolutions with residual and skip paths."""

    def __init__(self, hidden):
        super().__init__()
        self.hidden = hidden
        self.inputs = nn.ModuleList(nn.Conv1d(hidden, 2 * hidden, COUPLING_KERNEL, padding=COUPLING_KERNEL // 2)
                                    for _ in range(COUPLING_WAVENET_LAYERS))
        self.res_skip = nn.ModuleList(nn.Conv1d(hidden, 2 * hidden if i < COUPLING_WAVENET_LAYERS - 1 else hidden, 1)
                                      for i in range(COUPLING_WAVENET_LAYERS))

    def forward(self, x):
        out = 0
        for i, (conv, res_skip) in enumerate(zip(self.inputs, self.res_skip)):
            a = conv(x)
            y = res_skip(torch.tanh(a[:, :self.hidden]) * torch.sigmoid(a[:, self.hidden:]))
            if i < COUPLING_WAVENET_LAYERS - 1:
                x = x + y[:, :self.hidden]
                y = y[:, self.hidden:]
            out = out + y
        return out

    def export(self, e, x):
        out = None
        for i, (conv, res_skip) in enumerate(zip(self.inputs, self.res_skip)):
            last = i == COUPLING_WAVENET_LAYERS - 1
            if not last:
                x, into = e.fork(x, 2)
            else:
                into = x
            t, s = e.layer("Slice", [e.conv(conv, into)], {0: [self.hidden, -233], 1: 0}, tops=2)
            y = e.conv(res_skip, e.layer("BinaryOp", [e.layer("TanH", [t]), e.layer("Sigmoid", [s])], {0: 2}))
            if not last:
                res, y = e.layer("Slice", [y], {0: [self.hidden, -233], 1: 0}, tops=2)
                x = e.add(x, res)
            out = y if out is None else e.add(out, y)
        return out


class Coupling(nn.Module):
    """Mean-only affine coupling of two channel halves."""

    def __init__(self, channels):
        super().__init__()
        self.half = channels // 2
        self.pre = nn.Conv1d(self.half, channels, 1)
        self.net = WaveNet(channels)
        self.post = nn.Conv1d(channels, self.half, 1)
        self.post.weight.data *= 0.3

    def reverse(self, x):
        x0, x1 = x[:, :self.half], x[:, self.half:]
        return torch.cat([x0, x1 - self.post(self.net(self.pre(x0)))], 1)

    def export(self, e, x):
        x0, x1 = e.layer("Slice", [x], {0: [self.half, -233], 1: 0}, tops=2)
        x0 = e.fork(x0, 2)
        m = e.conv(self.post, self.net.export(e, e.conv(self.pre, x0[0])))
        return e.layer("Concat", [x0[1], e.layer("BinaryOp", [x1, m], {0: 1})], {0: 0})


class ResBlock(nn.Module):
    def __init__(self, channels, kernel):
        super().__init__()
        self.dilated = nn.ModuleList(nn.Conv1d(channels, channels, kernel, dilation=d, padding=(kernel * d - d) // 2)
                                     for d in RESBLOCK_DILATIONS)
        self.plain = nn.ModuleList(nn.Conv1d(channels, channels, kernel, padding=kernel // 2)
                                   for _ in RESBLOCK_DILATIONS)

    def forward(self, x):
        for dilated, plain in zip(self.dilated, self.plain):
            x = x + plain(F.leaky_relu(dilated(F.leaky_relu(x, LEAKY_SLOPE)), LEAKY_SLOPE))
        return x

    def export(self, e, x):
        for dilated, plain in zip(self.dilated, self.plain):
            a, b = e.fork(x, 2)
            y = e.conv(dilated, e.layer("ReLU", [b], {0: LEAKY_SLOPE}), LEAKY_SLOPE)
            x = e.add(a, e.conv(plain, y))
        return x


class Decoder(nn.Module):
    def __init__(self, hidden, channels):
        super().__init__()
        self.pre = nn.Conv1d(hidden, channels, 7, padding=3)
        self.ups = nn.ModuleList()
        self.blocks = nn.ModuleList()
        for i, (rate, kernel) in enumerate(zip(UPSAMPLE_RATES, UPSAMPLE_KERNELS)):
            out = channels // 2 ** (i + 1)
            self.ups.append(nn.ConvTranspose1d(channels // 2 ** i, out, kernel, rate, padding=(kernel - rate) // 2))
            self.blocks.append(nn.ModuleList(ResBlock(out, k) for k in RESBLOCK_KERNELS))
        self.post = nn.Conv1d(out, 1, 7, padding=3, bias=False)

    def forward(self, x):
        x = self.pre(x)
        for up, blocks in zip(self.ups, self.blocks):
            x = up(F.leaky_relu(x, LEAKY_SLOPE))
            x = sum(block(x) for block in blocks) / len(blocks)
        return torch.tanh(self.post(F.leaky_relu(x)))

    def export(self, e, x):
        x = e.conv(self.pre, x)
        for up, blocks in zip(self.ups, self.blocks):
            x = e.conv(up, e.layer("ReLU", [x], {0: LEAKY_SLOPE}))
            forks = e.fork(x, len(blocks))
            total = None
            for block, fork in zip(blocks, forks):
                y = block.export(e, fork)
                total = y if total is None else e.add(total, y)
            x = e.layer("BinaryOp", [total], {0: 2, 1: 1, 2: 1.0 / len(blocks)})
        x = e.conv(self.post, e.layer("ReLU", [x], {0: 0.01}))
        return e.layer("TanH", [x], top_names=["pcm"])


class FlowDecoderGraph(nn.Module):
    def __init__(self, widths):
        super().__init__()
        self.couplings = nn.ModuleList(Coupling(widths["hidden"]) for _ in range(COUPLING_LAYERS))
        self.decoder = Decoder(widths["hidden"], widths["upsample"])

    def forward(self, latent):
        x = latent[None]
        for coupling in reversed(self.couplings):
            x = coupling.reverse(torch.flip(x, [1]))
        return self.decoder(x)[0]

    def graph(self):
        e = Exporter()
        e.g.input("latent_in", "latent")
        x = "latent"
        for coupling in reversed(self.couplings):
            x = coupling.export(e, flip_rows(e, x))
        self.decoder.export(e, x)
        return e.g


def build_voice(symbol_count, widths, seed=SEED):
    """Both graphs' modules with seeded weights, in inference mode."""
    torch.manual_seed(seed)
    encdp = EncoderDurationGraph(symbol_count, widths).eval()
    flowdec = FlowDecoderGraph(widths).eval()
    for module in (encdp, flowdec):
        module.requires_grad_(False)
    # Random weights give the waveform a large constant part: the last
    # convolution's taps are made to sum to zero per channel, then scaled
    # for a speech-like level (deviation 0.3 before the tanh).
    post = flowdec.decoder.post.weight
    post.sub_(post.mean(-1, keepdim=True))
    captured = []
    hook = flowdec.decoder.post.register_forward_hook(lambda module, x, y: captured.append(y))
    flowdec(torch.randn(widths["hidden"], 16))
    hook.remove()
    flowdec.decoder.post.weight.mul_(0.3 / float(captured[0].std()))
    return encdp, flowdec


def duration_noise(count):
    """The synthesiser's duration noise for `count` tokens: its normal
    pairs in memory order over [2, count], times noise_w."""
    values = [v for pair in normal_pairs(count) for v in pair]
    return torch.tensor(np.array(values[:2 * count], dtype=np.float32).reshape(2, count) * np.float32(NOISE_W))


def symbols_of(path):
    extra = DEFAULT_PHONES
    if path:
        with open(path, encoding="utf-8") as f:
            extra = [line.rstrip("\r\n") for line in f]
    return symbol_table(extra)


def case_group(symbols):
    """A fixed group of CASE_TOKENS tokens: BOS, syllables of initial, final,
    tone and PAD cycling through the symbols, a comma, EOS."""
    ids = [symbols["^"]]
    ordinary = [i for s, i in symbols.items() if s not in ("^", "$", "_")]
    k = 0
    while len(ids) < CASE_TOKENS - 2:
        ids.append(ordinary[k % len(ordinary)])
        ids.append(symbols["_"] if len(ids) % 4 == 0 else ordinary[(7 * k + 3) % len(ordinary)])
        k += 1
    ids = ids[:CASE_TOKENS - 2] + [symbols["，"], symbols["$"]]
    return torch.tensor(ids, dtype=torch.int32)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--encoder", required=True)
    parser.add_argument("--small", action="store_true")
    parser.add_argument("--symbols")
    parser.add_argument("out_dir")
    args = parser.parse_args()
    widths = SMALL if args.small else FULL
    symbols = symbols_of(args.symbols)
    os.makedirs(args.out_dir, exist_ok=True)
    torch.set_num_threads(1)
    encdp, flowdec = build_voice(len(symbols), widths)
    config = json.loads(config_text(symbols, "shimei", RATE, HOP, widths["noise_scale"]))
    config["hidden_channels"] = widths["hidden"]
    config["inference"]["noise_w"] = NOISE_W
    with open(os.path.join(args.out_dir, "config.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(config, ensure_ascii=False, indent=2) + "\n")
    write_graph(args.encoder, args.out_dir, "encdp", encdp.graph())
    write_graph(args.encoder, args.out_dir, "flowdec", flowdec.graph())
    if not args.small:
        return
    ids = case_group(symbols)
    noise = duration_noise(len(ids))
    with torch.inference_mode():
        mean, log_scale, log_duration = encdp(ids.long(), noise)
        frames = torch.ceil(torch.exp(log_duration.double())).long()
        latent = torch.repeat_interleave(mean, frames, 1)
        pcm = flowdec(latent)
    lines = ["# the small bench voice's group through torch"]
    lines += case_lines(args.out_dir, "encdp", 1e-4, "encdp", [("ids", ids.numpy()), ("noise", noise.numpy())],
                        [("mean", mean.numpy()), ("log_scale", log_scale.numpy()),
                         ("log_duration", log_duration.numpy())])
    lines += case_lines(args.out_dir, "flowdec", 1e-3, "flowdec", [("latent", latent.numpy())],
                        [("pcm", pcm.numpy())])
    lines += case_lines(args.out_dir, "bench_group", 1e-3, None, [("ids", ids.numpy()), ("noise", noise.numpy())],
                        [("log_duration", log_duration.numpy()), ("frames", frames.int().numpy()),
                         ("pcm", pcm.numpy())])
    with open(os.path.join(args.out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
