#!/usr/bin/env python3
"""The measures of one bandlvl run as an engineer would write them with numpy, in float64.

    numpy_model.py REFERENCE EVALUATED RATE_HZ [-k SET] [-v VAD_FILE]

Headerless 16-bit little-endian signals, default frame (Fs/50 samples, window
as long), start band 0, stop band 24. Prints the weighted segmental SNR, the
two log-spectral distances and the band energy ratios in dB. The benchmark
times it against the tool: it computes the same measures frame by frame
(level and SNR, Hamming-windowed real FFT spectra, band energies of the
VAD-active frames, log-spectral distance over bins and bands), vectorised over
blocks of frames, but in plain float64 without the tool's single-precision
roundings, so its last digits differ.
"""

import argparse
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

BAND_SETS = [
    [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
     2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 40000],
    [4000, 8000, 16000, 40000],
    [100, 4000, 7500, 9600, 12800, 16000, 40000],
    [100, 4000, 8000, 14000, 15000, 16000, 40000],
]
FRAMES_PER_BLOCK = 2000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("evaluated")
    parser.add_argument("rate", type=int)
    parser.add_argument("-k", type=int, default=1, dest="band_set")
    parser.add_argument("-v", dest="vad")
    args = parser.parse_args()

    fs = args.rate
    l_frame = fs // 50
    edges = np.minimum(np.array(BAND_SETS[args.band_set], dtype=np.float64), fs / 2)
    # The window grows to two periods of the lowest band edge when the frame is shorter.
    l_fft = max(l_frame, int(np.ceil(2 * fs / edges[0])))
    n_fft = 1 << int(np.ceil(np.log2(l_fft)))
    half = n_fft // 2
    bin_hz = fs / n_fft
    offset = (l_fft - l_frame) // 2

    ref = np.fromfile(args.reference, dtype="<i2").astype(np.float64)
    ev = np.fromfile(args.evaluated, dtype="<i2").astype(np.float64)
    n_samples = min(len(ref), len(ev))
    n_carry = max(l_fft - l_frame, 0)
    pre_read = n_carry - max(offset, 0)
    n_frames = (n_samples - pre_read) // l_frame if n_carry > 0 else n_samples // l_frame
    vad = np.ones(n_frames, dtype=bool)
    if args.vad:
        vad = np.fromfile(args.vad, dtype="<i2")[:n_frames] != 0
        if len(vad) < n_frames:
            sys.exit("VAD file too short")

    # Transform inputs centred on the frames, with zeros before the start.
    pad = max(offset, 0)
    ref_padded = np.concatenate([np.zeros(pad), ref[:n_samples]])
    ev_padded = np.concatenate([np.zeros(pad), ev[:n_samples]])
    fft_begin = pad - offset
    window = 0.54 - 0.46 * np.cos(np.arange(l_fft) * (6.2831853 / (l_fft - 1)))

    # Bin k belongs to the band b with edges[b-1] < k bin_hz <= edges[b]; the
    # walk ends after the band that holds bin n_fft/2.
    bins = np.arange(1, half + 1)
    band_of_bin = np.searchsorted(edges, bins * bin_hz, side="left")
    last_band = band_of_bin[-1]
    n_bands = last_band + 1
    bins_per_band = np.bincount(band_of_bin, minlength=n_bands).astype(np.float64)
    power_scale = 4.0 / (l_fft * l_fft)

    level_sum = 0.01
    level_snr_sum = 0.0
    lsd_bin_sum = 0.0
    lsd_band_sum = 0.0
    band_sum_ref = np.zeros(n_bands)
    band_sum_eval = np.zeros(n_bands)
    frame_views = (sliding_window_view(ref[:n_samples], l_frame)[::l_frame],
                   sliding_window_view(ev[:n_samples], l_frame)[::l_frame])
    fft_views = (sliding_window_view(ref_padded[fft_begin:], l_fft)[::l_frame],
                 sliding_window_view(ev_padded[fft_begin:], l_fft)[::l_frame])

    for start in range(0, n_frames, FRAMES_PER_BLOCK):
        stop = min(start + FRAMES_PER_BLOCK, n_frames)
        r = frame_views[0][start:stop]
        e = frame_views[1][start:stop]
        sig = 0.01 + np.einsum("ij,ij->i", r, r)
        d = r - e
        diff = 0.01 + np.einsum("ij,ij->i", d, d)
        snr = 10 * np.log10(sig / (diff + 0.1) + 1e-5)
        level = np.maximum(10 * np.log10(sig / l_frame + 1e-5), 0.0)
        level_sum += level.sum()
        level_snr_sum += (level * snr).sum()

        spec_ref = np.fft.rfft(fft_views[0][start:stop] * window, n_fft)[:, 1:]
        spec_ev = np.fft.rfft(fft_views[1][start:stop] * window, n_fft)[:, 1:]
        p_ref = spec_ref.real ** 2 + spec_ref.imag ** 2
        p_ev = spec_ev.real ** 2 + spec_ev.imag ** 2
        # The bin n_fft/2 holds its real value twice in the packed layout.
        p_ref[:, -1] = 2 * spec_ref.real[:, -1] ** 2
        p_ev[:, -1] = 2 * spec_ev.real[:, -1] ** 2

        active = vad[start:stop]
        if active.any():
            means_ref = np.add.reduceat(p_ref[active], np.searchsorted(band_of_bin, np.arange(n_bands)), axis=1)
            means_ev = np.add.reduceat(p_ev[active], np.searchsorted(band_of_bin, np.arange(n_bands)), axis=1)
            band_sum_ref += np.maximum(power_scale * means_ref / bins_per_band, 0.03).sum(axis=0)
            band_sum_eval += np.maximum(power_scale * means_ev / bins_per_band, 0.03).sum(axis=0)

        log_diff_sq = (np.log10(p_ref + 1e-5) - np.log10(p_ev + 1e-5)) ** 2
        lsd_bin_sum += np.sqrt(100 * log_diff_sq.mean(axis=1)).sum()
        band_means = np.add.reduceat(log_diff_sq, np.searchsorted(band_of_bin, np.arange(n_bands)), axis=1) / bins_per_band
        lsd_band_sum += np.sqrt(100 * band_means.mean(axis=1)).sum()

    measured = 0.01 + n_frames
    print(f"weighted SNR {level_snr_sum / level_sum:.2f} dB, LSD {lsd_bin_sum / measured:.6f} dB "
          f"(bins), {lsd_band_sum / measured:.6f} dB (bands)")
    lower = np.concatenate([[0.0], edges[:-1]])
    for b in range(n_bands):
        if band_sum_ref[b] == 0.0:
            break
        ratio = band_sum_eval[b] / band_sum_ref[b]
        print(f"band {b:2d} ({lower[b]:5.0f} Hz - {edges[b]:5.0f} Hz) {10 * np.log10(ratio + 1e-5):+10.6f} dB "
              f"({(ratio - 1) * 100:+7.2f}%)")


if __name__ == "__main__":
    main()
