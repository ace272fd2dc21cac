#!/usr/bin/python3
"""Fits a WaveNet capture of a device to an input/target WAV pair and writes it as a .nam model.

    /usr/bin/python3 tools/capture/train.py job.json
    /usr/bin/python3 tools/capture/train.py --self-test

The network is a capture shape the engine in nam/ runs: two layer arrays (16 then 8 channels, the
common shape, or as many as the job's "shape" names), kernel 3, dilations 1..512, tanh, ungated,
conditioned on the input audio, head scale 0.02. Convolutions are padding-free; every training segment carries RECEPTIVE_FIELD - 1 samples of
history before the samples the loss is taken on, and the training audio is preceded by silence. The
trained network thus computes what the engine does once warmed on silence; from zeroed histories
(no warm-up) the two agree after the first RECEPTIVE_FIELD - 1 samples, which validation skips.

The job file (JSON):
    name, input, target, validation_input, validation_target   (mono WAVs at the capture's rate)
    output (.nam), result (.json), metadata (copied into the model)
    seed, threads, minutes (loop budget), max_steps (0: time only), segment, batch, learning_rate
    shape (optional): [first, second], the channels of the two layer arrays (default [16, 8])
    checkpoint (optional): where the best model so far is written at every improvement
    snapshots (optional): a folder every validation pass writes the model as it stands into
        (step<N>.nam), to pick from afterwards by measures the validation does not take
    keep (optional): "best" (the default) or "last", the model the output holds
    initial (optional): a .nam of this shape whose weights the training starts from
    tones, tone_weight (optional): [start, end, hz] of steady notes in the training audio; the loss
        then also holds the capture's harmonics of them to the device's (see tone_loss)
    focus, focus_share (optional): [start, end) ranges of the training audio and the share of every
        batch drawn from them, to weigh a kind of playing the capture is still short on
    validation_sections (optional): [start, end) sample ranges of the validation audio; the
        validation score is then the mean of their ESRs, so that a quiet section counts as much as a
        loud one; validation_weights (optional, one per section) weigh that mean
"""

import copy
import json
import math
import os
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile
import torch
import torch.nn as nn

HEAD_SCALE = 0.02
DILATIONS = [1 << i for i in range(10)]
KERNEL = 3
# The channels of the two layer arrays: the common capture shape, or a lighter one a job names.
SHAPE = (16, 8)
RECEPTIVE_FIELD = 1 + (KERNEL - 1) * sum(DILATIONS) * 2  # 4093


def arrays_of(shape):
    """(input_size, channels, bottleneck, head out_channels, head bias) of each layer array."""
    first, second = shape
    return [(1, first, first, second, False), (first, second, second, 1, True)]
HISTORY = RECEPTIVE_FIELD - 1
FILM_KEYS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]
EVAL_INTERVAL = 180.0  # seconds of loop time between validation passes of a time-budget run
EVAL_STEPS = 100      # steps between validation passes of a run with max_steps, so it repeats exactly
LR_END_RATIO = 0.1    # learning rate at the end of the budget, relative to the start


