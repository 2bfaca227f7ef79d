#!/usr/bin/python3
"""Writes the default microphone denoiser: a classical suppressor as an ONNX graph.

    /usr/bin/python3 tools/gen_denoiser_model.py OUT.onnx

It has the interface the program drives ("spec" [1,1,161,2] and state_in [38256]
in, spec_e and state_out out; opset 17) and uses only operators the program's
interpreter runs. Per frequency bin it keeps, in the state vector:
  - the level in dB, smoothed over time,
  - a noise floor that follows that level down at once and rises 5 dB/s,
  - the previous frame's clean power, for the decision-directed a-priori SNR,
and applies a Wiener gain with a floor of -26 dB. The first 128 state values
(the places where a DPDFNet export keeps its normalisation) pass through untouched.
The output is deterministic: the same onnx version writes the same bytes.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BINS = 161
STATE = 38256
KEEP = 128  # leading state values left alone

# Tuned on an espeak-ng sentence in white noise at 10 dB SNR: about 19 dB less
# noise between words, under 1 dB less speech energy.
LEVEL_SMOOTHING = 0.7   # weight of the previous smoothed level
FLOOR_RISE_DB = 0.05    # per 10 ms hop
FLOOR_BIAS_DB = 7.0     # a minimum sits this far below the mean noise power
PRIOR_WEIGHT = 0.98     # decision-directed a-priori SNR
# Low enough that white noise at -30 dBFS leaves pauses below rms 0.003, where
# the auto-gain after the model holds still instead of lifting the residue.
GAIN_FLOOR = 0.05

S_AT, N_AT, A_AT = KEEP, KEEP + BINS, KEEP + 2 * BINS
REST_AT = KEEP + 3 * BINS


def build():
    inits = []
    nodes = []

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output

    def state_slice(name, start, end):
        return node("Slice", ["state_in", const(name + "_s", [start], np.int64), const(name + "_e", [end], np.int64),
                              const(name + "_a", [0], np.int64)], name)

    def minimum(name, a, b):  # min(a, b) = a - relu(a - b)
        return node("Sub", [a, node("Relu", [node("Sub", [a, b], name + "_d")], name + "_r")], name)

    def maximum(name, a, b):  # max(a, b) = b + relu(a - b)
        return node("Add", [b, node("Relu", [node("Sub", [a, b], name + "_d")], name + "_r")], name)

    # Power per bin of the spectrum scaled by 1/320 (the level DPDFNet works at).
    scaled = node("Mul", ["spec", const("inv_n_fft", 1.0 / 320.0)], "scaled")
    squares = node("Mul", [scaled, scaled], "squares")
    power4 = node("ReduceSum", [squares, const("last_axis", [3], np.int64)], "power4", keepdims=0)
    power = node("Reshape", [power4, const("bins_shape", [BINS], np.int64)], "power")
    level = node("Mul", [node("Log", [node("Add", [power, const("tiny", 1e-12)], "power_eps")], "ln_power"),
                         const("db_per_neper", 10.0 / np.log(10.0))], "level_db")

    head = state_slice("head", 0, KEEP)
    smooth_prev = state_slice("smooth_prev", S_AT, N_AT)
    floor_prev = state_slice("floor_prev", N_AT, A_AT)
    clean_prev = state_slice("clean_prev", A_AT, REST_AT)
    rest = state_slice("rest", REST_AT, STATE)

    smooth = node("Add", [node("Mul", [smooth_prev, const("w_prev", LEVEL_SMOOTHING)], "smooth_a"),
                          node("Mul", [level, const("w_new", 1.0 - LEVEL_SMOOTHING)], "smooth_b")], "smooth")
    floor_db = minimum("floor_db", node("Add", [floor_prev, const("rise", FLOOR_RISE_DB)], "floor_risen"), smooth)
    exponent = node("Mul", [node("Add", [floor_db, const("bias", FLOOR_BIAS_DB)], "noise_db"), const("db_to_exp", 0.1)],
                    "noise_exp")
    noise = node("Add", [node("Pow", [const("ten", 10.0), exponent], "noise_pow"), const("tiny2", 1e-12)], "noise")

    post_snr = node("Div", [power, noise], "post_snr")
    ml = node("Relu", [node("Sub", [post_snr, const("one", 1.0)], "post_minus_one")], "ml_snr")
    prior = node("Add", [node("Mul", [node("Div", [clean_prev, noise], "prev_snr"), const("dd_a", PRIOR_WEIGHT)], "prior_a"),
                         node("Mul", [ml, const("dd_b", 1.0 - PRIOR_WEIGHT)], "prior_b")], "prior_snr")
    wiener = node("Div", [prior, node("Add", [prior, "one"], "prior_plus_one")], "wiener")
    gain = maximum("gain", wiener, const("gain_floor", GAIN_FLOOR))
    clean = node("Mul", [node("Mul", [gain, gain], "gain_sq"), power], "clean_power")

    gain4 = node("Reshape", [gain, const("gain_shape", [1, 1, BINS, 1], np.int64)], "gain4")
    nodes.append(helper.make_node("Mul", ["spec", gain4], ["spec_e"], name="apply_gain"))
    nodes.append(helper.make_node("Concat", [head, smooth, floor_db, clean, rest], ["state_out"], name="pack_state", axis=0))

    graph = helper.make_graph(
        nodes, "main_graph",
        [helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 1, BINS, 2]),
         helper.make_tensor_value_info("state_in", TensorProto.FLOAT, [STATE])],
        [helper.make_tensor_value_info("spec_e", TensorProto.FLOAT, [1, 1, BINS, 2]),
         helper.make_tensor_value_info("state_out", TensorProto.FLOAT, [STATE])],
        inits)
    model = helper.make_model(graph, producer_name="zorvik-tavolin gen_denoiser_model.py", producer_version="1",
                              opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    for key, value in [("model_type", "classical_wiener"), ("sample_rate", "16000"), ("n_fft", "320"),
                       ("hop_length", "160"), ("window_type", "vorbis"), ("freq_bins", str(BINS)),
                       ("state_size", str(STATE))]:
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_denoiser_model.py OUT.onnx")
    with open(sys.argv[1], "wb") as f:
        f.write(build().SerializeToString())


if __name__ == "__main__":
    main()
