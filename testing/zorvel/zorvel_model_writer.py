"""Writes model files of the Zorvel engine's binary format.

Built from the format's tables alone (not from the engine): every integer is
32-bit little-endian; a file is the magic "zorvel", a 32-byte name, a 16-byte
version, the format version, a reserve block, the tensor type, the output
layer positions and the layer records. A layer record is its index, type,
input positions, activation codes, a reserve block, the layer data length and
the layer data: 32-bit parameters, then arrays, each a byte length followed by
the stored values.

Weights come from torch modules (dense_layer, conv1d_layer, gru_layer) or as
plain lists; `Layer` and `model_bytes` also write broken files for tests.
Run as a program with a JSON description to write files without torch:

    zorvel_model_writer.py models.json

where the description is {"models": [{"path": ..., model fields ...}, ...]}; see
`model_from_description` for the fields.
"""

import json
import struct
import sys

LAYER_CONV1D = 1
LAYER_CONV2D = 2
LAYER_LINEAR = 3
LAYER_MAX_POOL2D = 4
LAYER_ADAPTIVE_MAX_POOL2D = 5
LAYER_GRU = 6

SIGMOID = 1
TANH = 2
RELU = 3
LEAKY_RELU = 4

# Tensor type: (struct code of one stored value, whether the values given are
# the stored integers). Types 1 and 2 are decoded as stored / 255 and
# stored / 65535, types 3 and 4 as the stored value, type 5 is float.
TENSOR_TYPES = {
    1: ("b", True),
    2: ("h", True),
    3: ("b", True),
    4: ("h", True),
    5: ("f", False),
}


def int32(value):
    return struct.pack("<i", value)


def encode_values(values, tensor_type):
    """The stored bytes of `values`: stored integers for types 1 to 4, floats for 5."""
    # A type outside the table (for files that the engine must refuse) is
    # written as floats.
    code, integral = TENSOR_TYPES.get(tensor_type, ("f", False))
    if integral:
        return b"".join(struct.pack("<" + code, int(v)) for v in values)
    return struct.pack("<%d%s" % (len(values), code), *[float(v) for v in values])


def flat(values):
    """A flat list of floats from a list, a numpy array or a torch tensor."""
    if hasattr(values, "detach"):
        values = values.detach().cpu().numpy()
    if hasattr(values, "reshape") and hasattr(values, "tolist"):
        return [float(v) for v in values.reshape(-1).tolist()]
    return [float(v) for v in values]


class Layer:
    """One layer record.

    params: the 32-bit parameters of the layer data, in file order.
    arrays: lists of values, each written as a byte length and the values.
    data_length: the declared layer data length; by default the bytes
      written, plus `data_length_delta`.
    array_byte_lengths: the byte lengths declared for the arrays, by default
      the bytes of their values (to write lengths that lie).
    """

    def __init__(self, layer_type, inputs, activations=(), params=(), arrays=(), index=None,
                 reserve=b"", reserve_length=None, data_length=None, data_length_delta=0,
                 array_byte_lengths=None, input_count=None, activation_count=None):
        self.layer_type = layer_type
        self.inputs = list(inputs)
        self.activations = list(activations)
        self.params = list(params)
        self.arrays = [flat(a) for a in arrays]
        self.index = index
        self.reserve = reserve
        self.reserve_length = reserve_length
        self.data_length = data_length
        self.data_length_delta = data_length_delta
        self.array_byte_lengths = array_byte_lengths
        self.input_count = input_count
        self.activation_count = activation_count

    def data_bytes(self, tensor_type):
        out = b"".join(int32(p) for p in self.params)
        for i, values in enumerate(self.arrays):
            payload = encode_values(values, tensor_type)
            length = len(payload)
            if self.array_byte_lengths is not None and i < len(self.array_byte_lengths):
                length = self.array_byte_lengths[i]
            out += int32(length) + payload
        return out

    def record_bytes(self, position, tensor_type):
        data = self.data_bytes(tensor_type)
        data_length = self.data_length if self.data_length is not None else len(data)
        data_length += self.data_length_delta
        index = self.index if self.index is not None else position
        input_count = self.input_count if self.input_count is not None else len(self.inputs)
        activation_count = (self.activation_count if self.activation_count is not None
                            else len(self.activations))
        reserve_length = (self.reserve_length if self.reserve_length is not None
                          else len(self.reserve))
        return (int32(index) + int32(self.layer_type) +
                int32(input_count) + b"".join(int32(i) for i in self.inputs) +
                int32(activation_count) + b"".join(int32(a) for a in self.activations) +
                int32(reserve_length) + self.reserve +
                int32(data_length) + data)


def fixed_text(text, size):
    raw = text.encode() if isinstance(text, str) else bytes(text)
    return raw[:size].ljust(size, b"\0")


