#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/mp2_frame_fuzz.cpp and fuzz/mp2_decoder_fuzz.cpp, which take the
same input, from the reference ETI recording: logical frames of its MPEG Layer II sub-channel
(128 kbit/s, 48 kHz, with CRC), as they are, without CRC (protection bit set), and relabelled as
a 24 kHz stream at 64 kbit/s whose frames span two logical frames of a 64 kbit/s sub-channel, with
and without CRC. Each seed starts with the byte that picks the logical frame size (3 * (8 + 8 * n)
bytes).

    fuzz/mp2_frame_seeds.py ../shared/testsignals/verif_A.eti.gz fuzz/corpus/mp2_frame fuzz/corpus/mp2_decoder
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


def size_byte(kbps):
    return bytes([kbps // 8 - 1])


def without_crc(frame):
    return bytes([frame[0], frame[1] | 1]) + frame[2:]


# Bits of the allocation field per sub-band at the low sampling frequencies (all 30 carry one).
NBAL_LSF = [4, 4, 4, 4] + [3] * 7 + [2] * 19
JOINT_STEREO_BOUND = [4, 8, 12, 16]


def crc16(crc, data, bits):
    """CRC-16 with generator x^16 + x^15 + x^2 + 1 over the first `bits` bits of `data`, MSB first."""
    for i in range(bits):
        bit = (data[i // 8] >> (7 - i % 8)) & 1
        feedback = ((crc >> 15) & 1) != bit
        crc = (crc << 1) & 0xFFFF
        if feedback:
            crc ^= 0x8005
    return crc


def lsf_crc(frame):
    """The CRC word of a low-sampling-frequency frame: over the header's last 16 bits, the bit
    allocation and the scale-factor selection that the allocation calls for."""
    mode = frame[3] >> 6
    channels = 1 if mode == 3 else 2
    bound = JOINT_STEREO_BOUND[(frame[3] >> 4) & 3] if mode == 1 else len(NBAL_LSF)
    data, pos, scfsi = frame[6:], 0, 0
    for sb, nbal in enumerate(NBAL_LSF):
        for _ in range(channels if sb < bound else 1):
            alloc = 0
            for _ in range(nbal):
                alloc = alloc << 1 | (data[pos // 8] >> (7 - pos % 8)) & 1
                pos += 1
            if alloc:
                scfsi += 1 if sb < bound else channels
    return crc16(crc16(0xFFFF, frame[2:4], 16), data, pos + 2 * scfsi)


def half_rate(frame):
    # ID bit 0 with the 48 kHz index is 24 kHz; bit rate index 8 is then 64 kbit/s, and a frame
    # of 384 bytes lasts 48 ms. The other allocation table moves the bits the CRC covers, so a
    # frame with one gets it anew.
    relabelled = bytes([frame[0], frame[1] & ~0x08]) + frame[2:]
    if frame[1] & 1:
        return relabelled
    return relabelled[:4] + lsf_crc(relabelled).to_bytes(2, "big") + relabelled[6:]


def main():
    eti, outs = pathlib.Path(sys.argv[1]), [pathlib.Path(p) for p in sys.argv[2:]]
    frames = list(subchannel_frames(eti, SUBCHANNEL))
    kbps = len(frames[0]) // 3  # 384 bytes: 128 kbit/s
    seeds = {
        "crc_48k": size_byte(kbps) + b"".join(frames[100:103]),
        "no_crc_48k": size_byte(kbps) + b"".join(without_crc(fr) for fr in frames[100:103]),
        "half_rate": size_byte(kbps // 2) + b"".join(half_rate(frames[i]) for i in (100, 101)),
        "half_rate_no_crc": size_byte(kbps // 2) + b"".join(half_rate(without_crc(frames[i])) for i in (100, 101)),
        "one_frame": size_byte(kbps) + frames[150],
    }
    for out in outs:
        out.mkdir(parents=True, exist_ok=True)
        for name, body in seeds.items():
            (out / name).write_bytes(body)


if __name__ == "__main__":
    main()