class LayerArray(nn.Module):
    def __init__(self, input_size, channels, bottleneck, head_size, head_bias):
        super().__init__()
        self.rechannel = nn.Conv1d(input_size, channels, 1, bias=False)
        self.convs = nn.ModuleList(nn.Conv1d(channels, bottleneck, KERNEL, dilation=d) for d in DILATIONS)
        self.mixins = nn.ModuleList(nn.Conv1d(1, bottleneck, 1, bias=False) for _ in DILATIONS)
        self.layer1x1 = nn.ModuleList(nn.Conv1d(bottleneck, channels, 1) for _ in DILATIONS)
        self.head = nn.Conv1d(bottleneck, head_size, 1, bias=head_bias)

    def forward(self, x, c, head_in):
        """x: [B, in, T], c: [B, 1, T'] (T' >= T, aligned at the end), head_in: None or [B, bottleneck, T''].
        Returns the last layer output and the head output, both shorter by this array's history."""
        r = self.rechannel(x)
        acc = head_in
        for d, conv, mixin, l1 in zip(DILATIONS, self.convs, self.mixins, self.layer1x1):
            n = r.shape[-1] - (KERNEL - 1) * d
            # The mixin sees one channel: a broadcast product, far cheaper than a 1x1 convolution.
            z = torch.tanh(conv(r) + mixin.weight[:, :, 0] * c[..., -n:])
            r = r[..., -n:] + l1(z)
            acc = z if acc is None else acc[..., -n:] + z
        return r, self.head(acc)

    def parameters_in_file_order(self):
        parts = [self.rechannel.weight]
        for conv, mixin, l1 in zip(self.convs, self.mixins, self.layer1x1):
            parts += [conv.weight, conv.bias, mixin.weight, l1.weight, l1.bias]
        parts.append(self.head.weight)
        if self.head.bias is not None:
            parts.append(self.head.bias)
        return parts

    def export(self):
        """Weights in file order."""
        return [p.detach().cpu().numpy().astype(np.float32).ravel() for p in self.parameters_in_file_order()]


class WaveNet(nn.Module):
    def __init__(self, shape=SHAPE):
        super().__init__()
        self.shape = tuple(shape)
        self.arrays = nn.ModuleList(LayerArray(*a) for a in arrays_of(self.shape))

    def forward(self, x):
        """x: [B, T + HISTORY] -> [B, T]."""
        c = x.unsqueeze(1)
        h, head = c, None
        for a in self.arrays:
            h, head = a(h, c, head)
        return head[:, 0, :] * HEAD_SCALE

    @torch.no_grad()
    def load_flat_weights(self, weights):
        """The inverse of flat_weights: a .nam's weight list of this shape into the network."""
        w = torch.tensor(np.asarray(weights, dtype=np.float32))
        params = [p for a in self.arrays for p in a.parameters_in_file_order()]
        if len(w) != sum(p.numel() for p in params) + 1 or abs(float(w[-1]) - HEAD_SCALE) > 1e-6:
            raise ValueError("the initial model has another shape")
        pos = 0
        for p in params:
            p.copy_(w[pos:pos + p.numel()].view_as(p))
            pos += p.numel()

    def flat_weights(self):
        parts = [p for a in self.arrays for p in a.export()]
        parts.append(np.array([HEAD_SCALE], dtype=np.float32))
        return np.concatenate(parts)


def model_config(shape=SHAPE):
    layers = []
    for input_size, channels, bottleneck, head_size, head_bias in arrays_of(shape):
        layer = {"input_size": input_size, "condition_size": 1,
                 "head": {"out_channels": head_size, "kernel_size": 1, "bias": head_bias},
                 "channels": channels, "bottleneck": bottleneck, "kernel_size": KERNEL,
                 "dilations": list(DILATIONS), "activation": "Tanh", "gating_mode": "none",
                 "layer1x1": {"active": True, "groups": 1}, "groups_input": 1}
        for k in FILM_KEYS:
            layer[k] = False
        layers.append(layer)
    return {"layers": layers, "head_scale": HEAD_SCALE, "in_channels": 1}


def model_document(model, sample_rate, metadata):
    """The .nam text. Weights are written with nine significant digits, which round-trips float32."""
    weights = model.flat_weights()
    if not np.all(np.isfinite(weights)):
        raise RuntimeError("model has non-finite weights")
    return ('{"version": "0.5.4", "architecture": "WaveNet", "config": ' + json.dumps(model_config(model.shape))
            + ', "weights": [' + ", ".join("%.9g" % float(v) for v in weights) + "]"
            + ', "sample_rate": ' + json.dumps(sample_rate) + ', "metadata": ' + json.dumps(metadata) + "}\n")


