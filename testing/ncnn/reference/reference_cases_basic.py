"""Reference cases of the element-wise, shape, normalisation and linear
layers. Shapes are torch's without the batch (outer first): [w], [h, w],
[c, h, w], [c, d, h, w]."""

import itertools

import numpy as np
import torch
import torch.nn.functional as F

from ncnn_graph_writer import Graph
from reference_case_table import ELEMENT_TOLERANCE, LINEAR_TOLERANCE, add_case

INT_MAX = 2147483647
# c = 3, h = 5, w = 7: 35 elements per channel, so the channels are padded.
PADDED = (3, 5, 7)


def single_layer(layer_type, params, inputs, tops=1, weights=None):
    """A graph of Input layers feeding one layer; `weights` fills the stream."""
    g = Graph()
    bottoms = []
    for i in range(len(inputs)):
        g.input("input%d" % i, "in%d" % i)
        bottoms.append("in%d" % i)
    g.layer(layer_type, "op", bottoms, ["out%d" % j for j in range(tops)], params)
    if weights:
        weights(g)
    return g


def one_layer_case(name, layer_type, params, inputs, outputs, tolerance=ELEMENT_TOLERANCE, weights=None):
    def build():
        xs = inputs()
        ys = outputs(*xs)
        if not isinstance(ys, (list, tuple)):
            ys = [ys]
        g = single_layer(layer_type, params, xs, len(ys), weights)
        return g, [("in%d" % i, x) for i, x in enumerate(xs)], [("out%d" % j, y) for j, y in enumerate(ys)]

    add_case(name, build, tolerance)


def randn(*shape):
    return lambda: [torch.randn(*shape)]


def uniform(low, high, *shape):
    return lambda: [torch.rand(*shape) * (high - low) + low]


# ---------------------------------------------------------------- activations

def hard_sigmoid(x, alpha, beta):
    return torch.clamp(x * alpha + beta, 0, 1)


ACTIVATIONS = [
    # name, ncnn type, params, torch function, input
    ("absval", "AbsVal", {}, torch.abs, None),
    ("bnll", "BNLL", {}, F.softplus, None),
    ("celu", "CELU", {0: 0.7}, lambda x: F.celu(x, 0.7), None),
    ("celu_defaults", "CELU", {}, F.celu, None),
    ("clip", "Clip", {0: -0.5, 1: 0.8}, lambda x: x.clamp(-0.5, 0.8), None),
    ("clip_defaults", "Clip", {}, lambda x: x, None),
    ("elu", "ELU", {0: 0.3}, lambda x: F.elu(x, 0.3), None),
    ("elu_defaults", "ELU", {}, lambda x: F.elu(x, 0.1), None),
    ("erf", "Erf", {}, torch.erf, None),
    ("exp_defaults", "Exp", {}, torch.exp, None),
    ("exp_base", "Exp", {0: 2.0, 1: 0.5, 2: 0.25}, lambda x: torch.pow(2.0, 0.25 + x * 0.5), None),
    ("gelu_defaults", "GELU", {}, F.gelu, None),
    ("gelu_fast", "GELU", {0: 1}, lambda x: F.gelu(x, approximate="tanh"), None),
    ("hardsigmoid", "HardSigmoid", {0: 1.0 / 6, 1: 0.5}, F.hardsigmoid, None),
    ("hardsigmoid_defaults", "HardSigmoid", {}, lambda x: hard_sigmoid(x, 0.2, 0.5), None),
    ("hardswish", "HardSwish", {0: 1.0 / 6, 1: 0.5}, F.hardswish, None),
    ("hardswish_defaults", "HardSwish", {}, lambda x: x * hard_sigmoid(x, 0.2, 0.5), None),
    ("log_defaults", "Log", {}, torch.log, (0.1, 4.0)),
    ("log_base", "Log", {0: 10.0, 1: 2.0, 2: 0.5}, lambda x: torch.log10(0.5 + 2.0 * x), (0.1, 4.0)),
    ("mish", "Mish", {}, F.mish, None),
    ("power", "Power", {0: 2.5, 1: 0.5, 2: 1.5}, lambda x: torch.pow(1.5 + 0.5 * x, 2.5), (0.0, 3.0)),
    ("power_defaults", "Power", {}, lambda x: x, None),
    ("relu_defaults", "ReLU", {}, F.relu, None),
    ("relu_leaky", "ReLU", {0: 0.1}, lambda x: F.leaky_relu(x, 0.1), None),
    ("selu_defaults", "SELU", {}, F.selu, None),
    ("shrink_hard", "Shrink", {1: 0.4}, lambda x: F.hardshrink(x, 0.4), None),
    ("shrink_soft", "Shrink", {0: 0.4, 1: 0.4}, lambda x: F.softshrink(x, 0.4), None),
    ("shrink_defaults", "Shrink", {}, lambda x: F.hardshrink(x, 0.5), None),
    ("sigmoid", "Sigmoid", {}, torch.sigmoid, None),
    ("softplus", "Softplus", {}, F.softplus, None),
    ("swish", "Swish", {}, F.silu, None),
    ("tanh", "TanH", {}, torch.tanh, None),
    ("threshold", "Threshold", {0: 0.2}, lambda x: (x > 0.2).float(), None),
    ("threshold_defaults", "Threshold", {}, lambda x: (x > 0).float(), None),
    ("dropout_defaults", "Dropout", {}, lambda x: x, None),
    ("dropout_scale", "Dropout", {0: 0.5}, lambda x: x * 0.5, None),
]

