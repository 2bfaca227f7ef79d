#!/usr/bin/python3
"""Writes tiny single-purpose ONNX graphs and their inputs for the comparison of
our interpreter with onnxruntime.

    /usr/bin/python3 make_op_graphs.py OUT_DIR [EXTRA_MODEL.onnx ...]

OUT_DIR/cases.json lists every case: {"name", "model", "inputs": [{"name", "shape",
"file"}]}. Inputs are raw float32 files. Each extra model is added as a case with
random inputs shaped as it declares (positive where a name says "state").
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(20261214)
OUT = sys.argv[1]
cases = []


def rand(*shape, positive=False):
    a = rng.standard_normal(shape).astype(np.float32)
    return np.abs(a) + np.float32(0.1) if positive else a


def add_case(name, nodes, inputs, inits=None, outputs=("y",)):
    """inputs: name -> array fed at run time; inits: name -> array stored in the model."""
    inits = inits or {}
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info(k, TensorProto.FLOAT, list(v.shape)) for k, v in inputs.items()],
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, None) for o in outputs],
        [numpy_helper.from_array(np.asarray(v), k) for k, v in inits.items()])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    write_case(name, model.SerializeToString(), inputs)


def write_case(name, model_bytes, inputs):
    path = os.path.join(OUT, name + ".onnx")
    with open(path, "wb") as f:
        f.write(model_bytes)
    entries = []
    for k, v in inputs.items():
        file = os.path.join(OUT, f"{name}.{k}.f32")
        np.ascontiguousarray(v, dtype=np.float32).tofile(file)
        entries.append({"name": k, "shape": list(v.shape), "file": file})
    cases.append({"name": name, "model": path, "inputs": entries})


def ints(*v):
    return np.array(v, dtype=np.int64)


N = helper.make_node

# Broadcasting, both sides and scalars.
add_case("add_broadcast", [N("Add", ["a", "b"], ["y"])], {"a": rand(2, 3, 4), "b": rand(3, 1)})
add_case("sub_scalar_left", [N("Sub", ["s", "x"], ["y"])], {"x": rand(2, 5)}, {"s": np.float32(0.75)})
add_case("mul_both_sides", [N("Mul", ["a", "b"], ["y"])], {"a": rand(4, 1, 3), "b": rand(1, 5, 1)})
add_case("div_row", [N("Div", ["a", "b"], ["y"])], {"a": rand(2, 3, 4), "b": rand(4, positive=True)})
add_case("pow_tensor_exponent", [N("Pow", ["a", "b"], ["y"])], {"a": rand(2, 3, positive=True), "b": rand(3)})
add_case("pow_base_scalar", [N("Pow", ["ten", "x"], ["y"])], {"x": rand(3, 4)}, {"ten": np.float32(10.0)})
for op, positive in [("Relu", False), ("Sigmoid", False), ("Tanh", False), ("Sqrt", True), ("Log", True)]:
    add_case("unary_" + op.lower(), [N(op, ["x"], ["y"])], {"x": rand(3, 7, positive=positive) * 3})

# Shapes: negative axes, 0 and -1 in Reshape, default and explicit perms.
add_case("reshape_zero_minus_one", [N("Reshape", ["x", "s"], ["r"]), N("Relu", ["r"], ["y"])],
         {"x": rand(2, 3, 4)}, {"s": ints(0, -1)})
add_case("flatten_negative_axis", [N("Flatten", ["x"], ["f"], axis=-1), N("Tanh", ["f"], ["y"])], {"x": rand(2, 3, 4)})
add_case("squeeze_negative_axes", [N("Squeeze", ["x", "ax"], ["q"]), N("Sigmoid", ["q"], ["y"])],
         {"x": rand(1, 3, 1, 4)}, {"ax": ints(0, -2)})
add_case("unsqueeze_negative_axes", [N("Unsqueeze", ["x", "ax"], ["u"]), N("Add", ["u", "b"], ["y"])],
         {"x": rand(3, 4), "b": rand(2, 1, 1, 1)}, {"ax": ints(0, -1)})
add_case("transpose_perm", [N("Transpose", ["x"], ["y"], perm=[2, 0, 1])], {"x": rand(2, 3, 4)})
add_case("transpose_default", [N("Transpose", ["x"], ["y"])], {"x": rand(2, 3, 4)})

# Slice with steps, negative starts, clamped ends, a reversed axis.
add_case("slice_steps", [N("Slice", ["x", "st", "en", "ax", "sp"], ["y"])], {"x": rand(5, 6, 4)},
         {"st": ints(-1, 1), "en": ints(-100, 2**62), "ax": ints(0, -2), "sp": ints(-2, 2)})
add_case("slice_defaults", [N("Slice", ["x", "st", "en"], ["y"])], {"x": rand(4, 5)}, {"st": ints(1, -3), "en": ints(3, -1)})
# Slices that are one contiguous run: of an input (also returned as is) and of a constant.
add_case("slice_contiguous_runs", [
    N("Slice", ["x", "one", "three", "zero"], ["y"]),
    N("Slice", ["c", "two", "four", "zero"], ["cs"]),
    N("Add", ["y", "cs"], ["z"]),
], {"x": rand(3, 4, 5)}, {"c": rand(6, 4, 5), "zero": ints(0), "one": ints(1), "two": ints(2), "three": ints(3),
                          "four": ints(4)}, outputs=("y", "z"))

# Concat and Split.
add_case("concat_last_axis", [N("Concat", ["a", "b"], ["y"], axis=-1)], {"a": rand(2, 3), "b": rand(2, 2)})
add_case("concat_three_with_constant", [N("Concat", ["a", "c", "b"], ["y"], axis=0)],
         {"a": rand(1, 3), "b": rand(2, 3)}, {"c": rand(2, 3)})
add_case("split_sizes", [N("Split", ["x", "sz"], ["y", "z", "w"], axis=-1)], {"x": rand(2, 6)}, {"sz": ints(1, 3, 2)},
         outputs=("y", "z", "w"))
add_case("split_equal", [N("Split", ["x"], ["y", "z"], axis=0)], {"x": rand(4, 3)}, outputs=("y", "z"))

# Gather with negative indices, a matrix of indices, a scalar index.
add_case("gather_negative_indices", [N("Gather", ["x", "i"], ["y"], axis=1)], {"x": rand(3, 5)},
         {"i": np.array([[-1, 0], [2, -3]], dtype=np.int64)})
add_case("gather_scalar_index", [N("Gather", ["x", "i"], ["y"], axis=0)], {"x": rand(4, 3)}, {"i": np.int64(-2)})

# ReduceSum: negative axis without keepdims, two axes kept, everything.
add_case("reduce_sum_last", [N("ReduceSum", ["x", "ax"], ["y"], keepdims=0)], {"x": rand(2, 3, 4)}, {"ax": ints(-1)})
add_case("reduce_sum_two_axes", [N("ReduceSum", ["x", "ax"], ["y"])], {"x": rand(2, 3, 4)}, {"ax": ints(0, 2)})
add_case("reduce_sum_noop", [N("ReduceSum", ["x"], ["r"], noop_with_empty_axes=1), N("Tanh", ["r"], ["y"])], {"x": rand(3, 5)})
add_case("reduce_sum_all", [N("ReduceSum", ["x"], ["y"], keepdims=0)], {"x": rand(3, 5)})

# MatMul: plain, batched with broadcasting, vector on either side.
add_case("matmul_plain", [N("MatMul", ["a", "b"], ["y"])], {"a": rand(3, 40), "b": rand(40, 5)})
add_case("matmul_batch_broadcast", [N("MatMul", ["a", "b"], ["y"])], {"a": rand(2, 1, 3, 4), "b": rand(5, 4, 2)})
add_case("matmul_vector_left", [N("MatMul", ["a", "b"], ["y"])], {"a": rand(4), "b": rand(4, 5)})
add_case("matmul_vector_right", [N("MatMul", ["a", "b"], ["y"])], {"a": rand(3, 4), "b": rand(4)})
# Constant weights, batched and wider than one packed panel.
add_case("matmul_constant_batch_wide", [N("MatMul", ["a", "b"], ["y"])], {"a": rand(2, 1, 3, 5)}, {"b": rand(3, 5, 70)})

# Gemm: transposes, alpha and beta, C broadcast, a constant B stored transposed.
add_case("gemm_trans_both", [N("Gemm", ["a", "b", "c"], ["y"], transA=1, transB=1, alpha=0.5, beta=2.0)],
         {"a": rand(4, 3), "b": rand(5, 4), "c": rand(5)})
add_case("gemm_linear_layer", [N("Gemm", ["x", "w", "bias"], ["y"], transB=1)], {"x": rand(1, 64)},
         {"w": rand(32, 64), "bias": rand(32)})
add_case("gemm_no_c", [N("Gemm", ["a", "b"], ["y"])], {"a": rand(2, 3), "b": rand(3, 4)})
add_case("gemm_c_column", [N("Gemm", ["a", "b", "c"], ["y"], beta=-1.0)], {"a": rand(3, 2), "b": rand(2, 4), "c": rand(3, 1)})

# Conv: padding, stride, groups, dilation, 1-D with auto_pad, depthwise, no bias.
add_case("conv2d_pad_stride_dilation_groups",
         [N("Conv", ["x", "w", "b"], ["y"], pads=[1, 2, 1, 0], strides=[2, 1], dilations=[1, 2], group=2)],
         {"x": rand(1, 4, 6, 7)}, {"w": rand(6, 2, 3, 2), "b": rand(6)})
add_case("conv1d_same_upper_stride",
         [N("Conv", ["x", "w"], ["y"], auto_pad="SAME_UPPER", strides=[2])], {"x": rand(2, 3, 9)}, {"w": rand(4, 3, 4)})
add_case("conv2d_depthwise", [N("Conv", ["x", "w", "b"], ["y"], group=3, pads=[1, 1, 1, 1])],
         {"x": rand(1, 3, 5, 5)}, {"w": rand(3, 1, 3, 3), "b": rand(3)})
add_case("conv2d_same_lower_strided", [N("Conv", ["x", "w"], ["y"], auto_pad="SAME_LOWER", strides=[1, 2])],
         {"x": rand(1, 2, 5, 6)}, {"w": rand(3, 2, 2, 2)})
add_case("conv1d_channels_and_width_off_the_tile", [N("Conv", ["x", "w", "b"], ["y"], pads=[1, 1])],
         {"x": rand(2, 5, 37)}, {"w": rand(6, 5, 3), "b": rand(6)})
add_case("conv2d_runtime_weights", [N("Conv", ["x", "w"], ["y"], strides=[1, 2], pads=[0, 1, 0, 1])],
         {"x": rand(1, 2, 3, 8), "w": rand(3, 2, 2, 3)})

# A chain where a constant branch folds at load and the rest runs.
add_case("chain_with_folding", [
    N("Mul", ["k1", "k2"], ["k"]), N("Sqrt", ["k"], ["ks"]),
    N("Conv", ["x", "w"], ["c"], pads=[1, 1]), N("Relu", ["c"], ["r"]),
    N("Reshape", ["r", "flat"], ["f"]), N("MatMul", ["f", "m"], ["mm"]),
    N("Add", ["mm", "ks"], ["s"]), N("Sigmoid", ["s"], ["y"]),
], {"x": rand(1, 2, 6)}, {"k1": rand(3, positive=True), "k2": rand(3, positive=True), "w": rand(4, 2, 3),
                          "flat": ints(1, -1), "m": rand(24, 3)})

for number, extra in enumerate(sys.argv[2:]):
    model = onnx.load(extra)
    inputs = {}
    for i in model.graph.input:
        if any(i.name == t.name for t in model.graph.initializer):
            continue
        shape = [d.dim_value for d in i.type.tensor_type.shape.dim]
        inputs[i.name] = rand(*shape, positive="state" in i.name) * (320 if i.name == "spec" else 1)
    write_case(f"model{number}_" + os.path.splitext(os.path.basename(extra))[0], model.SerializeToString(), inputs)

with open(os.path.join(OUT, "cases.json"), "w") as f:
    json.dump(cases, f, indent=1)
