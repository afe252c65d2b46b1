// Real streams for tests and benchmarks: the access units of a generated stream
// file as a client's extractor hands them over, the pictures libavcodec
// decodes from them directly (the reference), and the pictures a component
// returned, both reduced to what is compared: the size and crop of each
// picture and the digests of its shown Y, U and V samples.
#pragma once

#include <C2Buffer.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kx2streams {

struct StreamUnit {
    std::vector<uint8_t> bytes;
};

// The access units of a generated stream (Annex B units for AVC and HEVC,
// frames for VP8 and VP9), in decode order; empty when it cannot be read.
std::vector<StreamUnit> ReadStream(const std::string& file);
// The generated file's path.
std::string StreamPath(const std::string& file);

// A picture reduced to what the runs compare.
struct Picture {
    uint32_t width = 0, height = 0;  // shown size
    uint32_t bitDepth = 8;
    // Digests of the shown Y, U and V samples: 8-bit bytes, or 10-bit samples
    // as little-endian 16-bit words.
    std::array<std::string, 3> planes;
    // The same planes as the platform converts them to 8 bits (the top 8 of
    // 10), to compare with a converted output.
    std::array<std::string, 3> planes8;
};

// What libavcodec makes of one access unit when it decodes the stream itself.
struct Reference {
    bool picture = false;  // a picture came from this unit
    Picture shown;
    bool keyFrame = false;
    bool damaged = false;                         // refused, or a picture flagged corrupt
    int primaries = 2, transfer = 2, matrix = 2;  // H.273 codes
    bool fullRange = false;
    int sarNum = 0, sarDen = 1;
};

// Decodes `units` with libavcodec's `decoder` ("h264", "hevc", "vp8", "vp9"),
// one packet per unit and single-threaded, as a client of libavcodec would;
// the answer has one entry per unit.
std::vector<Reference> DecodeReference(const std::string& decoder,
                                       const std::vector<StreamUnit>& units);

// A component's output picture: the block's pixels in its layout (the capture
// layouts of the platform, or planar YV12 after a conversion), over its crop.
// False, with `error` saying why, when it cannot be read.
bool ReadPicture(const C2Buffer& buffer, Picture* picture, std::string* error);

}  // namespace kx2streams