for name, layer_type, params, fn, domain in ACTIVATIONS:
    source = uniform(domain[0], domain[1], *PADDED) if domain else (lambda: [torch.randn(*PADDED) * 3])
    one_layer_case(name, layer_type, params, source, fn)

for shape in [(13,), (4, 9), (2, 3, 5, 7)]:
    suffix = "_%dd" % len(shape)
    one_layer_case("relu_leaky" + suffix, "ReLU", {0: 0.2}, randn(*shape), lambda x: F.leaky_relu(x, 0.2))
    one_layer_case("sigmoid" + suffix, "Sigmoid", {}, randn(*shape), torch.sigmoid)
    one_layer_case("gelu" + suffix, "GELU", {}, randn(*shape), F.gelu)

UNARY = [
    (0, torch.abs, None), (1, torch.neg, None), (2, torch.floor, None), (3, torch.ceil, None),
    (4, torch.square, None), (5, torch.sqrt, (0.01, 4)), (6, torch.rsqrt, (0.1, 4)), (7, torch.exp, None),
    (8, torch.log, (0.01, 4)), (9, torch.sin, None), (10, torch.cos, None), (11, torch.tan, (-1.2, 1.2)),
    (12, torch.asin, (-0.95, 0.95)), (13, torch.acos, (-0.95, 0.95)), (14, torch.atan, None),
    (15, torch.reciprocal, (0.5, 2)), (16, torch.tanh, None), (17, torch.log10, (0.01, 4)),
    (18, torch.round, None), (19, torch.trunc, None),
]
for op, fn, domain in UNARY:
    source = uniform(domain[0], domain[1], *PADDED) if domain else (lambda: [torch.randn(*PADDED) * 2.5])
    one_layer_case("unaryop_%d" % op, "UnaryOp", {0: op}, source, fn)
one_layer_case("unaryop_defaults", "UnaryOp", {}, randn(*PADDED), torch.abs)

# ------------------------------------------------------------------ BinaryOp

BINARY = {
    0: torch.add, 1: torch.sub, 2: torch.mul, 3: torch.div, 4: torch.maximum, 5: torch.minimum, 6: torch.pow,
    7: lambda a, b: b - a, 8: lambda a, b: b / a, 9: lambda a, b: torch.pow(b, a), 10: torch.atan2,
    11: lambda a, b: torch.atan2(b, a),
}


def operands(op, shape_a, shape_b):
    """Inputs that keep every operation finite: positive bases, divisors
    away from zero."""

    def make():
        a = torch.rand(*shape_a) * 1.5 + 0.5
        b = torch.rand(*shape_b) * 1.5 + 0.5
        if op not in (3, 6, 8, 9):
            a = a * torch.sign(torch.randn(*shape_a))
            b = b * torch.sign(torch.randn(*shape_b))
        return [a, b]

    return make


for op, fn in BINARY.items():
    one_layer_case("binaryop_%d" % op, "BinaryOp", {0: op}, operands(op, PADDED, PADDED), fn)
    one_layer_case("binaryop_%d_scalar" % op, "BinaryOp", {0: op, 1: 1, 2: 0.75},
                   lambda op=op: operands(op, PADDED, (1,))()[:1], lambda a, op=op: BINARY[op](a, torch.tensor(0.75)))

one_layer_case("binaryop_defaults", "BinaryOp", {}, operands(0, PADDED, PADDED), torch.add)

# (name, A shape, B shape, how torch sees B against A)
BROADCASTS = [
    ("one_element", PADDED, (1,), lambda a, b: b),
    ("per_channel", (4, 3, 5), (4,), lambda a, b: b.view(4, 1, 1)),
    ("per_row", (6, 5), (6,), lambda a, b: b.view(6, 1)),
    ("equal_1d", (9,), (9,), lambda a, b: b),
    ("equal_2d", (4, 9), (4, 9), lambda a, b: b),
    ("equal_4d", (2, 3, 4, 5), (2, 3, 4, 5), lambda a, b: b),
    ("explicit_c", (4, 3, 2), (1, 3, 2), lambda a, b: b),
    ("explicit_h", (4, 3, 2), (4, 1, 2), lambda a, b: b),
    ("explicit_w", (4, 3, 2), (4, 3, 1), lambda a, b: b),
    ("explicit_hw", (4, 3, 2), (4, 1, 1), lambda a, b: b),
    ("explicit_4d", (5, 4, 3, 2), (5, 1, 3, 1), lambda a, b: b),
    ("mutual", (4, 1, 2), (1, 3, 2), lambda a, b: b),
    ("inner_2d_of_3d", (4, 3, 2), (4, 3), lambda a, b: b.view(4, 3, 1)),
    ("inner_1d_of_4d", (5, 4, 3, 2), (5,), lambda a, b: b.view(5, 1, 1, 1)),
    ("inner_2d_of_4d", (5, 4, 3, 2), (5, 4), lambda a, b: b.view(5, 4, 1, 1)),
    ("inner_3d_of_4d", (5, 4, 3, 2), (5, 4, 3), lambda a, b: b.view(5, 4, 3, 1)),
]
for name, shape_a, shape_b, view in BROADCASTS:
    for op in (0, 1, 2, 8):
        one_layer_case("binaryop_%d_%s" % (op, name), "BinaryOp", {0: op}, operands(op, shape_a, shape_b),
                       lambda a, b, op=op, view=view: BINARY[op](a, view(a, b)))
        # The same with the operands swapped: B is the larger one.
        one_layer_case("binaryop_%d_%s_swapped" % (op, name), "BinaryOp", {0: op}, operands(op, shape_b, shape_a),
                       lambda a, b, op=op, view=view: BINARY[op](view(b, a), b))

