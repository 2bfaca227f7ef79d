#!/usr/bin/python3
"""Writes a random-weight graph of DPDFNet's size with the denoiser's interface,
for timing runtimes (its output means nothing).

    /usr/bin/python3 make_dpdfnet_sized_graph.py OUT.onnx

Shape of the work per hop: a convolutional encoder over the 161 bins with two
frames of look-back kept in the state, a GRU cell (MatMul + Sigmoid + Tanh) whose
hidden vector lives in the state, full-resolution convolutions and a sigmoid
mask on the spectrum. About 2.3 M parameters and 3.6 M multiply-adds.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(5)
BINS, STATE, HIDDEN = 161, 38256, 424
inits, nodes = [], []
params = 0
macs = 0


def w(name, *shape, scale=None):
    global params
    scale = scale or 1.0 / np.sqrt(np.prod(shape[1:]) if len(shape) > 1 else shape[0])
    inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name))
    params += int(np.prod(shape))
    return name


def ints(name, *v):
    inits.append(numpy_helper.from_array(np.array(v, dtype=np.int64), name))
    return name


def n(op, inputs, out, **attrs):
    nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
    return out


def conv(name, x, cin, cout, kh, kw, width_out, stride=1, pad_w=1):
    global macs
    macs += cout * cin * kh * kw * width_out
    return n("Conv", [x, w(name + "_w", cout, cin, kh, kw), w(name + "_b", cout, scale=0.1)], name,
             pads=[0, pad_w, 0, pad_w], strides=[1, stride])


def dense(name, x, fin, fout):
    global macs
    macs += fin * fout
    return n("Gemm", [x, w(name + "_w", fout, fin), w(name + "_b", fout, scale=0.1)], name, transB=1)


def matmul(name, x, fin, fout):
    global macs
    macs += fin * fout
    return n("MatMul", [x, w(name, fin, fout)], name + "_out")


def state_slice(name, start, end, shape):
    s = n("Slice", ["state_in", ints(name + "_s", start), ints(name + "_e", end), ints(name + "_a", 0)], name + "_flat")
    return n("Reshape", [s, ints(name + "_shape", *shape)], name)


frame = n("Transpose", ["spec"], "frame", perm=[0, 3, 1, 2])  # [1, 2, 1, 161]
past = state_slice("past", 0, 2 * 2 * BINS, [1, 2, 2, BINS])
window = n("Concat", [past, frame], "window", axis=2)  # [1, 2, 3, 161]
new_past = n("Reshape", [n("Slice", [window, ints("keep_s", 1), ints("keep_e", 3), ints("keep_a", 2)], "keep"),
                         ints("flat_shape", -1)], "new_past_flat")

e1 = n("Relu", [conv("enc1", window, 2, 32, 3, 3, BINS)], "enc1_act")  # [1, 32, 1, 161]
e2 = n("Relu", [conv("enc2", e1, 32, 32, 1, 3, 81, stride=2)], "enc2_act")  # [1, 32, 1, 81]
r2 = n("Relu", [conv("res2", e2, 32, 32, 1, 3, 81)], "res2_act")
e3 = n("Relu", [conv("enc3", r2, 32, 64, 1, 3, 41, stride=2)], "enc3_act")  # [1, 64, 1, 41]
flat = n("Flatten", [e3], "flat")  # [1, 2624]
x = n("Tanh", [dense("embed", flat, 64 * 41, HIDDEN)], "embed_act")

h = state_slice("hidden", 4 * BINS, 4 * BINS + HIDDEN, [1, HIDDEN])
z = n("Sigmoid", [n("Add", [matmul("wz", x, HIDDEN, HIDDEN), matmul("uz", h, HIDDEN, HIDDEN)], "z_pre")], "z")
r = n("Sigmoid", [n("Add", [matmul("wr", x, HIDDEN, HIDDEN), matmul("ur", h, HIDDEN, HIDDEN)], "r_pre")], "r")
cand = n("Tanh", [n("Add", [matmul("wn", x, HIDDEN, HIDDEN), matmul("un", n("Mul", [r, h], "rh"), HIDDEN, HIDDEN)],
                    "n_pre")], "cand")
# h' = cand + z * (h - cand)
h_new = n("Add", [cand, n("Mul", [z, n("Sub", [h, cand], "h_minus_cand")], "z_delta")], "h_new")

band = n("Reshape", [dense("expand", h_new, HIDDEN, 32 * 7), ints("band_shape", 1, 32, 1, 7)], "band")
band_wide = n("Gather", [band, ints("band_index", *[min(i * 7 // BINS, 6) for i in range(BINS)])], "band_wide", axis=3)
d1 = n("Relu", [n("Add", [conv("dec1", e1, 32, 32, 1, 3, BINS), band_wide], "dec1_sum")], "dec1_act")
mask = n("Sigmoid", [conv("mask", d1, 32, 1, 1, 1, BINS, pad_w=0)], "mask_act")  # [1, 1, 1, 161]
mask4 = n("Transpose", [mask], "mask4", perm=[0, 1, 3, 2])  # [1, 1, 161, 1]
nodes.append(helper.make_node("Mul", ["spec", mask4], ["spec_e"], name="spec_e"))

rest = n("Slice", ["state_in", ints("rest_s", 4 * BINS + HIDDEN), ints("rest_e", STATE), ints("rest_a", 0)], "rest")
nodes.append(helper.make_node("Concat", [new_past, n("Reshape", [h_new, "flat_shape"], "h_flat"), rest], ["state_out"],
                              name="state_out", axis=0))

graph = helper.make_graph(
    nodes, "main_graph",
    [helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 1, BINS, 2]),
     helper.make_tensor_value_info("state_in", TensorProto.FLOAT, [STATE])],
    [helper.make_tensor_value_info("spec_e", TensorProto.FLOAT, [1, 1, BINS, 2]),
     helper.make_tensor_value_info("state_out", TensorProto.FLOAT, [STATE])],
    inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
onnx.checker.check_model(model)
with open(sys.argv[1], "wb") as f:
    f.write(model.SerializeToString())
print(f"{params / 1e6:.2f} M parameters, {macs / 1e6:.2f} M multiply-adds per hop", file=sys.stderr)
