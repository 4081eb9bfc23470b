"""Reference cases of the convolution, deconvolution, pooling, resizing and
recurrent layers, the streaming forms and two composite graphs."""

import torch
import torch.nn.functional as F

from ncnn_graph_writer import Graph
from reference_case_table import ELEMENT_TOLERANCE, LINEAR_TOLERANCE, add_case
from reference_cases_basic import ACTIVATIONS_FUSED, INT_MAX, one_layer_case

# ------------------------------------------------------------- convolution


def same_pads(size, kernel, dilation, stride, lower):
    """"Same" pads (before, after): the odd one after, or before when lower."""
    extent = dilation * (kernel - 1) + 1
    out = (size + stride - 1) // stride
    total = max((out - 1) * stride + extent - size, 0)
    small = total // 2
    return (total - small, small) if lower else (small, total - small)


def pair(v):
    return v if isinstance(v, tuple) else (v, v)


def conv_case(name, dims, inch, outch, size, kernel, stride=1, dilation=1, pads=(0, 0, 0, 0), group=1, bias=True,
              activation=0, same=None, pad_value=0.0):
    """dims 1: Convolution1D over [inch, size] (kernel, stride, dilation
    ints); dims 2: Convolution over [inch, h, w] ((h, w) or ints). pads:
    left, right, top, bottom."""
    depthwise = group > 1
    kh, kw = pair(kernel) if dims == 2 else (1, kernel)
    sh, sw = pair(stride) if dims == 2 else (1, stride)
    dh, dw = pair(dilation) if dims == 2 else (1, dilation)
    layer = ("ConvolutionDepthWise" if depthwise else "Convolution") + ("1D" if dims == 1 else "")
    extra, act = ACTIVATIONS_FUSED[activation]
    params = {0: outch, 1: kw, 2: dw, 3: sw, 5: int(bias), 6: outch * (inch // group) * kw * kh, 9: activation}
    params.update(extra)
    if dims == 2:
        params.update({11: kh, 12: dh, 13: sh})
    if depthwise:
        params[7] = group
    if same is not None:
        params[4] = same
    else:
        params.update({4: pads[0], 15: pads[1]})
        if dims == 2:
            params.update({14: pads[2], 16: pads[3]})
    if pad_value:
        params[18] = pad_value
    modules = []

    def weights(g):
        g.weight(modules[0].weight.detach().numpy())
        if bias:
            g.weight(modules[0].bias.detach().numpy(), flag=False)

    def inputs():
        if dims == 1:
            modules[:] = [torch.nn.Conv1d(inch, outch, kw, stride=sw, dilation=dw, groups=group, bias=bias)]
            return [torch.randn(inch, size)]
        modules[:] = [torch.nn.Conv2d(inch, outch, (kh, kw), stride=(sh, sw), dilation=(dh, dw), groups=group,
                                      bias=bias)]
        return [torch.randn(inch, *size)]

    def expected(x):
        if same is not None:
            lower = same == -234
            pad = same_pads(x.shape[-1], kw, dw, sw, lower)
            if dims == 2:
                pad += same_pads(x.shape[-2], kh, dh, sh, lower)
        else:
            pad = pads[:2] if dims == 1 else pads
        return act(modules[0](F.pad(x[None], pad, value=pad_value))[0])

    one_layer_case(name, layer, params, inputs, expected, LINEAR_TOLERANCE, weights)


def conv_torch_same_case(name, dims, kernel, dilation):
    """Pad -233 at stride 1 against torch's own padding='same'."""
    modules = []
    params = {0: 5, 1: kernel, 2: dilation, 4: -233, 5: 1, 6: 5 * 4 * kernel ** dims}

    def weights(g):
        g.weight(modules[0].weight.detach().numpy())
        g.weight(modules[0].bias.detach().numpy(), flag=False)

    def inputs():
        cls = torch.nn.Conv1d if dims == 1 else torch.nn.Conv2d
        modules[:] = [cls(4, 5, kernel, dilation=dilation, padding="same")]
        return [torch.randn(4, 17) if dims == 1 else torch.randn(4, 9, 11)]

    one_layer_case(name, "Convolution1D" if dims == 1 else "Convolution", params, inputs,
                   lambda x: modules[0](x[None])[0], LINEAR_TOLERANCE, weights)


for k in range(1, 8):
    conv_case("conv2d_k%d" % k, 2, 3, 4, (11, 12), (k, k), pads=(k // 2, k // 2, k // 2, k // 2))
    conv_case("conv1d_k%d" % k, 1, 3, 4, 19, k, pads=(k // 2, k // 2, 0, 0))
for s in (1, 2, 3):
    conv_case("conv2d_stride%d" % s, 2, 3, 4, (11, 13), (3, 3), stride=(s, s), pads=(1, 1, 1, 1))
    conv_case("conv1d_stride%d" % s, 1, 3, 4, 23, 3, stride=s, pads=(1, 1, 0, 0))
for d in (1, 2, 3, 4):
    conv_case("conv2d_dilation%d" % d, 2, 3, 4, (13, 14), (3, 3), dilation=(d, d), pads=(d, d, d, d))
    conv_case("conv1d_dilation%d" % d, 1, 3, 4, 25, 3, dilation=d, pads=(d, d, 0, 0))
conv_case("conv2d_rect_kernel_stride", 2, 3, 4, (12, 15), (3, 5), stride=(2, 1), dilation=(1, 2),
          pads=(3, 1, 2, 0))
conv_case("conv2d_asymmetric_pads", 2, 3, 4, (10, 10), (3, 3), pads=(2, 0, 1, 3))
conv_case("conv2d_pad_value", 2, 3, 4, (8, 9), (3, 3), pads=(1, 2, 2, 1), pad_value=0.5)
conv_case("conv1d_asymmetric_pads", 1, 3, 4, 20, 4, pads=(3, 0, 0, 0))
conv_case("conv2d_no_bias", 2, 3, 4, (9, 9), (3, 3), bias=False)
conv_case("conv1d_no_bias", 1, 3, 4, 15, 3, bias=False)
conv_case("conv2d_groups2", 2, 4, 6, (9, 10), (3, 3), group=2, pads=(1, 1, 1, 1))
conv_case("conv2d_depthwise", 2, 5, 5, (9, 10), (3, 3), group=5, pads=(1, 1, 1, 1))
conv_case("conv2d_depthwise_multiplier", 2, 3, 6, (9, 10), (5, 3), stride=(2, 1), group=3, pads=(1, 1, 2, 2))
conv_case("conv1d_groups2", 1, 4, 6, 18, 3, group=2, pads=(1, 1, 0, 0))
conv_case("conv1d_depthwise", 1, 6, 6, 18, 5, dilation=2, group=6, pads=(4, 4, 0, 0))
for mode in (-233, -234):
    for s in (1, 2, 3):
        conv_case("conv2d_same%d_stride%d" % (-mode, s), 2, 3, 4, (10, 11), (4, 3), stride=(s, s), same=mode)
        conv_case("conv1d_same%d_stride%d" % (-mode, s), 1, 3, 4, 21, 4, stride=s, same=mode)
conv_case("conv2d_same233_dilated", 2, 3, 4, (10, 11), (3, 3), dilation=(2, 3), same=-233)
for k, d in ((3, 1), (4, 1), (3, 2), (2, 3)):
    conv_torch_same_case("conv2d_torch_same_k%d_d%d" % (k, d), 2, k, d)
    conv_torch_same_case("conv1d_torch_same_k%d_d%d" % (k, d), 1, k, d)
for activation in range(1, 7):
    conv_case("conv2d_activation%d" % activation, 2, 3, 4, (7, 8), (3, 3), pads=(1, 1, 1, 1), activation=activation)
    conv_case("conv1d_activation%d" % activation, 1, 3, 4, 13, 3, pads=(1, 1, 0, 0), activation=activation)


def dynamic_weight_case(name, dims):
    if dims == 2:
        shape, w_shape, layer = (3, 8, 9), (4, 3, 3, 2), "Convolution"
        params = {0: 4, 1: 2, 11: 3, 4: 1, 15: 0, 14: 1, 16: 1, 19: 1}
        conv = lambda x, w, b: F.conv2d(F.pad(x[None], (1, 0, 1, 1)), w, b)[0]
    else:
        shape, w_shape, layer = (3, 15), (4, 3, 3), "Convolution1D"
        params = {0: 4, 1: 3, 4: 1, 19: 1}
        conv = lambda x, w, b: F.conv1d(F.pad(x[None], (1, 1)), w, b)[0]
    one_layer_case(name, layer, params, lambda: [torch.randn(*shape), torch.randn(*w_shape), torch.randn(4)], conv,
                   LINEAR_TOLERANCE)


dynamic_weight_case("conv2d_dynamic_weight", 2)
dynamic_weight_case("conv1d_dynamic_weight", 1)

# ----------------------------------------------------------- deconvolution


def deconv_weights(module, group):
    """torch keeps [inch, outch / group, kh, kw]; ncnn [outch][inch / group]."""
    w = module.weight.detach()
    inch = w.shape[0]
    parts = [w[g * inch // group:(g + 1) * inch // group].transpose(0, 1) for g in range(group)]
    return torch.cat(parts, 0).contiguous().numpy()


def deconv_case(name, dims, inch, outch, size, kernel, stride=1, dilation=1, padding=0, output_padding=0, group=1,
                bias=True, activation=0, output_size=None):
    layer = ("DeconvolutionDepthWise" if group > 1 else "Deconvolution") + ("1D" if dims == 1 else "")
    kh, kw = pair(kernel)
    sh, sw = pair(stride)
    dh, dw = pair(dilation)
    ph, pw = pair(padding)
    oph, opw = pair(output_padding)
    extra, act = ACTIVATIONS_FUSED[activation]
    params = {0: outch, 1: kw, 2: dw, 3: sw, 4: pw, 5: int(bias), 9: activation}
    params[6] = outch * (inch // group) * kw * (kh if dims == 2 else 1)
    params.update(extra)
    if dims == 2:
        params.update({11: kh, 12: dh, 13: sh, 14: ph})
    if group > 1:
        params[7] = group
    if output_size is not None:
        params[20] = output_size[-1]
        if dims == 2:
            params[21] = output_size[0]
    else:
        params[18] = opw
        if dims == 2:
            params[19] = oph
    modules = []

    def weights(g):
        g.weight(deconv_weights(modules[0], group))
        if bias:
            g.weight(modules[0].bias.detach().numpy(), flag=False)

    def inputs():
        cls = torch.nn.ConvTranspose1d if dims == 1 else torch.nn.ConvTranspose2d
        modules[:] = [cls(inch, outch, kernel, stride=stride, padding=padding, output_padding=output_padding,
                          groups=group, bias=bias, dilation=dilation)]
        return [torch.randn(inch, size) if dims == 1 else torch.randn(inch, *size)]

    def expected(x):
        module = modules[0]
        y = module(x[None], output_size=list(output_size)) if output_size is not None else module(x[None])
        return act(y[0])

    one_layer_case(name, layer, params, inputs, expected, LINEAR_TOLERANCE, weights)


for s in (1, 2, 3):
    deconv_case("deconv2d_stride%d" % s, 2, 3, 4, (5, 6), 3, stride=s, padding=1)
    deconv_case("deconv1d_stride%d" % s, 1, 3, 4, 9, 4, stride=s, padding=1)
deconv_case("deconv2d_output_padding", 2, 3, 4, (5, 6), 3, stride=2, padding=1, output_padding=1)
deconv_case("deconv1d_output_padding", 1, 3, 4, 9, 3, stride=3, padding=1, output_padding=2)
deconv_case("deconv2d_rect", 2, 3, 4, (5, 6), (2, 4), stride=(2, 3), padding=(0, 1), dilation=(2, 1))
deconv_case("deconv1d_dilated", 1, 3, 4, 9, 3, stride=2, dilation=2, padding=2)
deconv_case("deconv2d_groups2", 2, 4, 6, (5, 5), 3, stride=2, padding=1, group=2)
deconv_case("deconv2d_depthwise", 2, 4, 4, (5, 5), 4, stride=2, padding=1, group=4)
deconv_case("deconv1d_groups2", 1, 4, 6, 9, 4, stride=2, padding=1, group=2)
deconv_case("deconv1d_depthwise", 1, 5, 5, 9, 3, stride=2, group=5)
deconv_case("deconv2d_output_size", 2, 3, 4, (5, 6), 3, stride=2, padding=1, output_size=(10, 12))
deconv_case("deconv1d_output_size", 1, 3, 4, 9, 4, stride=3, padding=1, output_size=(27,))
deconv_case("deconv2d_no_bias", 2, 3, 4, (4, 5), 3, stride=2, bias=False)
for activation in range(1, 7):
    deconv_case("deconv1d_activation%d" % activation, 1, 3, 4, 7, 4, stride=2, padding=1, activation=activation)
deconv_case("deconv2d_activation2", 2, 3, 4, (4, 5), 3, stride=2, padding=1, activation=2)

# ---------------------------------------------------------------- pooling


def pool_case(name, dims, shape, params, fn):
    one_layer_case(name, "Pooling1D" if dims == 1 else "Pooling", params, lambda: [torch.randn(*shape)],
                   lambda x: fn(x[None])[0], LINEAR_TOLERANCE)


def same_max_pool(x, kernel, stride, lower):
    pads = same_pads(x.shape[-1], kernel, 1, stride, lower) + same_pads(x.shape[-2], kernel, 1, stride, lower)
    return F.max_pool2d(F.pad(x, pads, value=-float("inf")), kernel, stride)


POOLS_2D = [
    ("max_k2s2", {0: 0, 1: 2, 2: 2, 5: 1}, lambda x: F.max_pool2d(x, 2, 2)),
    ("max_k3s2_pad1_full", {0: 0, 1: 3, 2: 2, 3: 1}, lambda x: F.max_pool2d(x, 3, 2, 1, ceil_mode=True)),
    ("max_k3s1_valid", {0: 0, 1: 3, 2: 1, 5: 1}, lambda x: F.max_pool2d(x, 3, 1)),
    ("max_rect", {0: 0, 1: 3, 11: 2, 2: 2, 12: 1, 5: 1}, lambda x: F.max_pool2d(x, (2, 3), (1, 2))),
    ("avg_k2s2_valid", {0: 1, 1: 2, 2: 2, 5: 1}, lambda x: F.avg_pool2d(x, 2, 2)),
    ("avg_k3s2_pad1_include", {0: 1, 1: 3, 2: 2, 3: 1, 5: 1, 6: 1},
     lambda x: F.avg_pool2d(x, 3, 2, 1, count_include_pad=True)),
    ("avg_k3s2_pad1_exclude", {0: 1, 1: 3, 2: 2, 3: 1, 5: 1, 6: 0},
     lambda x: F.avg_pool2d(x, 3, 2, 1, count_include_pad=False)),
    ("avg_k3s2_full_include", {0: 1, 1: 3, 2: 2, 3: 1, 6: 1},
     lambda x: F.avg_pool2d(x, 3, 2, 1, ceil_mode=True, count_include_pad=True)),
    ("global_max", {0: 0, 4: 1}, lambda x: x.amax((-1, -2))),
    ("global_avg", {0: 1, 4: 1}, lambda x: x.mean((-1, -2))),
    ("adaptive_avg", {0: 1, 7: 1, 8: 4, 18: 3}, lambda x: F.adaptive_avg_pool2d(x, (3, 4))),
    ("adaptive_max", {0: 0, 7: 1, 8: 5, 18: 2}, lambda x: F.adaptive_max_pool2d(x, (2, 5))),
    ("max_same_upper", {0: 0, 1: 3, 2: 2, 5: 2}, lambda x: same_max_pool(x, 3, 2, False)),
    ("max_same_lower", {0: 0, 1: 2, 2: 3, 5: 3}, lambda x: same_max_pool(x, 2, 3, True)),
]
# Full padding pads the end until the last window fits; these shapes keep
# that window's start inside the data, where torch's ceil mode agrees.
for name, params, fn in POOLS_2D:
    pool_case("pooling_" + name, 2, (3, 8, 10), params, fn)

POOLS_1D = [
    ("max_k3s2", {0: 0, 1: 3, 2: 2, 5: 1}, lambda x: F.max_pool1d(x, 3, 2)),
    ("max_k2s2_full", {0: 0, 1: 2, 2: 2}, lambda x: F.max_pool1d(x, 2, 2, ceil_mode=True)),
    ("avg_k4s2_pad1_include", {0: 1, 1: 4, 2: 2, 3: 1, 5: 1, 6: 1},
     lambda x: F.avg_pool1d(x, 4, 2, 1, count_include_pad=True)),
    ("avg_k3s1_pad1_exclude", {0: 1, 1: 3, 2: 1, 3: 1, 5: 1},
     lambda x: F.avg_pool1d(x, 3, 1, 1, count_include_pad=False)),
    ("global_avg", {0: 1, 4: 1}, lambda x: x.mean(-1)),
    ("global_max", {0: 0, 4: 1}, lambda x: x.amax(-1)),
    ("adaptive_avg", {0: 1, 7: 1, 8: 6}, lambda x: F.adaptive_avg_pool1d(x, 6)),
]
for name, params, fn in POOLS_1D:
    pool_case("pooling1d_" + name, 1, (4, 17), params, fn)

one_layer_case("statisticspooling_mean_std", "StatisticsPooling", {0: 1}, lambda: [torch.randn(6, 20) * 2 + 1],
               lambda x: torch.cat([x.mean(1), x.std(1, unbiased=False)]), LINEAR_TOLERANCE)
one_layer_case("statisticspooling_3d_mean", "StatisticsPooling", {}, lambda: [torch.randn(4, 5, 6)],
               lambda x: x.mean((1, 2)), LINEAR_TOLERANCE)

INTERPS = [
    ("nearest_scale2", (3, 5, 7), {0: 1, 1: 2.0, 2: 2.0}, lambda x: F.interpolate(x, scale_factor=2, mode="nearest")),
    ("nearest_size", (3, 6, 8), {0: 1, 3: 4, 4: 12}, lambda x: F.interpolate(x, size=(4, 12), mode="nearest")),
    ("bilinear_size", (3, 5, 7), {0: 2, 3: 9, 4: 11},
     lambda x: F.interpolate(x, size=(9, 11), mode="bilinear", align_corners=False)),
    ("bilinear_align_corners", (3, 5, 7), {0: 2, 3: 9, 4: 11, 6: 1},
     lambda x: F.interpolate(x, size=(9, 11), mode="bilinear", align_corners=True)),
    ("bilinear_down_scale", (3, 8, 10), {0: 2, 1: 0.5, 2: 0.5},
     lambda x: F.interpolate(x, scale_factor=0.5, mode="bilinear", align_corners=False)),
    ("linear_rows", (4, 9), {0: 2, 4: 20}, lambda x: F.interpolate(x, size=20, mode="linear", align_corners=False)),
    ("linear_rows_align_corners", (4, 9), {0: 2, 4: 20, 6: 1},
     lambda x: F.interpolate(x, size=20, mode="linear", align_corners=True)),
    ("nearest_rows", (4, 9), {0: 1, 2: 3.0}, lambda x: F.interpolate(x, scale_factor=3, mode="nearest")),
]
for name, shape, params, fn in INTERPS:
    one_layer_case("interp_" + name, "Interp", params, lambda s=shape: [torch.randn(*s)], lambda x, f=fn: f(x[None])[0],
                   LINEAR_TOLERANCE)
one_layer_case("interp_dynamic_size", "Interp", {0: 2, 5: 1}, lambda: [torch.randn(3, 4, 5), torch.randn(1, 7, 9)],
               lambda x, r: F.interpolate(x[None], size=(7, 9), mode="bilinear", align_corners=False)[0],
               LINEAR_TOLERANCE)

# -------------------------------------------------------------- recurrent


def recurrent_weights(module, kind, directions):
    """(input weights, bias rows, hidden weights, projection) per direction,
    in ncnn's gate order."""
    suffixes = [""] if directions == 1 else ["", "_reverse"]
    planes = {"xc": [], "bias": [], "hc": [], "hr": []}
    for s in suffixes:
        w_ih = getattr(module, "weight_ih_l0" + s).detach()
        w_hh = getattr(module, "weight_hh_l0" + s).detach()
        b_ih = getattr(module, "bias_ih_l0" + s).detach()
        b_hh = getattr(module, "bias_hh_l0" + s).detach()
        if kind == "LSTM":
            hs = w_ih.shape[0] // 4
            order = torch.cat([torch.arange(0, 2 * hs), torch.arange(3 * hs, 4 * hs), torch.arange(2 * hs, 3 * hs)])
            w_ih, w_hh, bias = w_ih[order], w_hh[order], (b_ih + b_hh)[order].view(4, hs)
            if hasattr(module, "weight_hr_l0" + s):
                planes["hr"].append(getattr(module, "weight_hr_l0" + s).detach())
        elif kind == "GRU":
            n = w_ih.shape[0] // 3
            bias = torch.stack([b_ih[:n] + b_hh[:n], b_ih[n:2 * n] + b_hh[n:2 * n], b_ih[2 * n:], b_hh[2 * n:]])
        else:
            bias = (b_ih + b_hh).view(1, -1)
        planes["xc"].append(w_ih)
        planes["bias"].append(bias)
        planes["hc"].append(w_hh)
    return planes


def recurrent_case(name, kind, input_size, hidden, steps, direction=0, initial_state=False, proj=0,
                   nonlinearity="tanh", zero_state=False):
    directions = 2 if direction == 2 else 1
    cls = {"RNN": torch.nn.RNN, "GRU": torch.nn.GRU, "LSTM": torch.nn.LSTM}[kind]
    kwargs = {"bidirectional": direction == 2}
    if kind == "RNN":
        kwargs["nonlinearity"] = nonlinearity
    if proj:
        kwargs["proj_size"] = proj
    states = 2 if kind == "LSTM" else 1
    num_output = proj or hidden
    gates = {"RNN": 1, "GRU": 3, "LSTM": 4}[kind]

    def build():
        module = cls(input_size, hidden, **kwargs)
        x = torch.randn(steps, input_size)
        h0 = torch.zeros(directions, num_output) if zero_state else torch.randn(directions, num_output)
        c0 = torch.zeros(directions, hidden) if zero_state else torch.randn(directions, hidden)
        state = (h0, c0) if kind == "LSTM" else h0
        feed = x.flip(0) if direction == 1 else x
        if initial_state:
            y, hn = module(feed, state)
        else:
            y, hn = module(feed)
        if direction == 1:
            y = y.flip(0)
        params = {0: num_output, 1: input_size * hidden * gates * directions, 2: direction}
        if kind == "LSTM" and proj:
            params[3] = hidden
        if kind == "RNN" and nonlinearity == "relu":
            params[3] = 1
        g = Graph()
        g.input("in0", "x")
        bottoms = ["x"]
        inputs = [("x", x)]
        if initial_state:
            g.input("in1", "h0")
            bottoms.append("h0")
            inputs.append(("h0", h0))
            if kind == "LSTM":
                g.input("in2", "c0")
                bottoms.append("c0")
                inputs.append(("c0", c0))
        tops = ["y", "hn", "cn"][:1 + states]
        g.layer(kind, "rnn", bottoms, tops, params)
        planes = recurrent_weights(module, kind, directions)
        for key in ("xc", "bias", "hc", "hr"):
            if planes[key]:
                g.weight(torch.stack(planes[key]).numpy())
        outputs = [("y", y)]
        if kind == "LSTM":
            outputs += [("hn", hn[0]), ("cn", hn[1])]
        else:
            outputs.append(("hn", hn))
        return g, inputs, outputs

    add_case(name, build, LINEAR_TOLERANCE)


for kind in ("RNN", "GRU", "LSTM"):
    lower = kind.lower()
    for steps in (1, 20):
        for direction in (0, 1, 2):
            for initial in (False, True):
                recurrent_case("%s_t%d_dir%d%s" % (lower, steps, direction, "_state" if initial else ""), kind, 7, 6,
                               steps, direction, initial)
recurrent_case("rnn_relu_t20", "RNN", 7, 6, 20, 0, True, nonlinearity="relu")
recurrent_case("rnn_relu_t20_bidirectional", "RNN", 7, 6, 20, 2, False, nonlinearity="relu")
for steps in (1, 20):
    for direction in (0, 2):
        recurrent_case("lstm_proj_t%d_dir%d" % (steps, direction), "LSTM", 7, 8, steps, direction, True, proj=5)
# Streams: one extraction per step with the state fed back must give these.
recurrent_case("gru_stream", "GRU", 12, 16, 50, 0, True, zero_state=True)
recurrent_case("lstm_stream", "LSTM", 12, 16, 50, 0, True, zero_state=True)


def causal_conv_cases():
    """A causal Conv1D stack over a whole sequence, and the same stack as one
    step with its left context carried in and out through Concat and Crop."""
    channels, steps = 8, 50
    layers = [(3, 1), (3, 2), (2, 4)]  # kernel, dilation
    convs = []

    def make_convs():
        # Both graphs carry the same weights.
        generator_state = torch.get_rng_state()
        torch.manual_seed(20250101)
        convs[:] = [torch.nn.Conv1d(channels, channels, k, dilation=d) for k, d in layers]
        torch.set_rng_state(generator_state)

    def write_weights(g):
        for conv in convs:
            g.weight(conv.weight.detach().numpy())
            g.weight(conv.bias.detach().numpy(), flag=False)

    def conv_params(conv, k, d, pad):
        return {0: channels, 1: k, 2: d, 4: pad, 15: 0, 5: 1, 6: conv.weight.numel(), 9: 1}

    def whole():
        make_convs()
        x = torch.randn(channels, steps)
        g = Graph()
        g.input("in0", "x")
        y = x[None]
        blob = "x"
        for i, ((k, d), conv) in enumerate(zip(layers, convs)):
            g.layer("Convolution1D", "conv%d" % i, [blob], ["c%d" % i], conv_params(conv, k, d, (k - 1) * d))
            blob = "c%d" % i
            y = F.relu(conv(F.pad(y, ((k - 1) * d, 0))))
        write_weights(g)
        return g, [("x", x)], [(blob, y[0])]

    def stream():
        make_convs()
        x = torch.randn(channels, 1)
        g = Graph()
        g.input("in0", "x")
        inputs = [("x", x)]
        outputs = []
        blob = "x"
        for i, ((k, d), conv) in enumerate(zip(layers, convs)):
            context = (k - 1) * d
            g.input("ctx_in%d" % i, "ctx%d" % i)
            inputs.append(("ctx%d" % i, torch.zeros(channels, context)))
            g.layer("Concat", "cat%d" % i, ["ctx%d" % i, blob], ["joined%d" % i], {0: 1})
            g.layer("Split", "split%d" % i, ["joined%d" % i], ["joined%d_a" % i, "joined%d_b" % i])
            g.layer("Convolution1D", "conv%d" % i, ["joined%d_a" % i], ["c%d" % i], conv_params(conv, k, d, 0))
            g.layer("Crop", "keep%d" % i, ["joined%d_b" % i], ["ctx%d_out" % i], {9: [1], 10: [INT_MAX], 11: [1]})
            joined = torch.cat([torch.zeros(channels, context), x if i == 0 else y], 1)
            y = F.relu(conv(joined[None]))[0]
            outputs.append(("ctx%d_out" % i, joined[:, 1:]))
            blob = "c%d" % i
        write_weights(g)
        return g, inputs, [(blob, y)] + outputs

    add_case("causal_conv_whole", whole, LINEAR_TOLERANCE)
    add_case("causal_conv_stream", stream, LINEAR_TOLERANCE)


causal_conv_cases()

# -------------------------------------------------------------- composites


class SpeechEncoder:
    """Conv2d, BatchNorm, ReLU, Conv1d, statistics pooling and a linear
    embedding over frames of 80 filter bank features."""

    BINS = 80

    def __init__(self, outputs=32):
        self.conv2d = torch.nn.Conv2d(1, 8, 3, stride=2, padding=1)
        bn = torch.nn.BatchNorm2d(8).eval()
        bn.running_mean.uniform_(-0.5, 0.5)
        bn.running_var.uniform_(0.5, 1.5)
        bn.weight.data.uniform_(0.5, 1.5)
        bn.bias.data.uniform_(-0.2, 0.2)
        self.bn = bn
        self.conv1d = torch.nn.Conv1d(8 * 40, 64, 3, dilation=2, padding=2)
        self.linear = torch.nn.Linear(128, outputs)

    def __call__(self, x):
        """x: [frames, 80] -> [outputs]."""
        y = F.relu(self.bn(self.conv2d(x[None, None])))[0]  # [8, time, 40]: channels, time, frequency
        y = y.permute(0, 2, 1).reshape(8 * 40, -1)  # channels x time for the 1-D convolution
        y = F.relu(self.conv1d(y[None]))[0]
        stats = torch.cat([y.mean(1), y.std(1, unbiased=False)])
        return self.linear(stats)

    def graph(self, frames=None):
        """The same network as an ncnn graph; without `frames` the time axis
        is inferred by the reshapes (-1)."""
        bins = self.BINS
        g = Graph()
        if frames is None:
            g.layer("Input", "features", [], ["fbank"])
            g.layer("Reshape", "as_image", ["fbank"], ["image"], {0: bins, 1: -1, 2: 1})
            sequence_shape = {0: -1, 1: 8 * 40}
        else:
            g.layer("Input", "features", [], ["fbank"], {0: bins, 1: frames})
            g.layer("Reshape", "as_image", ["fbank"], ["image"], {0: bins, 1: frames, 2: 1})
            sequence_shape = {0: (frames + 1) // 2, 1: 8 * 40}
        conv2d, bn, conv1d, linear = self.conv2d, self.bn, self.conv1d, self.linear
        g.layer("Convolution", "conv2d", ["image"], ["conv2d_out"],
                {0: 8, 1: 3, 3: 2, 4: 1, 5: 1, 6: conv2d.weight.numel()})
        g.layer("BatchNorm", "bn", ["conv2d_out"], ["bn_out"], {0: 8, 1: bn.eps})
        g.layer("ReLU", "relu2d", ["bn_out"], ["relu2d_out"])
        g.layer("Permute", "time_last", ["relu2d_out"], ["permuted"], {0: 1})
        g.layer("Reshape", "as_sequence", ["permuted"], ["sequence"], sequence_shape)
        g.layer("Convolution1D", "conv1d", ["sequence"], ["conv1d_out"],
                {0: 64, 1: 3, 2: 2, 4: 2, 5: 1, 6: conv1d.weight.numel(), 9: 1})
        g.layer("StatisticsPooling", "stats", ["conv1d_out"], ["stats_out"], {0: 1})
        g.layer("InnerProduct", "embedding", ["stats_out"], ["embedding_out"],
                {0: linear.out_features, 1: 1, 2: linear.weight.numel()})
        g.weight(conv2d.weight.detach().numpy())
        g.weight(conv2d.bias.detach().numpy(), flag=False)
        for t in (bn.weight, bn.running_mean, bn.running_var, bn.bias):
            g.weight(t.detach().numpy(), flag=False)
        g.weight(conv1d.weight.detach().numpy())
        g.weight(conv1d.bias.detach().numpy(), flag=False)
        g.weight(linear.weight.detach().numpy())
        g.weight(linear.bias.detach().numpy(), flag=False)
        return g


def speech_encoder_block():
    """The speech encoder over 98 frames, its time axis fixed in the graph."""
    frames = 98
    encoder = SpeechEncoder()
    x = torch.randn(frames, SpeechEncoder.BINS)
    return encoder.graph(frames), [("fbank", x)], [("embedding_out", encoder(x))]


def synthesis_decoder_block():
    """Embed, a dilated Conv1D, LayerNorm, one attention head (MatMul with
    Softmax), ConvTranspose1d upsampling, LeakyReLU and Tanh."""
    tokens, vocab, dim = 12, 20, 16
    embed = torch.nn.Embedding(vocab, dim)
    conv = torch.nn.Conv1d(dim, dim, 3, dilation=2, padding=2)
    norm = torch.nn.LayerNorm(dim, eps=1e-5)
    norm.weight.data.uniform_(0.5, 1.5)
    norm.bias.data.uniform_(-0.5, 0.5)
    q_proj, k_proj, v_proj = (torch.nn.Linear(dim, dim) for _ in range(3))
    up = torch.nn.ConvTranspose1d(dim, 8, 4, stride=2, padding=1)
    out_conv = torch.nn.Conv1d(8, 1, 3, padding=1)
    ids = torch.randint(0, vocab, (tokens,), dtype=torch.int32)

    h = embed(ids.long())  # [tokens, dim]
    h = conv(h.t()[None])[0].t()  # back to [tokens, dim]
    h = norm(h)
    q, k, v = q_proj(h), k_proj(h), v_proj(h)
    attention = torch.softmax((q @ k.t()) * 0.25, -1)
    h = attention @ v  # [tokens, dim]
    h = F.leaky_relu(up(h.t()[None]), 0.2)
    audio = torch.tanh(out_conv(h))[0]  # [1, 2 tokens]

    g = Graph()
    g.layer("Input", "tokens", [], ["ids"])
    g.layer("Embed", "embed", ["ids"], ["embedded"], {0: dim, 1: vocab, 2: 0, 3: vocab * dim})
    g.layer("Permute", "to_channels", ["embedded"], ["channels"], {0: 1})
    g.layer("Convolution1D", "conv", ["channels"], ["conv_out"], {0: dim, 1: 3, 2: 2, 4: 2, 5: 1, 6: dim * dim * 3})
    g.layer("Permute", "to_time", ["conv_out"], ["time"], {0: 1})
    g.layer("LayerNorm", "norm", ["time"], ["normed"], {0: dim, 1: 1e-5, 2: 1})
    g.layer("Split", "split", ["normed"], ["n_q", "n_k", "n_v"])
    for name in ("q", "k", "v"):
        g.layer("InnerProduct", name + "_proj", ["n_" + name], [name], {0: dim, 1: 1, 2: dim * dim})
    g.layer("MatMul", "scores", ["q", "k"], ["scores_out"], {0: 1})
    g.layer("BinaryOp", "scale", ["scores_out"], ["scaled"], {0: 2, 1: 1, 2: 0.25})
    g.layer("Softmax", "softmax", ["scaled"], ["attention"], {0: -1, 1: 1})
    g.layer("MatMul", "attend", ["attention", "v"], ["context"])
    g.layer("Permute", "context_channels", ["context"], ["context_t"], {0: 1})
    g.layer("Deconvolution1D", "upsample", ["context_t"], ["up_out"],
            {0: 8, 1: 4, 3: 2, 4: 1, 5: 1, 6: up.weight.numel(), 9: 2, 10: [0.2]})
    g.layer("Convolution1D", "out_conv", ["up_out"], ["out_conv_out"], {0: 1, 1: 3, 4: 1, 5: 1, 6: 24})
    g.layer("TanH", "tanh", ["out_conv_out"], ["audio"])
    g.weight(embed.weight.detach().numpy())
    g.weight(conv.weight.detach().numpy())
    g.weight(conv.bias.detach().numpy(), flag=False)
    g.weight(norm.weight.detach().numpy(), flag=False)
    g.weight(norm.bias.detach().numpy(), flag=False)
    for proj in (q_proj, k_proj, v_proj):
        g.weight(proj.weight.detach().numpy())
        g.weight(proj.bias.detach().numpy(), flag=False)
    g.weight(deconv_weights(up, 1))
    g.weight(up.bias.detach().numpy(), flag=False)
    g.weight(out_conv.weight.detach().numpy())
    g.weight(out_conv.bias.detach().numpy(), flag=False)
    return g, [("ids", ids)], [("audio", audio)]


add_case("composite_speech_encoder_block", speech_encoder_block, LINEAR_TOLERANCE)
add_case("composite_synthesis_decoder_block", synthesis_decoder_block, LINEAR_TOLERANCE)