# ------------------------------------------------------------ other element-wise


def eltwise_inputs():
    return [torch.randn(2, 3, 5) for _ in range(3)]


one_layer_case("eltwise_defaults", "Eltwise", {}, eltwise_inputs, lambda a, b, c: a * b * c)
one_layer_case("eltwise_sum", "Eltwise", {0: 1}, eltwise_inputs, lambda a, b, c: a + b + c)
one_layer_case("eltwise_sum_coeffs", "Eltwise", {0: 1, 1: [0.5, -1.0, 2.0]}, eltwise_inputs,
               lambda a, b, c: a * 0.5 - b + c * 2)
one_layer_case("eltwise_max", "Eltwise", {0: 2}, eltwise_inputs, lambda a, b, c: torch.maximum(torch.maximum(a, b), c))


def per_group_case(name, layer_type, params, shape, groups, weight_arrays, fn, tolerance=ELEMENT_TOLERANCE):
    """A channel-wise layer with raw (type 1) weights."""
    tensors = []

    def weights(g):
        for w in tensors:
            g.weight(w.numpy(), flag=False)

    def inputs():
        tensors[:] = [make(groups) for make in weight_arrays]
        return [torch.randn(*shape)]

    one_layer_case(name, layer_type, params, inputs, lambda x: fn(x, *tensors), tolerance, weights)


def group_view(t, dims):
    """A per-group vector seen against a tensor of `dims` dimensions: per
    element (1-D), per row (2-D), per channel (3-D and 4-D)."""
    return t.view(*([-1] + [1] * (dims - 1))) if dims > 1 else t


for shape in [(6,), (6, 5), (4, 3, 5), (3, 2, 3, 4)]:
    n = shape[0]
    dims = len(shape)
    suffix = "_%dd" % dims
    per_group_case("bias" + suffix, "Bias", {0: n}, shape, n, [torch.randn],
                   lambda x, b, d=dims: x + group_view(b, d))
    per_group_case("scale" + suffix, "Scale", {0: n, 1: 1}, shape, n, [torch.randn, torch.randn],
                   lambda x, s, b, d=dims: x * group_view(s, d) + group_view(b, d))
    per_group_case("prelu" + suffix, "PReLU", {0: n}, shape, n, [torch.randn],
                   lambda x, s, d=dims: torch.where(x < 0, x * group_view(s, d), x))
    per_group_case("batchnorm" + suffix, "BatchNorm", {0: n, 1: 1e-3}, shape, n,
                   [torch.randn, torch.randn, lambda k: torch.rand(k) + 0.5, torch.randn],
                   lambda x, w, m, v, b: F.batch_norm(x[None], m, v, w, b, False, 0.0, 1e-3)[0], LINEAR_TOLERANCE)

per_group_case("scale_no_bias", "Scale", {0: 4}, (4, 3, 5), 4, [torch.randn], lambda x, s: x * s.view(4, 1, 1))
per_group_case("prelu_one_slope", "PReLU", {0: 1}, PADDED, 1, [torch.randn],
               lambda x, s: torch.where(x < 0, x * s, x))
one_layer_case("scale_second_bottom", "Scale", {0: -233}, lambda: [torch.randn(4, 3, 5), torch.randn(4)],
               lambda x, s: x * s.view(4, 1, 1))

for shape, axis in [((4, 6, 8), 0), ((4, 6, 8), 1), ((4, 6, 8), -1), ((6, 4), 0), ((10,), 0), ((2, 4, 3, 2), 1)]:
    one_layer_case("glu_%dd_axis%d" % (len(shape), axis), "GLU", {0: axis}, randn(*shape),
                   lambda x, a=axis: F.glu(x, a))

# -------------------------------------------------- reductions and normalisation

for shape, axis in [((3, 4, 5), 0), ((3, 4, 5), 1), ((3, 4, 5), 2), ((3, 4, 5), -1), ((4, 6), 0), ((4, 6), 1),
                    ((9,), 0), ((2, 3, 4, 5), 1), ((2, 3, 4, 5), -1)]:
    one_layer_case("softmax_%dd_axis%d" % (len(shape), axis), "Softmax", {0: axis, 1: 1},
                   lambda s=shape: [torch.randn(*s) * 3], lambda x, a=axis: torch.softmax(x, a), LINEAR_TOLERANCE)
one_layer_case("softmax_defaults", "Softmax", {}, randn(4, 6), lambda x: torch.softmax(x, 0), LINEAR_TOLERANCE)

