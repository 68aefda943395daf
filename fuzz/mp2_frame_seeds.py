#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/mp2_frame_fuzz.cpp from the reference ETI recording: logical
frames of its MPEG Layer II sub-channel (128 kbit/s, 48 kHz, with CRC), as they are, without CRC
(protection bit set), and relabelled as a 24 kHz stream whose frames span two logical frames.
Each seed starts with the byte that picks the logical frame size (3 * (8 + 8 * n) bytes).

    fuzz/mp2_frame_seeds.py ../shared/testsignals/verif_A.eti.gz fuzz/corpus/mp2_frame
"""
import gzip
import pathlib
import sys

ETI_FRAME = 6144
FIC_BYTES = 96  # transmission mode I
SUBCHANNEL = 3


def subchannel_frames(eti_gz, subch):
    data = gzip.open(eti_gz, "rb").read()
    for at in range(0, len(data) - ETI_FRAME + 1, ETI_FRAME):
        f = data[at:at + ETI_FRAME]
        has_fic, nst = f[5] & 0x80, f[5] & 0x7F
        pos, streams = 8, []
        for _ in range(nst):
            streams.append((f[pos] >> 2, 8 * (((f[pos + 2] & 0x03) << 8) | f[pos + 3])))
            pos += 4
        pos += 4 + (FIC_BYTES if has_fic else 0)
        for scid, length in streams:
            if scid == subch:
                yield f[pos:pos + length]
            pos += length


def main():
    eti, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    frames = list(subchannel_frames(eti, SUBCHANNEL))
    size_byte = bytes([len(frames[0]) // 3 // 8 - 1])  # 384 bytes: 128 kbit/s
    seeds = {
        "crc_48k": size_byte + b"".join(frames[100:103]),
        "no_crc_48k": size_byte + b"".join(bytes([fr[0], fr[1] | 1]) + fr[2:] for fr in frames[100:103]),
        # ID bit 0 and the 48 kHz index: 24 kHz, whose 48 ms frames span two logical frames.
        "half_rate": size_byte + b"".join(
            bytes([frames[i][0], frames[i][1] & ~0x08]) + frames[i][2:] + frames[i + 1] for i in (100, 102)),
        "one_frame": size_byte + frames[150],
    }
    for name, body in seeds.items():
        (out / name).write_bytes(body)


if __name__ == "__main__":
    main()