def model_bytes(layers, outputs, tensor_type=5, magic=b"zorvel", name="model",
                version="1.0", format_version=1, reserve=b"", reserve_length=None,
                output_count=None, layer_count=None):
    """The whole file. Counts and lengths default to what is written."""
    magic = magic.encode() if isinstance(magic, str) else magic
    reserve_length = reserve_length if reserve_length is not None else len(reserve)
    output_count = output_count if output_count is not None else len(outputs)
    layer_count = layer_count if layer_count is not None else len(layers)
    out = (magic + fixed_text(name, 32) + fixed_text(version, 16) + int32(format_version) +
           int32(reserve_length) + reserve + int32(tensor_type) +
           int32(output_count) + b"".join(int32(o) for o in outputs) + int32(layer_count))
    for position, layer in enumerate(layers):
        out += layer.record_bytes(position, tensor_type)
    return out


def dense_arrays(weight, bias):
    """Linear weight (out, in) to the file's input-major W[i * O + o]."""
    return [flat(weight.T if hasattr(weight, "T") else weight), flat(bias)]


def dense_layer(linear, inputs, activations=()):
    """A torch.nn.Linear as a linear layer."""
    weight = linear.weight.detach()
    out_size, in_size = weight.shape
    return Layer(LAYER_LINEAR, inputs, activations, params=[in_size, out_size],
                 arrays=dense_arrays(weight, linear.bias.detach()))


def conv1d_layer(conv, inputs, activations=(), fourth=1, fifth=0):
    """A torch.nn.Conv1d (stride 1) as a causal conv1d layer: W[(k * Cin + c) * Cout + o]."""
    weight = conv.weight.detach()  # (Cout, Cin, K)
    out_channels, in_channels, kernel = weight.shape
    return Layer(LAYER_CONV1D, inputs, activations,
                 params=[in_channels, out_channels, kernel, fourth, fifth],
                 arrays=[flat(weight.permute(2, 1, 0)), flat(conv.bias.detach())])


# torch.nn.GRU keeps its gate blocks as (r, z, n); the file keeps (z, r, n).
TORCH_GATE_OF_FILE_GATE = (1, 0, 2)


def gru_arrays(weight_ih, weight_hh, bias_ih, bias_hh):
    """torch GRU tensors (gate blocks r, z, n) to W, U and the two bias sets."""
    hidden = weight_hh.shape[1]

    def reorder_rows(t):
        return t.reshape(3, hidden, -1)[list(TORCH_GATE_OF_FILE_GATE)].reshape(3 * hidden, -1)

    w = reorder_rows(weight_ih).T  # (I, 3H): W[i * 3H + g * H + o]
    u = reorder_rows(weight_hh).T
    b = reorder_rows(bias_ih.reshape(-1, 1)).reshape(-1)
    c = reorder_rows(bias_hh.reshape(-1, 1)).reshape(-1)
    return flat(w), flat(u), flat(b) + flat(c)


def gru_layer(gru, inputs, activations=(TANH,)):
    """A one-layer torch.nn.GRU as a GRU layer with reset_after (torch's form)."""
    w, u, bias = gru_arrays(gru.weight_ih_l0.detach(), gru.weight_hh_l0.detach(),
                            gru.bias_ih_l0.detach(), gru.bias_hh_l0.detach())
    return Layer(LAYER_GRU, inputs, activations,
                 params=[gru.input_size, gru.hidden_size, 1], arrays=[w, u, bias])


def model_from_description(description):
    """A file from a JSON object: fields of model_bytes, with "magic" and "reserve" as text
    (reserve may be given as "reserve_size", that many zero bytes), "layers" as objects with
    the fields of Layer ("type" for layer_type, "reserve_size" for zero reserve bytes), and
    "truncate" to keep only that many bytes."""
    layers = []
    for item in description.get("layers", []):
        fields = dict(item)
        layer_type = fields.pop("type")
        inputs = fields.pop("inputs", [-1])
        if "reserve_size" in fields:
            fields["reserve"] = b"\0" * fields.pop("reserve_size")
        layers.append(Layer(layer_type, inputs, **fields))
    keys = ("tensor_type", "magic", "name", "version", "format_version", "reserve_length",
            "output_count", "layer_count")
    kwargs = {k: description[k] for k in keys if k in description}
    if "reserve_size" in description:
        kwargs["reserve"] = b"\0" * description["reserve_size"]
    data = model_bytes(layers, description.get("outputs", []), **kwargs)
    if "truncate" in description:
        data = data[:description["truncate"]]
    return data


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: zorvel_model_writer.py models.json\n")
        return 2
    with open(argv[1]) as f:
        description = json.load(f)
    for model in description["models"]:
        with open(model["path"], "wb") as out:
            out.write(model_from_description(model))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