REDUCTIONS = {
    0: lambda x, d, k: x.sum(d, keepdim=k),
    1: lambda x, d, k: x.abs().sum(d, keepdim=k),
    2: lambda x, d, k: (x * x).sum(d, keepdim=k),
    3: lambda x, d, k: x.mean(d, keepdim=k),
    4: lambda x, d, k: x.amax(d, keepdim=k),
    5: lambda x, d, k: x.amin(d, keepdim=k),
    6: lambda x, d, k: x.prod(d[0], keepdim=k) if len(d) == 1 else x.flatten().prod().reshape([1] * x.dim()) if k else x.prod().reshape(1),
    7: lambda x, d, k: x.abs().sum(d, keepdim=k),
    8: lambda x, d, k: (x * x).sum(d, keepdim=k).sqrt(),
    9: lambda x, d, k: x.sum(d, keepdim=k).log(),
    10: lambda x, d, k: torch.logsumexp(x, d, keepdim=k),
}


def reduction_case(name, op, shape, axes, keepdims, params_extra=None, coeff=1.0):
    if axes is None:
        params = {0: op, 1: 1, 4: keepdims}
    else:
        params = {0: op, 1: 0, 3: list(axes), 4: keepdims}
    if coeff != 1.0:
        params[2] = coeff
    params.update(params_extra or {})
    positive = op in (6, 9)

    def inputs():
        x = torch.rand(*shape) + 0.5 if positive else torch.randn(*shape)
        return [x]

    def expected(x):
        dims = tuple(range(x.dim())) if axes is None else tuple(a % x.dim() for a in axes)
        y = REDUCTIONS[op](x, dims, bool(keepdims))
        if y.dim() == 0:
            y = y.reshape(1)
        return y * coeff

    one_layer_case(name, "Reduction", params, inputs, expected, LINEAR_TOLERANCE)


for op in REDUCTIONS:
    reduction_case("reduction_%d_axis1" % op, op, (3, 4, 5), (1,), 0)
    reduction_case("reduction_%d_all" % op, op, (3, 4, 5), None, 0)
reduction_case("reduction_sum_axes02_keepdims", 0, (3, 4, 5), (0, 2), 1)
reduction_case("reduction_mean_negative_axis", 3, (3, 4, 5), (-1,), 0)
reduction_case("reduction_max_4d_axes13", 4, (2, 3, 4, 5), (1, 3), 0)
reduction_case("reduction_sumsq_2d_axis0_keepdims", 2, (4, 6), (0,), 1)
reduction_case("reduction_mean_all_keepdims", 3, (3, 4, 5), None, 1)
reduction_case("reduction_logsumexp_4d_axis2", 10, (2, 3, 4, 5), (2,), 1)
reduction_case("reduction_sum_coeff", 0, (3, 4, 5), (2,), 0, coeff=0.5)
reduction_case("reduction_mean_1d", 3, (11,), (0,), 0)
one_layer_case("reduction_defaults", "Reduction", {}, randn(3, 4, 5), lambda x: x.sum().reshape(1), LINEAR_TOLERANCE)

for shape, axis in [((3, 4, 5), 0), ((3, 4, 5), 1), ((3, 4, 5), -1), ((9,), 0), ((2, 3, 4, 5), 2)]:
    one_layer_case("cumulativesum_%dd_axis%d" % (len(shape), axis), "CumulativeSum", {0: axis}, randn(*shape),
                   lambda x, a=axis: torch.cumsum(x, a), LINEAR_TOLERANCE)
one_layer_case("cumulativesum_defaults", "CumulativeSum", {}, randn(4, 5), lambda x: torch.cumsum(x, 0),
               LINEAR_TOLERANCE)


def affine_case(name, layer_type, params, shape, count, affine, fn):
    tensors = []

    def weights(g):
        for w in tensors:
            g.weight(w.numpy(), flag=False)

    def inputs():
        tensors[:] = [torch.randn(count), torch.randn(count)] if affine else []
        return [torch.randn(*shape) * 2 + 1]

    one_layer_case(name, layer_type, params, inputs,
                   lambda x: fn(x, *(tensors if affine else [None, None])), LINEAR_TOLERANCE, weights)


for shape, normalized in [((16,), (16,)), ((5, 16), (16,)), ((3, 4, 16), (16,)), ((3, 4, 6), (4, 6)),
                          ((2, 3, 4, 5), (5,)), ((2, 3, 4, 5), (4, 5)), ((2, 3, 4, 5), (3, 4, 5))]:
    size = int(np.prod(normalized))
    for affine in (1, 0):
        affine_case("layernorm_%dd_%d%s" % (len(shape), size, "" if affine else "_plain"), "LayerNorm",
                    {0: size, 1: 1e-5, 2: affine}, shape, size, affine,
                    lambda x, w, b, n=normalized: F.layer_norm(x, n, w.view(n) if w is not None else None,
                                                               b.view(n) if b is not None else None, 1e-5))

for shape, groups in [((6, 4, 5), 3), ((6, 10), 2), ((4, 2, 3, 3), 2), ((6, 4, 5), 1), ((6, 4, 5), 6)]:
    for affine in (1, 0):
        affine_case("groupnorm_%dd_g%d%s" % (len(shape), groups, "" if affine else "_plain"), "GroupNorm",
                    {0: groups, 1: shape[0], 2: 1e-5, 3: affine}, shape, shape[0], affine,
                    lambda x, w, b, g=groups: F.group_norm(x[None], g, w, b, 1e-5)[0])