def write_atomic(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-", suffix=os.path.splitext(path)[1])
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def read_wav(path):
    rate, data = scipy.io.wavfile.read(path)
    if data.ndim == 2:
        if data.shape[1] != 1:
            raise ValueError(f"{path}: {data.shape[1]} channels, expected mono")
        data = data[:, 0]
    if data.dtype.kind == "i":
        data = data.astype(np.float32) / float(-np.iinfo(data.dtype).min)
    elif data.dtype.kind == "u":
        data = (data.astype(np.float32) - 128.0) / 128.0
    return int(rate), np.ascontiguousarray(data, dtype=np.float32)


def read_pair(input_path, target_path):
    rate_x, x = read_wav(input_path)
    rate_y, y = read_wav(target_path)
    if rate_x != rate_y:
        raise ValueError(f"{input_path} and {target_path} differ in rate ({rate_x}, {rate_y})")
    if len(x) != len(y):
        raise ValueError(f"{input_path} and {target_path} differ in length ({len(x)}, {len(y)})")
    return rate_x, x, y


def esr(y, yhat):
    return float(np.sum((y.astype(np.float64) - yhat) ** 2) / (np.sum(y.astype(np.float64) ** 2) + 1e-9))


@torch.no_grad()
def predict(model, x, chunk=1 << 15, group=8):
    """Causal output of the model on the whole of x from zero past, in chunks with their history."""
    xp = np.concatenate([np.zeros(HISTORY, np.float32), x])
    out = np.empty(len(x), np.float32)
    full = list(range(0, len(x) - chunk + 1, chunk))
    for g in range(0, len(full), group):
        starts = full[g:g + group]
        seg = torch.from_numpy(np.stack([xp[s:s + chunk + HISTORY] for s in starts]))
        for s, row in zip(starts, model(seg).numpy()):
            out[s:s + chunk] = row
    tail = len(full) * chunk
    if tail < len(x):
        out[tail:] = model(torch.from_numpy(xp[tail:])[None])[0].numpy()
    return out


def validation_esr(model, x, y, sections=None, each=None, weights=None):
    """The validation score; with sections, `each` (a list) receives every section's own ESR, and
    `weights` (one per section) make the score their weighted mean."""
    model.eval()
    yhat = predict(model, x)
    model.train()
    if sections:
        # Each section starts after the first RECEPTIVE_FIELD - 1 samples of the audio.
        scores = [esr(y[max(a, HISTORY):b], yhat[max(a, HISTORY):b]) for a, b in sections]
        if each is not None:
            each.extend(scores)
        return float(np.average(scores, weights=weights))
    return esr(y[HISTORY:], yhat[HISTORY:]) if len(y) > HISTORY else esr(y, yhat)


TONE_SECONDS = 16384 / 96000.0  # of a steady tone the harmonics are read from
TONE_BATCH = 2             # steady tones per step
TONE_HARMONICS = 6
TONE_FLOOR_DB = -80.0      # below the fundamental: quieter harmonics count as the floor
TONE_RAMP = 0.3            # share of the steps over which the tone weight rises from 0


_BASES = {}


def tone_window(rate):
    """Samples of the window the harmonics of a steady tone are read from."""
    return int(round(TONE_SECONDS * rate))


def harmonic_basis(hz, rate):
    """Hann-windowed cosines and sines of harmonics 1..TONE_HARMONICS of hz over tone_window samples,
    rows zero above the Nyquist frequency: [2 H, tone_window], made once per note."""
    key = (hz, rate)
    if key not in _BASES:
        n = tone_window(rate)
        t = np.arange(n)
        window = 0.5 - 0.5 * np.cos(2 * np.pi * t / n)
        ks = np.arange(1, TONE_HARMONICS + 1)
        phase = 2 * np.pi * np.outer(ks * hz / rate, t)
        below = (ks * hz < rate / 2)[:, None]
        _BASES[key] = torch.from_numpy(np.concatenate([np.cos(phase) * window * below, np.sin(phase) * window * below]).astype(np.float32))
    return _BASES[key]


def harmonics(signal, hz, rate):
    """Magnitudes of harmonics 1..TONE_HARMONICS of each row (0 above the Nyquist frequency): [B, H]."""
    rows = []
    for row, f in zip(signal, hz):
        parts = harmonic_basis(f, rate) @ row
        rows.append(torch.sqrt(parts[:TONE_HARMONICS] ** 2 + parts[TONE_HARMONICS:] ** 2 + 1e-30))
    return torch.stack(rows)


def tone_loss(model, xp, y, tones, rng, rate):
    """How far the capture's harmonics of steady notes lie from the device's, in log magnitude: the
    ESR hardly sees harmonics 60 dB down, but a player hears a clean channel that distorts ten times
    too much."""
    picks = rng.integers(0, len(tones), size=TONE_BATCH)
    starts, hz = [], []
    for p in picks:
        a, b, f = tones[p]
        starts.append(int(rng.integers(a, max(a + 1, b - tone_window(rate)))))
        hz.append(f)
    n = tone_window(rate)
    xb = torch.from_numpy(np.stack([xp[s:s + n + HISTORY] for s in starts]))
    yb = torch.from_numpy(np.stack([y[s:s + n] for s in starts]))
    got, want = harmonics(model(xb), hz, rate), harmonics(yb, hz, rate)
    floor = want[:, :1] * 10.0 ** (TONE_FLOOR_DB / 20.0) + 1e-12
    present = torch.tensor([[1.0 if k * f < rate / 2 else 0.0 for k in range(2, TONE_HARMONICS + 1)] for f in hz])
    error = torch.abs(torch.log(got[:, 1:] + floor) - torch.log(want[:, 1:] + floor)) * present
    return torch.sum(error) / torch.clamp(torch.sum(present), min=1.0)


def train(job, log=print):
    seed = int(job.get("seed", 0))
    threads = int(job.get("threads", 1))
    budget = 60.0 * float(job.get("minutes", 0.0))
    max_steps = int(job.get("max_steps", 0))
    segment = int(job.get("segment", 8192))
    batch = int(job.get("batch", 16))
    lr0 = float(job.get("learning_rate", 0.004))
    if budget <= 0 and max_steps <= 0:
        raise ValueError("the job needs a time budget (minutes) or max_steps")

    torch.set_num_threads(threads)
    try:
        torch.set_num_interop_threads(1)
    except RuntimeError:
        pass  # already set in this process
    torch.manual_seed(seed)
    np.random.seed(seed)
    rng = np.random.default_rng(seed)

    rate, x, y = read_pair(job["input"], job["target"])
    vrate, vx, vy = read_pair(job["validation_input"], job["validation_target"])
    tones = [(int(a), int(b), float(f)) for a, b, f in job.get("tones", [])]
    if any(not (0 <= a < b <= len(x) and b - a >= tone_window(rate) and 0 < f < rate / 2) for a, b, f in tones):
        raise ValueError("a steady tone lies outside the training audio or is too short")
    tone_weight = float(job.get("tone_weight", 0.0)) if tones else 0.0
    if vrate != rate:
        raise ValueError(f"validation rate {vrate} differs from training rate {rate}")
    if len(x) < 1:
        raise ValueError("empty training audio")
    sections = [(int(a), int(b)) for a, b in job.get("validation_sections", [])]
    if any(not (0 <= a < b <= len(vx)) for a, b in sections):
        raise ValueError("a validation section lies outside the validation audio")
    weights = [float(w) for w in job.get("validation_weights", [])] or None
    if weights is not None and (len(weights) != len(sections) or min(weights) < 0 or sum(weights) <= 0):
        raise ValueError("validation_weights needs one non-negative weight per section")
    segment = min(segment, len(x))
    focus = [(int(a), int(b)) for a, b in job.get("focus", [])]
    if any(not (0 <= a and a + segment <= b <= len(x)) for a, b in focus):
        raise ValueError("a focus range lies outside the training audio or is shorter than a segment")
    focused = int(round(batch * float(job.get("focus_share", 0.0)))) if focus else 0
    if not 0 <= focused <= batch:
        raise ValueError("focus_share must lie in [0, 1]")
    # Silence before the training audio, so the first segments see what a model warmed on silence sees.
    xp = np.concatenate([np.zeros(HISTORY, np.float32), x])

    shape = tuple(int(c) for c in job.get("shape", SHAPE))
    if len(shape) != 2 or min(shape) < 1:
        raise ValueError("shape names the channels of the two layer arrays")
    model = WaveNet(shape)
    if job.get("initial"):
        with open(job["initial"]) as f:
            initial = json.load(f)
        if initial.get("sample_rate") != rate or initial.get("config") != model_config(shape):
            raise ValueError(f"{job['initial']}: another rate or shape than this training")
        model.load_flat_weights(initial["weights"])
    opt = torch.optim.Adam(model.parameters(), lr=lr0)
    best_esr, best_state = math.inf, None
    step, skipped, loss_sum, loss_count = 0, 0, 0.0, 0
    evaluated_at = -1

    def evaluate():
        nonlocal best_esr, best_state, loss_sum, loss_count, evaluated_at, last_eval
        each = []
        v = validation_esr(model, vx, vy, sections, each, weights)
        if v < best_esr or best_state is None:
            best_esr, best_state = v, copy.deepcopy(model.state_dict())
            if job.get("checkpoint"):
                write_atomic(job["checkpoint"], model_document(model, rate, job.get("metadata", {})))
        if job.get("snapshots"):
            os.makedirs(job["snapshots"], exist_ok=True)
            write_atomic(os.path.join(job["snapshots"], f"step{step}.nam"),
                         model_document(model, rate, job.get("metadata", {})))
        train_loss = loss_sum / loss_count if loss_count else float("nan")
        log(f"step {step} loss {train_loss:.6f} esr_validation {v:.6f} best {best_esr:.6f} "
            f"elapsed {time.monotonic() - t0:.1f}s" + "".join(f" {e:.4f}" for e in each), flush=True)
        loss_sum, loss_count, evaluated_at = 0.0, 0, step
        last_eval = time.monotonic()

    t0 = last_eval = time.monotonic()
    if job.get("initial"):
        evaluate()  # a warm start keeps its starting point unless training improves on it
    while True:
        elapsed = time.monotonic() - t0
        if (budget > 0 and elapsed >= budget) or (max_steps > 0 and step >= max_steps):
            break
        # Exponential decay by the elapsed fraction of whichever limit comes first.
        frac = max(elapsed / budget if budget > 0 else 0.0, step / max_steps if max_steps > 0 else 0.0)
        for g in opt.param_groups:
            g["lr"] = lr0 * LR_END_RATIO ** min(1.0, frac)

        starts = rng.integers(0, len(x) - segment + 1, size=batch)
        for i in range(focused):
            a, b = focus[rng.integers(0, len(focus))]
            starts[i] = rng.integers(a, b - segment + 1)
        xb = torch.from_numpy(np.stack([xp[s:s + segment + HISTORY] for s in starts]))
        yb = torch.from_numpy(np.stack([y[s:s + segment] for s in starts]))
        # Half over the batch, half per segment: quiet playing weighs as much as loud playing, and the
        # floor keeps near-silent segments from dominating.
        err = torch.sum((yb - model(xb)) ** 2, dim=1)
        energy = torch.sum(yb ** 2, dim=1)
        floor = 0.01 * torch.mean(energy) + 1e-9
        loss = 0.5 * torch.sum(err) / (torch.sum(energy) + 1e-9) + 0.5 * torch.mean(err / (energy + floor))
        if tone_weight > 0:
            loss = loss + tone_weight * min(1.0, frac / TONE_RAMP) * tone_loss(model, xp, y, tones, rng, rate)
        opt.zero_grad(set_to_none=True)
        if torch.isfinite(loss):
            loss.backward()
            opt.step()
            loss_sum += float(loss)
            loss_count += 1
        else:
            skipped += 1
        step += 1
        if (step % EVAL_STEPS == 0) if max_steps > 0 else (time.monotonic() - last_eval >= EVAL_INTERVAL):
            evaluate()
    if evaluated_at != step or best_state is None:
        evaluate()
    seconds = time.monotonic() - t0
    if skipped:
        log(f"skipped {skipped} steps with a non-finite loss", flush=True)

    if job.get("keep", "best") == "last":
        # A training aimed at more than the validation ESR (a heavier tone weight) keeps where it ended.
        best_esr = validation_esr(model, vx, vy, sections, weights=weights)
    else:
        model.load_state_dict(best_state)
    write_atomic(job["output"], model_document(model, rate, job.get("metadata", {})))
    result = {"name": job.get("name", ""), "esr_validation": best_esr, "steps": step,
              "epochs": max(1, (step * batch * segment) // len(x)), "seconds": round(seconds, 1),
              "threads": threads, "seed": seed}
    write_atomic(job["result"], json.dumps(result, indent=2) + "\n")
    return model, result


# ---- self-test ----

def reference_forward(doc, x):
    """Float64 forward pass read straight from a .nam document's flat weight list, zero past."""
    w = np.asarray(doc["weights"], dtype=np.float64)
    pos = 0

    def take(*shape):
        nonlocal pos
        n = int(np.prod(shape))
        if pos + n > len(w):
            raise AssertionError("weight list too short")
        out = w[pos:pos + n].reshape(shape)
        pos += n
        return out

    def causal(sig, weight, dilation):  # weight [out][in][tap], last tap on the current frame
        k = weight.shape[2]
        out = np.zeros((weight.shape[0], sig.shape[1]))
        for tap in range(k):
            shift = (k - 1 - tap) * dilation
            if shift < sig.shape[1]:
                out[:, shift:] += weight[:, :, tap] @ sig[:, :sig.shape[1] - shift]
        return out

    cfg = doc["config"]
    cond = np.asarray(x, np.float64)[None, :]
    layer_in, head = cond, None
    for i, a in enumerate(cfg["layers"]):
        assert a["activation"] == "Tanh" and a["gating_mode"] == "none" and a["groups_input"] == 1
        assert a["layer1x1"]["active"] and not any(a[k] for k in FILM_KEYS)
        ch, bn, k = a["channels"], a["bottleneck"], a["kernel_size"]
        r = take(ch, a["input_size"]) @ layer_in
        acc = np.zeros((bn, cond.shape[1])) if i == 0 else head
        for d in a["dilations"]:
            conv_w = take(bn, ch, k)
            conv_b = take(bn)
            mix = take(bn, a["condition_size"])
            l1_w = take(ch, bn)
            l1_b = take(ch)
            z = np.tanh(causal(r, conv_w, d) + conv_b[:, None] + mix @ cond)
            r = r + l1_w @ z + l1_b[:, None]
            acc = acc + z
        hd = a["head"]
        head = causal(acc, take(hd["out_channels"], bn, hd["kernel_size"]), 1)
        if hd["bias"]:
            head = head + take(hd["out_channels"])[:, None]
        layer_in = r
    scale = take(1)[0]
    assert pos == len(w), f"{len(w) - pos} weights left over"
    return head[0] * scale


def synthetic_device(x, rate):
    """A stand-in device: drive into tanh, then a one-pole low-pass and a little of the dry signal."""
    import scipy.signal
    a = math.exp(-2 * math.pi * 3000.0 / rate)
    wet = scipy.signal.lfilter([1 - a], [1, -a], np.tanh(3.0 * x))
    return (0.8 * wet + 0.1 * x).astype(np.float32)


def test_signal(n, rng):
    t = np.arange(n)
    f = 0.002 + 0.02 * (t / n)  # a slow sweep, noise bursts
    x = 0.5 * np.sin(2 * np.pi * np.cumsum(f)) * (0.3 + 0.7 * (np.sin(t * 0.0007) ** 2))
    x += 0.2 * rng.standard_normal(n) * (rng.random(n // 512 + 1).repeat(512)[:n] > 0.7)
    return x.astype(np.float32)


def self_test():
    torch.set_num_threads(2)
    torch.manual_seed(1)
    rng = np.random.default_rng(1)
    ok = True

    # Export against the independent reference, with a chunked causal run that has several boundaries.
    model = WaveNet()
    doc = json.loads(model_document(model, 48000, {"note": "self-test"}))
    # array 1: 16 + 10 x (768 + 16 + 16 + 256 + 16) + 128; array 2: 128 + 10 x (192 + 8 + 8 + 64 + 8) + 9; scale
    count = 10864 + 2937 + 1
    if len(doc["weights"]) != count or np.float32(doc["weights"][-1]) != np.float32(HEAD_SCALE):
        print(f"FAIL weight count {len(doc['weights'])}, expected {count}")
        ok = False
    again = WaveNet()
    again.load_flat_weights(doc["weights"])
    if not np.array_equal(again.flat_weights(), model.flat_weights()):
        print("FAIL weights read back differ")
        ok = False
    # The reference starts every internal signal at zero, the network sees zero input (its biases
    # still act) before the start: the two agree once the receptive field has passed.
    x = test_signal(20000, rng)
    ref = reference_forward(doc, x)[HISTORY:]
    got = predict(model, x, chunk=3000, group=3)[HISTORY:]
    diff, peak = float(np.max(np.abs(ref - got))), float(np.max(np.abs(ref)))
    print(f"export vs reference: max abs diff {diff:.3g}, peak {peak:.3g}")
    if not (diff < 1e-4 and diff < 1e-3 * peak and peak > 1e-3):
        print("FAIL export does not match the reference")
        ok = False

    # A short job end to end: the exported model must be the one whose validation ESR is reported.
    with tempfile.TemporaryDirectory() as tmp:
        rate = 48000
        paths = {k: os.path.join(tmp, k + ".wav") for k in ("in", "out", "vin", "vout")}
        tx, vx = test_signal(30000, rng), test_signal(12000, rng)
        for key, sig in (("in", tx), ("out", synthetic_device(tx, rate)), ("vin", vx),
                         ("vout", synthetic_device(vx, rate))):
            scipy.io.wavfile.write(paths[key], rate, sig)
        job = {"name": "self-test", "input": paths["in"], "target": paths["out"],
               "validation_input": paths["vin"], "validation_target": paths["vout"],
               "output": os.path.join(tmp, "m.nam"), "result": os.path.join(tmp, "r.json"),
               "metadata": {"loudness": -20.5, "note": "ü"}, "seed": 3, "threads": 2,
               "minutes": 2.0, "max_steps": 4, "segment": 1024, "batch": 2, "learning_rate": 0.004,
               "focus": [[5000, 12000]], "focus_share": 0.5,
               "snapshots": os.path.join(tmp, "snapshots")}
        _, result = train(job, log=lambda *a, **k: None)
        with open(job["output"]) as f:
            doc = json.load(f)
        with open(job["result"]) as f:
            written = json.load(f)
        vout = read_wav(paths["vout"])[1]
        v = esr(vout[HISTORY:], reference_forward(doc, vx)[HISTORY:])
        print(f"job: steps {written['steps']}, reported ESR {written['esr_validation']:.6g}, "
              f"exported model's ESR {v:.6g}")
        if written != result or written["steps"] != 4 or written["epochs"] < 1:
            print("FAIL result file", written)
            ok = False
        if not os.path.exists(os.path.join(job["snapshots"], "step4.nam")):
            print("FAIL no snapshot of the last validation pass")
            ok = False
        if doc["metadata"] != job["metadata"] or doc["sample_rate"] != rate or doc["config"] != model_config():
            print("FAIL model document fields")
            ok = False
        if not abs(v - written["esr_validation"]) <= 1e-4 * max(1.0, v):
            print("FAIL exported model is not the reported one")
            ok = False
    print("self-test " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        job = json.load(f)
    _, result = train(job)
    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
