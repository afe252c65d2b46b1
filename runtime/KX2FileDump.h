// Buffer dumps for debugging: the buffers of one stream written, in order,
// to files under the dump folder.
//
// A compressed (linear) stream goes into one elementary-stream file with its
// codec-specific data first; raw (graphic) pictures go into planar YUV or RGB
// files without row or plane padding, a new file whenever the width, height or
// pixel format changes. A dump is used only by its component's event-queue
// thread and takes no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "runtime/KX2Buffer.h"
#include "runtime/KX2Types.h"

class C2Buffer;

namespace kx2 {

class KX2FileDump {
  public:
    // A dump whose file names are generated from the creation time, the
    // component id, the dump name and, for pictures, the geometry.
    static KX2Status Create(const std::string& mime, uint32_t id, const std::string& name,
                            std::unique_ptr<KX2FileDump>* out);
    // A dump that writes to `fileName`.
    static KX2Status Create(const std::string& mime, const std::string& fileName,
                            std::unique_ptr<KX2FileDump>* out);

    KX2FileDump(const std::string& mime, uint32_t id, bool generated, const std::string& name,
                const std::string& fileName);
    virtual ~KX2FileDump();
    KX2FileDump(const KX2FileDump&) = delete;
    KX2FileDump& operator=(const KX2FileDump&) = delete;

    // Appends one buffer to the stream.
    KX2Status write(const std::shared_ptr<KX2Buffer>& buffer);
    // Wraps a client's buffer (recording the payload size of a compressed
    // picture) and appends it.
    KX2Status write(const std::shared_ptr<C2Buffer>& buffer);

    KX2Status openFile();
    KX2Status closeFile();

    const char* fileName() const { return mFileName; }
    uint32_t dumped() const { return mDumped; }

    // File extension of a media type ("bin" for any other).
    static const char* ExtForMime(const std::string& mime);
    // Payload size of a bandwidth-compressed picture of `format`; 0 for an
    // empty picture.
    static uint32_t CompressedSizeFor(uint32_t format, uint32_t width, uint32_t height);

  private:
    void generateFileName();
    KX2Status dumpLinear(const std::shared_ptr<KX2Buffer>& buffer);
    KX2Status dumpGraphicCompressed(const std::shared_ptr<KX2Buffer>& buffer);
    KX2Status dumpGraphicUnCompressed(const std::shared_ptr<KX2Buffer>& buffer);

    std::string mName;
    uint32_t mId;
    bool mGenerated;
    bool mGraphic = false;
    std::string mExtension;
    char mTimeStamp[128] = {};
    char mFileName[128] = {};
    uint32_t mDumped = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mFormat = 0;
    FILE* mFile = nullptr;
};

// The dumps of one component, chosen by the dump mask when it is initialised.
struct KX2ComponentDumps {
    std::unique_ptr<KX2FileDump> preConverted;  // encoder input before conversion
    std::unique_ptr<KX2FileDump> input;
    std::unique_ptr<KX2FileDump> output;
    std::unique_ptr<KX2FileDump> postConverted;  // decoder output after conversion

    // Encoders: bit 6 "pre_converted", bit 4 "input", bit 5 "output";
    // others: bit 0 "input", bit 1 "output", bit 2 "post_converted". The raw
    // side of a component is "video/raw", the other its media type. A secure
    // component's buffers hold protected content and are never dumped.
    static void Create(uint32_t mask, ComponentKind kind, const std::string& mime, uint32_t id,
                       bool secure, KX2ComponentDumps* out);
};

}  // namespace kx2