for shape in [(4, 5, 6), (4, 10), (3, 2, 3, 4)]:
    for affine in (1, 0):
        affine_case("instancenorm_%dd%s" % (len(shape), "" if affine else "_plain"), "InstanceNorm",
                    {0: shape[0], 1: 1e-5, 2: affine}, shape, shape[0], affine,
                    lambda x, w, b: F.instance_norm(x[None], weight=w, bias=b, eps=1e-5)[0])

# ------------------------------------------------------------------- linear

ACTIVATIONS_FUSED = {
    0: ({}, lambda y: y),
    1: ({}, F.relu),
    2: ({10: [0.1]}, lambda y: F.leaky_relu(y, 0.1)),
    3: ({10: [-0.3, 0.4]}, lambda y: y.clamp(-0.3, 0.4)),
    4: ({}, torch.sigmoid),
    5: ({}, F.mish),
    6: ({10: [0.2, 0.5]}, lambda y: y * hard_sigmoid(y, 0.2, 0.5)),
}


def innerproduct_case(name, shape, num_output, bias=True, activation=0, half=False):
    num_input = int(np.prod(shape[1:])) if len(shape) == 2 and shape[0] > 1 else int(np.prod(shape))
    extra, act = ACTIVATIONS_FUSED[activation]
    params = {0: num_output, 1: int(bias), 2: num_input * num_output, 9: activation}
    params.update(extra)
    linear = []

    def weights(g):
        w = linear[0].weight.detach().numpy()
        if half:
            g.weight_half(w)
        else:
            g.weight(w)
        if bias:
            g.weight(linear[0].bias.detach().numpy(), flag=False)

    def inputs():
        linear[:] = [torch.nn.Linear(num_input, num_output, bias=bias)]
        if half:
            linear[0].weight.data = linear[0].weight.data.half().float()
        return [torch.randn(*shape)]

    def expected(x):
        y = linear[0](x) if len(shape) == 2 and shape[0] > 1 else linear[0](x.flatten())
        return act(y)

    one_layer_case(name, "InnerProduct", params, inputs, expected, LINEAR_TOLERANCE, weights)


innerproduct_case("innerproduct_1d", (32,), 16)
innerproduct_case("innerproduct_3d_flattened", PADDED, 10, bias=False)
innerproduct_case("innerproduct_rows", (6, 24), 12)
innerproduct_case("innerproduct_half_weights", (20,), 9, half=True)
for activation in range(1, 7):
    innerproduct_case("innerproduct_activation%d" % activation, (24,), 12, activation=activation)


def gemm_case(name, M, K, N, transA=0, transB=0, alpha=1.0, beta=1.0, c_shape=None, constant=(), params_extra=None,
              output=lambda y: y, c_type=None):
    params = {0: alpha, 1: beta / alpha, 2: transA, 3: transB}
    params.update(params_extra or {})
    if "A" in constant:
        params.update({4: 1, 7: M, 9: K})
    if "B" in constant:
        params.update({5: 1, 8: N, 9: K})
    if "C" in constant:
        params.update({6: 1, 7: M, 8: N, 10: c_type})
    state = {}

    def weights(g):
        for key in ("A", "B", "C"):
            if key in constant:
                g.weight(state[key].numpy())

    def inputs():
        a = torch.randn(K, M) if transA else torch.randn(M, K)
        b = torch.randn(N, K) if transB else torch.randn(K, N)
        c = torch.randn(*c_shape) if c_shape else None
        state.update(A=a, B=b, C=c)
        return [t for key, t in (("A", a), ("B", b), ("C", c)) if t is not None and key not in constant]

    def expected(*_):
        a = state["A"].t() if transA else state["A"]
        b = state["B"].t() if transB else state["B"]
        y = alpha * (a @ b)
        if state["C"] is not None:
            c = state["C"]
            if c.dim() == 1 and c.numel() == M and M != 1:
                c = c.view(M, 1)
            y = y + beta * c
        return output(y)

    one_layer_case(name, "Gemm", params, inputs, expected, LINEAR_TOLERANCE, weights)


gemm_case("gemm_defaults", 5, 7, 6, alpha=1.0, beta=1.0)
for ta, tb in itertools.product((0, 1), (0, 1)):
    gemm_case("gemm_trans%d%d" % (ta, tb), 5, 7, 6, transA=ta, transB=tb, alpha=1.5, beta=0.5, c_shape=(5, 6))
for c_name, c_shape in [("scalar", (1,)), ("per_row", (5,)), ("per_row_2d", (5, 1)), ("full", (5, 6)),
                        ("per_column", (1, 6))]:
    gemm_case("gemm_c_" + c_name, 5, 7, 6, alpha=0.5, beta=2.0, c_shape=c_shape)
for c_type, c_shape in [(0, (1,)), (1, (5,)), (2, (5, 1)), (3, (5, 6)), (4, (1, 6))]:
    gemm_case("gemm_constant_c%d" % c_type, 5, 7, 6, c_shape=c_shape, constant=("C",), c_type=c_type, beta=0.5)
gemm_case("gemm_constant_a", 5, 7, 6, transA=1, constant=("A",))
gemm_case("gemm_constant_b", 5, 7, 6, transB=1, constant=("B",), c_shape=(6,)[:0] or None)
gemm_case("gemm_constant_ab", 5, 7, 6, constant=("A", "B"))
gemm_case("gemm_output_transpose", 5, 7, 6, params_extra={14: 1}, output=lambda y: y.t())
gemm_case("gemm_output_n1m", 5, 7, 6, params_extra={11: 1}, output=lambda y: y.view(5, 1, 6))

