"""The speaker embedding extractor's oracle: torchaudio's Kaldi-compatible
filter bank and torch running the test speaker graph.

    speaker_embedding_oracle.py --encoder PROGRAM OUT_DIR

Writes into OUT_DIR:
  speech.wav  a sentence spoken by espeak-ng, converted by sox to 16 kHz mono,
              and stereo.wav, the same speech converted to 44.1 kHz stereo;
  speech.raw, noise.raw (1.5 s of seeded white noise), tone.raw (1 s of a
              1 kHz tone): 16 kHz mono int16 signals;
  graph/      the test speaker graph (the speech encoder of the runtime's
              reference cases, time axis inferred, 192 outputs) enciphered
              as "campplus.ncnn.tamrelparams" and "campplus.ncnn.tamrelbin";
  narrow/     the same network with 191 outputs;
  no_input/   a graph without an input blob;
  mel_banks.f32  torchaudio's 80 mel triangles over bins 0..256 (row-major,
              the last bin padded with 0, as torchaudio leaves it out);
and for each signal NAME.raw: NAME.raw.features.f32, the log mel
features of torchaudio's fbank with their mean over frames removed (frames
x 80), and NAME.raw.embedding.f32, torch's 192 outputs on those features (empty
when there is no frame).
"""

import argparse
import os
import subprocess
import sys
import warnings
import wave

import numpy as np
import torch
import torchaudio

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ncnn", "reference"))
sys.path.insert(0, os.path.join(HERE, "..", "tts"))

from ncnn_graph_writer import Graph  # noqa: E402
from make_test_voice import write_graph as write_named_graph  # noqa: E402
from reference_cases_conv import SpeechEncoder  # noqa: E402

FLOAT_EPSILON = 1.1920928955078125e-07
SENTENCE = "The quick brown fox jumps over the lazy dog near the river bank."


def make_signals(out_dir):
    """The signals as 16 kHz mono int16 arrays, by name; the WAV files
    beside them."""
    spoken = os.path.join(out_dir, "espeak.wav")
    subprocess.run(["/usr/bin/espeak-ng", "-v", "en", "-w", spoken, SENTENCE], check=True)
    speech = os.path.join(out_dir, "speech.wav")
    subprocess.run(["/usr/bin/sox", spoken, "-r", "16000", "-c", "1", "-b", "16", speech], check=True)
    subprocess.run(["/usr/bin/sox", spoken, "-r", "44100", "-c", "2", "-b", "16",
                    os.path.join(out_dir, "stereo.wav")], check=True)
    with wave.open(speech) as f:
        pcm = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2")
    rng = np.random.default_rng(160)
    t = np.arange(16000) / 16000.0
    return {
        "speech": pcm,
        "noise": rng.integers(-8000, 8001, 24000).astype(np.int16),
        "tone": np.round(10000 * np.sin(2 * np.pi * 1000 * t)).astype(np.int16),
    }


def fbank(samples):
    """torchaudio's fbank in double precision on samples / 32768, its energies
    floored at the float epsilon as a float computation floors them, then the
    per-bin mean over frames removed."""
    if len(samples) < 400:
        return torch.zeros(0, 80, dtype=torch.float64)
    waveform = torch.from_numpy(samples.astype(np.float64) / 32768.0)[None]
    energies = torchaudio.compliance.kaldi.fbank(
        waveform, dither=0.0, window_type="povey", num_mel_bins=80, frame_length=25.0, frame_shift=10.0,
        preemphasis_coefficient=0.97, remove_dc_offset=True, snip_edges=True, low_freq=20.0, high_freq=0.0,
        sample_frequency=16000.0, use_power=True, use_log_fbank=False, use_energy=False)
    features = torch.log(torch.clamp(energies, min=FLOAT_EPSILON))
    return features - features.mean(0, keepdim=True)


def write_graph(encoder, out_dir, graph):
    os.makedirs(out_dir, exist_ok=True)
    write_named_graph(encoder, out_dir, "campplus", graph)


def main():
    warnings.filterwarnings("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--encoder", required=True)
    parser.add_argument("out_dir")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    torch.manual_seed(160)
    network = SpeechEncoder(192)
    write_graph(args.encoder, os.path.join(args.out_dir, "graph"), network.graph())
    write_graph(args.encoder, os.path.join(args.out_dir, "narrow"), SpeechEncoder(191).graph())
    constant = Graph()
    constant.layer("MemoryData", "constant", [], ["embedding_out"], {0: 192})
    constant.weight(np.ones(192, dtype=np.float32), flag=False)
    write_graph(args.encoder, os.path.join(args.out_dir, "no_input"), constant)

    banks, _ = torchaudio.compliance.kaldi.get_mel_banks(80, 512, 16000.0, 20.0, 0.0, 100.0, -500.0, 1.0)
    banks = torch.nn.functional.pad(banks, (0, 1))
    banks.numpy().astype(np.float32).tofile(os.path.join(args.out_dir, "mel_banks.f32"))

    with torch.inference_mode():
        for name, samples in make_signals(args.out_dir).items():
            raw = os.path.join(args.out_dir, name + ".raw")
            samples.astype("<i2").tofile(raw)
            features = fbank(samples)
            features.numpy().astype(np.float32).tofile(raw + ".features.f32")
            embedding = network(features.float()) if len(features) else torch.zeros(0)
            embedding.numpy().astype(np.float32).tofile(raw + ".embedding.f32")


if __name__ == "__main__":
    main()
