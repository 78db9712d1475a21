#!/usr/bin/env python3
"""Writes the incoming-call ringtone, app/resources/incoming_call_moo.wav: two low, gliding calls with a
soft attack and release, then a pause, as 16-bit mono PCM at 22050 Hz. Deterministic: the same bytes every run.

    scripts/make-ringtone.py [output.wav]
"""
import math
import struct
import sys
import wave

RATE = 22050


def call(seconds, start_hz, end_hz):
    samples = []
    phase = 0.0
    count = int(seconds * RATE)
    for i in range(count):
        t = i / count
        hz = start_hz + (end_hz - start_hz) * t
        phase += 2 * math.pi * hz / RATE
        # A rounded tone: the fundamental with a few quieter harmonics and a slow vibrato.
        tone = (math.sin(phase) + 0.45 * math.sin(2 * phase) + 0.2 * math.sin(3 * phase) + 0.08 * math.sin(5 * phase))
        tone *= 1 + 0.06 * math.sin(2 * math.pi * 5.5 * i / RATE)
        envelope = min(1.0, t / 0.12) * min(1.0, (1 - t) / 0.25)
        samples.append(tone * envelope)
    return samples


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "app/resources/incoming_call_moo.wav"
    signal = call(0.85, 220, 165) + silence(0.2) + call(0.95, 235, 150) + silence(0.9)
    peak = max(abs(s) for s in signal)
    frames = b"".join(struct.pack("<h", int(round(s / peak * 0.6 * 32767))) for s in signal)
    with wave.open(output, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


if __name__ == "__main__":
    main()