MATMULS = [
    ("2d_2d", (5, 7), (7, 6), False),
    ("1d_2d", (7,), (7, 6), False),
    ("2d_1d", (5, 7), (7,), False),
    ("1d_1d", (7,), (7,), False),
    ("3d_3d", (4, 5, 7), (4, 7, 6), False),
    ("3d_2d", (4, 5, 7), (7, 6), False),
    ("2d_3d", (5, 7), (4, 7, 6), False),
    ("4d_4d_broadcast", (2, 1, 5, 7), (1, 3, 7, 6), False),
    ("4d_3d", (2, 3, 5, 7), (3, 7, 6), False),
    ("3d_1d", (4, 5, 7), (7,), False),
    ("2d_2d_transb", (5, 7), (6, 7), True),
    ("3d_3d_transb", (4, 5, 7), (4, 6, 7), True),
    ("batched_attention", (8, 16, 12), (8, 10, 12), True),
]
for name, shape_a, shape_b, trans in MATMULS:
    one_layer_case("matmul_" + name, "MatMul", {0: int(trans)},
                   lambda sa=shape_a, sb=shape_b: [torch.randn(*sa), torch.randn(*sb)],
                   lambda a, b, t=trans: torch.matmul(a, b.transpose(-1, -2) if t and b.dim() > 1 else b).reshape(-1)
                   if a.dim() == 1 and b.dim() == 1 else torch.matmul(a, b.transpose(-1, -2) if t else b),
                   LINEAR_TOLERANCE)


def embed_case(name, shape, bias):
    num_output, input_dim = 8, 10
    table = []

    def weights(g):
        g.weight(table[0].weight.detach().numpy())
        if bias:
            g.weight(table[1].numpy(), flag=False)

    def inputs():
        table[:] = [torch.nn.Embedding(input_dim, num_output), torch.randn(num_output)]
        return [torch.randint(0, input_dim, shape, dtype=torch.int32)]

    def expected(words):
        y = table[0](words.long().flatten())
        return y + table[1] if bias else y

    one_layer_case(name, "Embed", {0: num_output, 1: input_dim, 2: int(bias), 3: num_output * input_dim}, inputs,
                   expected, LINEAR_TOLERANCE, weights)


embed_case("embed", (7,), False)
embed_case("embed_bias_2d_words", (2, 3), True)

# -------------------------------------------------------------------- shapes

for shapes, axis in [(((2, 3, 5), (4, 3, 5)), 0), (((2, 3, 5), (2, 1, 5)), 1), (((2, 3, 5), (2, 3, 2)), 2),
                     (((2, 3, 5), (2, 3, 2)), -1), (((5,), (3,)), 0), (((2, 5), (3, 5)), 0), (((2, 5), (2, 3)), 1),
                     (((2, 3, 4, 5), (2, 1, 4, 5)), 1), (((2, 3, 4, 5), (2, 3, 4, 1)), -1)]:
    one_layer_case("concat_%dd_axis%d" % (len(shapes[0]), axis), "Concat", {0: axis},
                   lambda s=shapes: [torch.randn(*x) for x in s], lambda *xs, a=axis: torch.cat(xs, a))
one_layer_case("concat_defaults", "Concat", {}, lambda: [torch.randn(1, 3, 5), torch.randn(2, 3, 5), torch.randn(3, 3, 5)],
               lambda *xs: torch.cat(xs, 0))

SLICES = [
    ("3d_axis0", (6, 4, 5), {0: [1, 2, -233], 1: 0}, lambda x: torch.split(x, [1, 2, 3], 0)),
    ("3d_axis_last", (6, 4, 5), {0: [2, -233], 1: -1}, lambda x: torch.split(x, [2, 3], 2)),
    ("3d_indices", (6, 4, 5), {1: 1, 2: [1, 3]}, lambda x: torch.split(x, [1, 2, 1], 1)),
    ("2d_axis1", (3, 8), {0: [3, 5], 1: 1}, lambda x: torch.split(x, [3, 5], 1)),
    ("1d_even", (9,), {0: [-233, -233, -233]}, lambda x: torch.split(x, [3, 3, 3], 0)),
    ("4d_axis1", (2, 5, 3, 4), {0: [2, 3], 1: 1}, lambda x: torch.split(x, [2, 3], 1)),
]
for name, shape, params, fn in SLICES:
    one_layer_case("slice_" + name, "Slice", params, randn(*shape), lambda x, f=fn: [t.contiguous() for t in f(x)])

