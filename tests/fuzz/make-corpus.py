#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: tests/fuzz/corpus/<target>/.

Each seed is a small, well-formed input in the encoding its target's source
describes at the top (all integers little-endian). The fuzzers mutate from
there; the seeds only need to reach every path once. Rerun after changing an
encoding:  python3 tests/fuzz/make-corpus.py
"""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def words(*ws):
    return b"".join(u32(w) for w in ws)


def f32(v):
    return struct.pack("<f", v)


# ---- client parameters (KX2FuzzParam) ----------------------------------------

def raw_index(index):
    return u8(0) + u32(index)


def known_index(k):
    return u8(1) + u8(k)


def param(index_bytes, size, body=b""):
    """A parameter: its index encoding, declared size, then the body."""
    body = body + b"\0" * (size - 8 - len(body)) if size >= 8 else b""
    return index_bytes + u16(size) + body


def entry(p):
    return u8(0) + p  # an even tag: a parameter follows


# Registry order (names compared byte-wise: the legacy names first).
AVC_DECODER = 10
AVC_ENCODER = 12
HEVC_DECODER = 13
HEVC_ENCODER = 15
VP8_ENCODER = 17
VP9_DECODER_SECURE = 19
LEGACY_AVC_DECODER = 0

PICTURE_SIZE_IN = 0xC2001800
PICTURE_SIZE_OUT = 0xD2001800
MAX_PICTURE_SIZE = 0x52002003
BITRATE = 0xD2001000
BITRATE_MODE = 0x52001001
VIDEO_BITRATE_MODE = 0x5200800D
INTRA_PERIOD = 0x52008001
GOP = 0x52002004
FRAME_RATE = 0xC2002000
OPERATING_RATE = 0x60000823
MEDIA_TYPE_OUT = 0x9001080C
BLOCK_POOLS = 0x5001081A
TEMPORAL_LAYERING = 0x52012007
HDR_STATIC = 0xD200180A
COLOR_ASPECTS_IN = 0xC2001809
DEFAULT_COLOR = 0x5200180B
PROFILE_LEVEL = 0xD2000808
SLICE_SPACING = 0x5200800C
PRIORITY = 0x60000824
INTRA_REFRESH = 0xD2008002
TILE_LAYOUT = 0xD2002800
ROTATION = 0x42008007


def config_seeds():
    seeds = {}
    seeds["decoder-size"] = (u8(AVC_DECODER) + u8(0) +
                             entry(param(raw_index(PICTURE_SIZE_IN), 16, words(1920, 1080))) +
                             entry(param(raw_index(MAX_PICTURE_SIZE), 16, words(3840, 2160))))
    seeds["encoder-rate"] = (u8(AVC_ENCODER) + u8(1) +
                             entry(param(raw_index(BITRATE), 12, words(4000000))) +
                             entry(param(raw_index(BITRATE_MODE), 12, words(1))) +
                             entry(param(raw_index(FRAME_RATE), 12, f32(30.0))) +
                             entry(param(raw_index(OPERATING_RATE), 12, f32(60.0))))
    seeds["encoder-gop"] = (u8(HEVC_ENCODER) + u8(1) +
                            entry(param(raw_index(INTRA_PERIOD), 20, words(29, 2, 60))) +
                            entry(param(raw_index(GOP), 12, words(30))) +
                            entry(param(raw_index(VIDEO_BITRATE_MODE), 12, words(2))) +
                            entry(param(raw_index(SLICE_SPACING), 12, words(12000))))
    seeds["encoder-layers"] = (u8(AVC_ENCODER) + u8(2) +
                               entry(param(raw_index(TEMPORAL_LAYERING), 28,
                                           words(3, 1) + f32(0.5) + f32(0.3) + f32(0.2))) +
                               entry(param(raw_index(INTRA_REFRESH), 16, words(1, 10))) +
                               entry(param(raw_index(ROTATION), 12, words(90))))
    seeds["media-type-and-pools"] = (u8(HEVC_DECODER) + u8(0) +
                                     entry(param(raw_index(MEDIA_TYPE_OUT), 108, b"video/raw\0")) +
                                     entry(param(raw_index(BLOCK_POOLS), 16, u64(7))) +
                                     entry(param(raw_index(PRIORITY), 12, words(0xFFFFFFFF))))
    seeds["colors-hdr"] = (u8(VP9_DECODER_SECURE) + u8(0) +
                           entry(param(raw_index(COLOR_ASPECTS_IN), 24, words(1, 1, 3, 1))) +
                           entry(param(raw_index(DEFAULT_COLOR), 24, words(2, 4, 6, 3))) +
                           entry(param(raw_index(HDR_STATIC), 56,
                                       b"".join(f32(x) for x in
                                                (0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127,
                                                 0.329, 1000.0, 0.005, 1000.0, 400.0)))))
    seeds["known-short-and-null"] = (u8(VP8_ENCODER) + u8(8 | 3) + u8(1) +
                                     entry(param(known_index(0), 4)) +
                                     entry(param(known_index(3), 9, b"\x01")) +
                                     entry(param(u8(2) + u8(5) + u32(0x10000000), 16,
                                                 words(5, 5))))
    seeds["legacy-profile-tiles"] = (u8(LEGACY_AVC_DECODER) + u8(4) +
                                     entry(param(raw_index(PROFILE_LEVEL), 16, words(0x1008, 0x1011))) +
                                     entry(param(raw_index(TILE_LAYOUT), 28, words(64, 64, 2, 2, 0))) +
                                     entry(param(raw_index(PICTURE_SIZE_OUT), 16, words(0, 0))))
    return seeds


def query_seeds():
    seeds = {}
    seeds["stack-sizes"] = (u8(AVC_DECODER) + u8(0) + u8(3) +
                            entry(param(raw_index(PICTURE_SIZE_OUT), 16)) +
                            entry(param(raw_index(MAX_PICTURE_SIZE), 12)) +
                            u8(1) +
                            raw_index(PICTURE_SIZE_IN) + raw_index(MEDIA_TYPE_OUT))
    seeds["heap-encoder"] = (u8(AVC_ENCODER) + u8(0) + u8(0) +
                             raw_index(TEMPORAL_LAYERING) + raw_index(INTRA_PERIOD) +
                             raw_index(BLOCK_POOLS) + raw_index(HDR_STATIC) +
                             known_index(0) + known_index(7) + u8(3) + u8(2) + u8(1))
    seeds["no-heap-vector"] = (u8(HEVC_ENCODER) + u8(1) + u8(1) +
                               entry(param(raw_index(BITRATE), 12)) +
                               raw_index(BITRATE))
    seeds["stack-flexible"] = (u8(HEVC_DECODER) + u8(0) + u8(2) +
                               entry(param(raw_index(MEDIA_TYPE_OUT), 108)) +
                               entry(param(raw_index(TEMPORAL_LAYERING), 24)))
    return seeds


# ---- the store's parameters --------------------------------------------------

def store_seeds():
    ion = lambda usage: param(known_index(0), 32, u64(usage) + words(1 << 20, 0, 0, 0))
    colors = lambda fmt, n: param(known_index(1), 8 + 16 * n, words(fmt, 8, 1, 1) * n)
    seeds = {}
    seeds["query-both"] = u8(0) + u8(0) + u8(2) + known_index(0) + known_index(1)
    seeds["query-stack"] = (u8(0) + u8(2) + entry(ion(0)) + entry(colors(0, 1)) + u8(0))
    seeds["config-ion-secure"] = (u8(1) + u8(1) + entry(ion(0xA)) +
                                  u8(0) + u8(0) + u8(1) + known_index(0))
    seeds["config-colors"] = (u8(1) + u8(2) + entry(colors(0x7FA30C04, 1)) +
                              entry(colors(0x32315659, 2)))
    seeds["config-empty-array"] = u8(1) + u8(1) + entry(colors(0, 0)) + u8(5) + u8(0)
    seeds["supported-values"] = (u8(2) + u8(3) +
                                 known_index(0) + u16(8) + u16(8) + u8(0) +
                                 known_index(0) + u16(16) + u16(4) + u8(1) +
                                 known_index(1) + u16(8) + u16(4) + u8(7))
    seeds["describe"] = (u8(3) + raw_index(PICTURE_SIZE_OUT) + u8(3) + raw_index(HDR_STATIC) +
                         u8(3) + raw_index(0x8000) + u8(3) + known_index(0))
    return seeds


# ---- metadata records --------------------------------------------------------

INDEX_RECORD = 0x7F100002
SAR_RECORD = 0x7F100003
SIGNAL_RECORD = 0x7F100006
OUTPUT_CROP = 0x0700000F


def record(kind, data_words, size=None):
    body = words(*data_words)
    total = 20 + len(body) if size is None else size
    return words(total, 1, 9, kind, len(body)) + body


def crop_record(left=0, top=0, w=320, h=240, depth=8):
    return record(INDEX_RECORD, [OUTPUT_CROP, 0, 0, 0, left, top, w, h, w, h, 7, depth, depth] +
                  list(range(0x11, 0x19)))


def sar_record(w=4, h=3):
    return record(SAR_RECORD, [20, 1, 10, w, h])


def signal_record(full=0, primaries=1, transfer=1, matrix=1, present=1):
    return record(SIGNAL_RECORD, [present, 0, 0, 0, full, present, primaries, transfer, matrix] +
                  [0] * 6)


END_RECORD = words(24, 0, 0, 0, 0, 0)
METADATA = crop_record() + sar_record() + signal_record() + END_RECORD


def metadata_seeds():
    seeds = {}
    seeds["all-records"] = u8(0) + u16(200) + METADATA
    seeds["wanted-sar"] = u8(1) + u32(0x8000) + u16(0) + METADATA
    seeds["null-wanted"] = u8(4) + u16(105) + signal_record(1, 9, 16, 9) + sar_record(16, 9)
    seeds["unknown-colors"] = u8(0) + u16(80) + signal_record(0, 12, 99, 77) + END_RECORD
    seeds["short-records"] = (u8(0) + u16(60) + record(SAR_RECORD, [20, 1]) +
                              record(INDEX_RECORD, [OUTPUT_CROP, 0, 0]) +
                              record(INDEX_RECORD, [5]) + words(200, 0, 0, SAR_RECORD))
    seeds["zero-size"] = u8(0) + u16(24) + words(0, 0, 0, SAR_RECORD, 0)
    return seeds


# ---- poll thread: events and buffers ------------------------------------------

DECODER, ENCODER_AVC, ENCODER_HEVC = 0, 1, 2


def event(sel, payload=b""):
    return u8(sel) + u8(len(payload)) + payload


def raw_event(type_, payload=b""):
    return u8(10) + u32(type_) + u8(len(payload)) + payload


def events_seeds():
    seeds = {}
    seeds["insufficient"] = u8(DECODER) + u8(0) + event(2, words(1080, 1920, 10))
    seeds["sufficient-same-size"] = u8(DECODER) + u8(0) + event(1, words(240, 320))
    seeds["sufficient-new-size"] = u8(DECODER) + u8(0) + event(1, words(720, 1280))
    seeds["continue-fails"] = u8(DECODER) + u8(1) + event(1, words(240, 320)) + event(0)
    seeds["release-references"] = (u8(DECODER) + u8(0) + event(5, words(33, 0, 2)) +
                                   event(5, words(33, 0, 2)) + event(5, words(40, 0, 9)))
    seeds["flush-and-ignored"] = (u8(ENCODER_AVC) + u8(0) + event(0) + event(3) + event(6) +
                                  event(8) + raw_event(0x08001009, words(1)) + u8(14) + u8(15))
    seeds["system-error"] = u8(DECODER) + u8(0) + event(0) + event(4) + event(0)
    seeds["overload"] = u8(ENCODER_HEVC) + u8(0) + event(7)
    seeds["unsupported"] = u8(DECODER) + u8(0) + event(9)
    seeds["dequeue-fails"] = u8(DECODER) + u8(0) + u8(13)
    return seeds


CAPTURE, OUTPUT = 9, 10
EOS, KEYFRAME, SYNC, CORRUPT, MORE, READ_ONLY = (0x02000000, 0x8, 0x80000000, 0x00400000,
                                                 0x80, 0x04000000)


def buffer(index, flags=0, planes=2, sec=0, usec=0, used0=0, offset0=0, in_tag=0, out_tag=0,
           used1=0, offset1=0, type_sel=0, raw_type=None, wide_index=False):
    b = u8(type_sel) + (u32(raw_type) if type_sel == 2 else b"")
    b += (u8(1) + u32(index)) if wide_index else (u8(0) + u8(index))
    b += u32(flags) + u8(planes) + u64(sec) + u32(usec)
    b += u32(used0) + u32(offset0) + u32(in_tag) + u32(out_tag) + u32(used1) + u32(offset1)
    return b


def ready(events, captures=(), outputs=()):
    return u8(5) + u8(events) + u8(len(captures)) + u8(len(outputs)) + b"".join(captures) + \
        b"".join(outputs)


POLLIN_BIT, POLLRDNORM_BIT, POLLOUT_BIT, POLLWRNORM_BIT, POLLPRI_BIT = 1, 2, 4, 8, 16

AVC_STREAM = (b"\0\0\0\x01\x67" + bytes(range(1, 16)) + b"\0\0\0\x01\x68" + b"\xce\x3c\x80" +
              b"\0\0\0\x01\x65" + b"\x88" * 24)
HEVC_STREAM = (b"\0\0\0\x01\x40\x01" + b"\x0c" * 10 + b"\0\0\0\x01\x42\x01" + b"\x01" * 12 +
               b"\0\0\0\x01\x44\x01" + b"\xc1\x72" + b"\0\0\0\x01\x26\x01" + b"\xaf" * 20)


def buffers_seeds():
    seeds = {}
    md = METADATA
    seeds["decoder-frames"] = (u8(DECODER) + u16(len(md)) + md +
                               ready(POLLIN_BIT | POLLOUT_BIT,
                                     [buffer(0, KEYFRAME, 2, 0, 0, 4096, 0, 101, 0, len(md), 0),
                                      buffer(1, 0, 2, 0, 33333, 4096, 0, 102, 1, len(md), 0)],
                                     [buffer(0, 0, 1), buffer(1, 0, 1)]))
    seeds["decoder-flags-references"] = (
        u8(DECODER) + u16(len(md)) + md +
        ready(POLLRDNORM_BIT,
              [buffer(2, SYNC | CORRUPT | MORE | READ_ONLY, 2, 1, 5, 100, 0, 103, 2, len(md), 0),
               buffer(3, EOS, 2, 2, 0, 0, 0, 0, 3, 0, 0)]) +
        ready(POLLWRNORM_BIT, [], [buffer(2, 0, 1), buffer(3, 0, 1)]))
    seeds["decoder-drop-and-strays"] = (
        u8(DECODER) + u16(0) +
        ready(POLLIN_BIT, [buffer(0, 0, 2, 0, 0, 0, 0, 0, 0),
                           buffer(63, 0, 2, 0, 0, 10, 0, 101, 0),
                           buffer(0xFFFFFFFF, 0, 9, wide_index=True)]) +
        ready(POLLOUT_BIT, [], [buffer(9, 0, 1), buffer(0, 0, 1, type_sel=1)]))
    seeds["decoder-metadata-offsets"] = (
        u8(DECODER) + u16(len(md) + 16) + b"\0" * 16 + md +
        ready(POLLIN_BIT, [buffer(0, 0, 2, 0, 0, 1, 0, 101, 0, len(md) + 16, 16),
                           buffer(1, 0, 2, 0, 0, 1, 0, 102, 1, 0x10000, 0xFFFFFFF0)]))
    seeds["encoder-avc-csd"] = (
        u8(ENCODER_AVC) + u16(len(AVC_STREAM)) + AVC_STREAM +
        ready(POLLIN_BIT | POLLOUT_BIT,
              [buffer(0, KEYFRAME, 1, 0, 0, len(AVC_STREAM), 0, 101, 0),
               buffer(1, 0, 1, 0, 33333, len(AVC_STREAM), 4, 102, 1)],
              [buffer(0, 0, 1)]))
    seeds["encoder-hevc-csd"] = (
        u8(ENCODER_HEVC) + u16(len(HEVC_STREAM)) + HEVC_STREAM +
        ready(POLLIN_BIT, [buffer(0, SYNC, 1, 0, 0, len(HEVC_STREAM), 0, 101, 0)]))
    seeds["poll-results"] = (u8(DECODER) + u16(0) + u8(0) + u8(1) +
                             ready(POLLPRI_BIT) + u8(2))
    seeds["poll-fd-error"] = u8(ENCODER_AVC) + u16(0) + u8(0) + u8(3)
    seeds["stop"] = u8(DECODER) + u16(0) + u8(4) + ready(POLLIN_BIT, [buffer(0, 0, 2)])
    seeds["unknown-type"] = (u8(DECODER) + u16(0) +
                             ready(POLLIN_BIT, [buffer(0, 0, 2, type_sel=2, raw_type=11)]))
    return seeds


# ---- header scanners -----------------------------------------------------------

def avc_seeds():
    sps = b"\0\0\0\x01\x67" + bytes(range(1, 16))
    pps = b"\0\0\0\x01\x68\xce\x3c\x80"
    idr = b"\0\0\0\x01\x65" + b"\x88\x84" * 8
    return {
        "sps-pps-idr": sps + pps + idr,
        "sps-pps": sps + pps,
        "sei-sps-pps-slice": b"\0\0\0\x01\x06\x05\x10" + sps + pps + b"\0\0\0\x01\x41\x9a",
        "three-byte-start": b"\0\0\x01\x67\x42\x00\x1f",
        "idr-only": idr,
        "long-payload": sps + pps + b"\0\0\0\x01\x65" + bytes((i * 7 + 3) % 251 + 1
                                                              for i in range(1200)) + pps,
    }


def hevc_seeds():
    vps = b"\0\0\0\x01\x40\x01\x0c\x01\xff\xff"
    sps = b"\0\0\0\x01\x42\x01\x01\x01\x60\x00"
    pps = b"\0\0\0\x01\x44\x01\xc1\x72"
    slice_ = b"\0\0\0\x01\x26\x01\xaf\x06"
    return {
        "vps-sps-pps-idr": vps + sps + pps + slice_,
        "vps-sps-pps": vps + sps + pps,
        "aud-then-sets": b"\0\0\0\x01\x46\x01\x50" + vps + sps + pps + slice_,
        "slice-only": slice_ * 3,
        "long-payload": vps + sps + pps + b"\0\0\0\x01\x26\x01" +
        bytes((i * 5 + 1) % 253 + 1 for i in range(1500)),
    }


# ---- color converter -------------------------------------------------------------

def convert_seeds():
    seeds = {}
    names = ["rgba", "yv12", "nv12rakz", "tp10", "i420", "nv12", "rgbarakz"]
    dests = {"rgba": (0, 1), "yv12": (0, 1), "nv12rakz": (2,), "tp10": (2,), "i420": (0,),
             "nv12": (2,), "rgbarakz": (0,)}
    for i, name in enumerate(names):
        for d in dests[name]:
            for big in (0, 1):
                seeds["%s-to-%d-%s" % (name, d, "big" if big else "small")] = u8(i | big << 3) + u8(d)
    seeds["yv12-odd-width"] = u8(1) + u8(0) + u32(1)
    seeds["yv12-crop"] = u8(1) + u8(0) + words(*([0] * 14)) + words(2, 2, 30, 20)
    seeds["rgba-stride"] = u8(0) + u8(0) + words(0, 0, 8)
    seeds["offset-and-size"] = u8(8 | 1) + u8(1) + words(0, 0, 0, 0, 0, 0, 0x1000, 0x2000)
    return seeds


TARGETS = {
    "config_vb": config_seeds,
    "query_vb": query_seeds,
    "store_params": store_seeds,
    "metadata_extract": metadata_seeds,
    "poll_events": events_seeds,
    "poll_buffers": buffers_seeds,
    "avc_headers": avc_seeds,
    "hevc_headers": hevc_seeds,
    "color_convert": convert_seeds,
}


def main():
    for target, make in TARGETS.items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in make().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%-18s %d seeds" % (target, len(make())))


if __name__ == "__main__":
    main()
