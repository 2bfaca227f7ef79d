#!/usr/bin/python3
"""Generate a tiny random-weight whisper model in the legacy ggml format read by
whisper.cpp's whisper_model_load() (src/whisper.cpp, v1.9.1).

File layout (all little-endian):
  int32 magic 0x67676d6c ('ggml')
  int32 x 11 hparams: n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer
                      n_text_ctx n_text_state n_text_head n_text_layer n_mels ftype
  int32 n_mel, int32 n_fft(=201), float32[n_mel*n_fft]   mel filterbank
  int32 n_tokens, then n_tokens x (uint32 len, bytes)     text vocab
  tensors until EOF, each:
      int32 n_dims, int32 name_len, int32 ttype (0=f32, 1=f16),
      int32 ne[n_dims] (ggml order = numpy shape reversed), name, raw data

Loader constraints honoured here:
  * n_vocab >= 51865 => multilingual (51864 => English-only). Special token ids
    (eot=50256/50257, sot, lang, timestamps...) are hard-coded, so a smaller
    vocab would index out of range. Only the text tokens are written; the loader
    synthesises names for the special ones.
  * every tensor the loader creates must be present (count is checked), with
    exactly matching shape and element size; names are the PyTorch names.
  * with ftype=1 the 2-D matrices and conv kernels are f16; 1-D tensors,
    conv biases and positional embeddings are f32.
  * n_fft must be 201 (1 + 400/2).
  * ftype=0 (--f32) loads, but 1.9.1 aborts at encode: ggml im2col needs f16 conv kernels.
  * n_text_layer == 2 makes whisper.cpp treat it as a distil model (forces no_timestamps).

Usage: /usr/bin/python3 tools/gen_tiny_whisper_model.py out.bin   (Debian python3-numpy; ~0.2 s, 8.75 MB)

The weights are random: the model exercises loading, decoding paths and timing,
not recognition quality.
"""
import argparse
import struct

import numpy as np