CROPS = [
    ("3d_offsets", (4, 6, 7), {0: 1, 1: 2, 2: 1, 3: 3, 4: 2, 5: 2}, lambda x: x[1:3, 2:4, 1:4]),
    ("3d_offsets2", (4, 6, 7), {0: 1, 6: 2, 1: 1, 7: 1}, lambda x: x[:, 1:5, 1:5]),
    ("2d_offsets", (6, 7), {0: 2, 1: 1, 3: 4, 4: 3}, lambda x: x[1:4, 2:6]),
    ("1d_offsets", (9,), {0: 3, 3: 4}, lambda x: x[3:7]),
    ("4d_offsets", (4, 5, 6, 7), {0: 1, 1: 2, 13: 1, 2: 1, 3: 3, 4: 2, 14: 3, 5: 2},
     lambda x: x[1:3, 1:4, 2:4, 1:4]),
    ("3d_starts_ends", (4, 6, 7), {9: [1, -3], 10: [INT_MAX, -1], 11: [0, 2]}, lambda x: x[1:, :, 4:6]),
    ("3d_starts_ends_no_axes", (4, 6, 7), {9: [1, 2, 0], 10: [3, 5, 100]}, lambda x: x[1:3, 2:5, :]),
    ("4d_starts_ends", (4, 5, 6, 7), {9: [-4], 10: [-1], 11: [1]}, lambda x: x[:, 1:4]),
    ("2d_starts_ends_negative_axis", (6, 7), {9: [2], 10: [6], 11: [-1]}, lambda x: x[:, 2:6]),
    ("defaults", PADDED, {}, lambda x: x),
]
for name, shape, params, fn in CROPS:
    one_layer_case("crop_" + name, "Crop", params, randn(*shape), lambda x, f=fn: f(x).contiguous())

RESHAPES = [
    ("2d_to_3d_infer", (4, 6), {0: 3, 1: -1, 2: 2}, lambda x: x.reshape(2, -1, 3)),
    ("3d_to_2d_keep_w", (2, 3, 4), {0: 0, 1: -1}, lambda x: x.reshape(-1, 4)),
    ("padded_3d_to_1d", PADDED, {0: -1}, lambda x: x.reshape(-1)),
    ("1d_to_4d", (60,), {0: 5, 1: 3, 11: 2, 2: 2}, lambda x: x.reshape(2, 2, 3, 5)),
    ("3d_keep_c", (3, 4, 5), {0: 10, 1: -1, 2: 0}, lambda x: x.reshape(3, -1, 10)),
    ("3d_permute", (3, 4, 5), {0: 10, 1: 2, 2: 3, 3: 1},
     lambda x: x.permute(1, 2, 0).reshape(2, 10, 3).permute(2, 0, 1)),
]
for name, shape, params, fn in RESHAPES:
    one_layer_case("reshape_" + name, "Reshape", params, randn(*shape), lambda x, f=fn: f(x).contiguous())
one_layer_case("flatten_padded", "Flatten", {}, randn(*PADDED), lambda x: x.reshape(-1))

PERMUTE_NAMES = {
    2: ["WH", "HW"],
    3: ["WHC", "HWC", "WCH", "CWH", "HCW", "CHW"],
    4: ["WHDC", "HWDC", "WDHC", "DWHC", "HDWC", "DHWC", "WHCD", "HWCD", "WCHD", "CWHD", "HCWD", "CHWD", "WDCH",
        "DWCH", "WCDH", "CWDH", "DCWH", "CDWH", "HDCW", "DHCW", "HCDW", "CHDW", "DCHW", "CDHW"],
}
AXIS_OF = {2: "HW", 3: "CHW", 4: "CDHW"}
for dims, names in PERMUTE_NAMES.items():
    shape = {2: (3, 4), 3: (2, 3, 5), 4: (2, 3, 4, 5)}[dims]
    for order, letters in enumerate(names):
        # torch order outer first: the top's c (last letter) first.
        perm = [AXIS_OF[dims].index(letter) for letter in reversed(letters)]
        one_layer_case("permute_%dd_order%d" % (dims, order), "Permute", {0: order}, randn(*shape),
                       lambda x, p=perm: x.permute(*p).contiguous())

EXPANDS = [
    ("1d_axis0", (5,), {3: [0]}, lambda x: x.reshape(1, 5)),
    ("1d_last", (5,), {3: [-1]}, lambda x: x.reshape(5, 1)),
    ("2d_axis1", (4, 5), {3: [1]}, lambda x: x.reshape(4, 1, 5)),
    ("3d_axis0", (3, 4, 5), {3: [0]}, lambda x: x.reshape(1, 3, 4, 5)),
    ("1d_two_axes", (5,), {3: [0, 2]}, lambda x: x.reshape(1, 5, 1)),
    ("2d_expand_c", (4, 5), {2: 1}, lambda x: x.reshape(1, 4, 5)),
    ("defaults", (4, 5), {}, lambda x: x),
]
for name, shape, params, fn in EXPANDS:
    one_layer_case("expanddims_" + name, "ExpandDims", params, randn(*shape), fn)

SQUEEZES = [
    ("axis0", (1, 4, 1), {3: [0]}, lambda x: x.reshape(4, 1)),
    ("two_axes", (1, 4, 1), {3: [-1, 0]}, lambda x: x.reshape(4)),
    ("flag_w", (3, 4, 1), {0: 1}, lambda x: x.reshape(3, 4)),
    ("flag_c", (1, 4, 5), {2: 1}, lambda x: x.reshape(4, 5)),
    ("all", (1, 1, 1), {3: [0, 1, 2]}, lambda x: x.reshape(1)),
    ("4d", (2, 1, 3, 1), {3: [1, 3]}, lambda x: x.reshape(2, 3)),
    ("not_one", (3, 4, 5), {3: [0]}, lambda x: x),
    ("defaults", (1, 4, 1), {}, lambda x: x),
]
for name, shape, params, fn in SQUEEZES:
    one_layer_case("squeeze_" + name, "Squeeze", params, randn(*shape), fn)


def pad_reference(x, pads, mode, value=0.0):
    """torch F.pad over the last dimensions; pads innermost first."""
    extra = {1: 2, 2: 2, 3: 2, 4: 1}[x.dim()] if mode != "constant" else 0
    y = x
    for _ in range(extra):
        y = y[None]
    if mode == "constant":
        y = F.pad(y, pads, mode, value)
    else:
        y = F.pad(y, pads, mode)
    for _ in range(extra):
        y = y[0]
    return y


PADDINGS = [
    ("2d_constant", (4, 5), {0: 1, 1: 2, 2: 3, 3: 0, 5: 0.5}, (3, 0, 1, 2), "constant", 0.5),
    ("2d_replicate", (4, 5), {0: 1, 1: 2, 2: 3, 3: 1, 4: 1}, (3, 1, 1, 2), "replicate", 0),
    ("2d_reflect", (4, 5), {0: 1, 1: 2, 2: 3, 3: 1, 4: 2}, (3, 1, 1, 2), "reflect", 0),
    ("1d_constant", (6,), {2: 2, 3: 3, 5: -1.0}, (2, 3), "constant", -1.0),
    ("3d_channels", (3, 4, 5), {0: 1, 2: 1, 7: 2, 8: 1, 5: 0.25}, (1, 0, 1, 0, 2, 1), "constant", 0.25),
    ("3d_replicate", (3, 4, 5), {0: 1, 1: 1, 2: 2, 3: 1, 7: 1, 8: 2, 4: 1}, (2, 1, 1, 1, 1, 2), "replicate", 0),
    ("3d_reflect", (3, 4, 5), {0: 1, 1: 2, 2: 2, 3: 1, 7: 1, 8: 2, 4: 2}, (2, 1, 1, 2, 1, 2), "reflect", 0),
    ("4d_depth", (2, 3, 4, 5), {0: 1, 2: 1, 7: 1, 8: 1, 5: 2.0}, None, "constant", 2.0),
    ("defaults", PADDED, {}, (0, 0), "constant", 0),
]
for name, shape, params, pads, mode, value in PADDINGS:
    if pads is None:
        fn = lambda x, v=value: F.pad(x, (1, 0, 1, 0, 1, 1), "constant", v)
    else:
        fn = lambda x, p=pads, m=mode, v=value: pad_reference(x, p, m, v)
    one_layer_case("padding_" + name, "Padding", params, randn(*shape), fn)


def per_channel_padding():
    values = []

    def weights(g):
        g.weight(values[0].numpy(), flag=False)

    def inputs():
        values[:] = [torch.randn(5)]
        return [torch.randn(3, 2, 4)]

    def expected(x):
        y = F.pad(x, (1, 1, 0, 0, 1, 1))
        for q in range(5):
            mask = torch.ones_like(y[q], dtype=torch.bool)
            if 1 <= q <= 3:
                mask[:, 1:5] = False
            y[q][mask] = values[0][q]
        return y

    one_layer_case("padding_per_channel", "Padding", {2: 1, 3: 1, 6: 5, 7: 1, 8: 1}, inputs, expected,
                   weights=weights)


per_channel_padding()

TILES = [
    ("3d_repeats", (2, 3, 4), {2: [2, 1, 3]}, lambda x: x.tile(2, 1, 3)),
    ("2d_repeats_inner", (3, 4), {2: [2]}, lambda x: x.tile(2)),
    ("3d_to_4d", (2, 3, 4), {2: [2, 1, 1, 2]}, lambda x: x.tile(2, 1, 1, 2)),
    ("axis_tiles", (2, 3, 4), {0: 1, 1: 3}, lambda x: x.tile(1, 3, 1)),
    ("defaults", (2, 3, 4), {}, lambda x: x),
]
for name, shape, params, fn in TILES:
    one_layer_case("tile_" + name, "Tile", params, randn(*shape), fn)

one_layer_case("cast_float32", "Cast", {0: 1, 1: 1}, randn(*PADDED), lambda x: x)
one_layer_case("cast_defaults", "Cast", {}, randn(*PADDED), lambda x: x)
one_layer_case("deepcopy", "DeepCopy", {}, randn(*PADDED), lambda x: x)
one_layer_case("split", "Split", {}, randn(*PADDED), lambda x: [x, x, x])
one_layer_case("noop", "Noop", {}, lambda: [torch.randn(4), torch.randn(2, 3)], lambda a, b: [a, b])


def documentation_example():
    """The format documentation's example: Input, InnerProduct, Softmax (with
    sizes that agree: 4 x 4 x 1 inputs, 10 outputs)."""
    linear = torch.nn.Linear(16, 10)
    g = Graph()
    g.layer("Input", "input", [], ["data"], {0: 4, 1: 4, 2: 1})
    g.layer("InnerProduct", "ip", ["data"], ["fc"], {0: 10, 1: 1, 2: 160})
    g.layer("Softmax", "softmax", ["fc"], ["prob"], {0: 0})
    g.weight(linear.weight.detach().numpy())
    g.weight(linear.bias.detach().numpy(), flag=False)
    x = torch.randn(1, 4, 4)
    return g, [("data", x)], [("prob", torch.softmax(linear(x.flatten()), 0))]


add_case("documentation_example", documentation_example, LINEAR_TOLERANCE)