def mel_filterbank(sr=16000, n_fft=400, n_mels=80):
    """Slaney-style mel filterbank (same as librosa.filters.mel defaults,
    which is how whisper's mel_filters.npz was produced)."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        f_sp = 200.0 / 3
        mels = f / f_sp
        min_log_hz = 1000.0
        min_log_mel = min_log_hz / f_sp
        logstep = np.log(6.4) / 27.0
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f_sp = 200.0 / 3
        freqs = f_sp * m
        min_log_hz = 1000.0
        min_log_mel = min_log_hz / f_sp
        logstep = np.log(6.4) / 27.0
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)

    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2.0), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def sinusoids(length, channels, max_timescale=10000):
    inc = np.log(max_timescale) / (channels // 2 - 1)
    inv = np.exp(-inc * np.arange(channels // 2))
    t = np.arange(length)[:, None] * inv[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1).astype(np.float32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--state", type=int, default=64)
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--enc-layers", type=int, default=4)
    ap.add_argument("--dec-layers", type=int, default=4, help="2 triggers whisper.cpp's distil-model heuristic (forces no_timestamps)")
    ap.add_argument("--n-vocab", type=int, default=51865, help="51865 multilingual, 51864 English-only")
    ap.add_argument("--audio-ctx", type=int, default=1500)
    ap.add_argument("--text-ctx", type=int, default=448)
    ap.add_argument("--n-mels", type=int, default=80)
    ap.add_argument("--f32", action="store_true",
                    help="ftype 0 (all f32). Loads, but whisper.cpp 1.9.1 CPU aborts in im2col (conv kernel must be f16)")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--stop-after", type=int, default=0,
                    help="shape the decoder so it emits end-of-text from this position on (0: plain random "
                         "weights, which decode until the context is full and make each decode take seconds)")
    a = ap.parse_args()
    assert a.n_vocab >= 51864, "loader hard-codes special token ids >= 50256"
    assert a.state % a.heads == 0

    rng = np.random.default_rng(a.seed)
    n, V = a.state, a.n_vocab
    multilingual = V >= 51865
    ftype = 0 if a.f32 else 1
    wdt = np.float32 if a.f32 else np.float16

    f = open(a.out, "wb")
    f.write(struct.pack("<12i", 0x67676D6C, V, a.audio_ctx, n, a.heads, a.enc_layers,
                        a.text_ctx, n, a.heads, a.dec_layers, a.n_mels, ftype))

    filt = mel_filterbank(n_mels=a.n_mels)
    f.write(struct.pack("<2i", *filt.shape))
    f.write(filt.astype("<f4").tobytes())

    # text tokens only (50257 multilingual / 50256 English); raw bytes like tiktoken
    n_text_tokens = 50257 if multilingual else 50256
    f.write(struct.pack("<i", n_text_tokens))
    for i in range(n_text_tokens):
        tok = bytes([i]) if i < 256 else b" w%d" % i
        f.write(struct.pack("<I", len(tok)) + tok)

    count = 0

    def put(name, arr):
        nonlocal count
        arr = np.ascontiguousarray(arr)
        tt = 1 if arr.dtype == np.float16 else 0
        nb = name.encode()
        f.write(struct.pack("<3i", arr.ndim, len(nb), tt))
        f.write(struct.pack("<%di" % arr.ndim, *reversed(arr.shape)))
        f.write(nb)
        f.write(arr.astype("<f2" if tt else "<f4").tobytes())
        count += 1

    W = lambda *s: (rng.standard_normal(s) * 0.02).astype(wdt)      # matrices
    B = lambda *s: (rng.standard_normal(s) * 0.01).astype(np.float32)  # biases
    ones = lambda k: np.ones(k, np.float32)
    zeros = lambda k: np.zeros(k, np.float32)

    def block(p, cross):
        put(p + "attn_ln.weight", ones(n)); put(p + "attn_ln.bias", zeros(n))
        for pre in ["attn."] + (["cross_attn."] if cross else []):
            if pre == "cross_attn.":
                put(p + "cross_attn_ln.weight", ones(n)); put(p + "cross_attn_ln.bias", zeros(n))
            put(p + pre + "query.weight", W(n, n)); put(p + pre + "query.bias", B(n))
            put(p + pre + "key.weight", W(n, n))
            put(p + pre + "value.weight", W(n, n)); put(p + pre + "value.bias", B(n))
            put(p + pre + "out.weight", W(n, n)); put(p + pre + "out.bias", B(n))
        put(p + "mlp_ln.weight", ones(n)); put(p + "mlp_ln.bias", zeros(n))
        put(p + "mlp.0.weight", W(4 * n, n)); put(p + "mlp.0.bias", B(4 * n))
        put(p + "mlp.2.weight", W(n, 4 * n)); put(p + "mlp.2.bias", B(n))

    # encoder
    put("encoder.positional_embedding", sinusoids(a.audio_ctx, n))
    put("encoder.conv1.weight", W(n, a.n_mels, 3)); put("encoder.conv1.bias", B(n, 1))
    put("encoder.conv2.weight", W(n, n, 3));        put("encoder.conv2.bias", B(n, 1))
    for i in range(a.enc_layers):
        block("encoder.blocks.%d." % i, cross=False)
    put("encoder.ln_post.weight", ones(n)); put("encoder.ln_post.bias", zeros(n))
    # decoder
    dec_pos = (rng.standard_normal((a.text_ctx, n)) * 0.01).astype(np.float32)
    tok_emb = W(V, n)
    if a.stop_after > 0:
        # The residual stream stays close to token + position embedding (the blocks'
        # weights are small), so a strong position component along one direction d
        # decides the logits (the output embedding is tied): before `stop_after` one
        # text token (" w1000") wins clearly, from there on end-of-text does. Confident
        # tokens keep whisper from retrying at higher temperatures.
        d = rng.standard_normal(n)
        d -= d.mean()
        d /= np.linalg.norm(d)
        sign = np.where(np.arange(a.text_ctx) < a.stop_after, -4.0, 4.0)[:, None]
        dec_pos += (sign * d[None, :]).astype(np.float32)
        eot = 50257 if multilingual else 50256
        tok_emb[eot] = (3.0 * d).astype(wdt)
        tok_emb[1000] = (-2.0 * d).astype(wdt)
    put("decoder.positional_embedding", dec_pos)
    put("decoder.token_embedding.weight", tok_emb)
    for i in range(a.dec_layers):
        block("decoder.blocks.%d." % i, cross=True)
    put("decoder.ln.weight", ones(n)); put("decoder.ln.bias", zeros(n))

    expected = 7 + 15 * a.enc_layers + 4 + 24 * a.dec_layers
    assert count == expected, (count, expected)
    size = f.tell()
    f.close()
    print("wrote %s: %d tensors, %d bytes, ftype=%d, n_vocab=%d" % (a.out, count, size, ftype, V))


if __name__ == "__main__":
    main()
