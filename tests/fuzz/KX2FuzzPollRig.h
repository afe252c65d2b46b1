// The poll thread of one codec instance over the scripted device: for each
// input a fresh driver wrapper with its buffer lists and reference map, the
// buffers a codec would have queued, and the real poll loop run on the
// calling thread until the script is used up. What the loop posts goes to a
// listener on its own event queue, which checks each payload as the
// component would take it; run returns once the listener has seen it all.
//
// One rig serves a whole process: the event queue, the listener and the
// blocks behind the buffers are made once; every run starts from the same
// state (the payload bytes in the buffers included), so an input always
// takes the same path.
#pragma once

#include <C2Buffer.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/KX2FuzzDevice.h"

namespace kx2 {
class EventQueue;
}

namespace kx2fuzz {

class KX2FuzzListener;

class KX2FuzzPollRig {
  public:
    // What the codec decodes or encodes.
    enum Kind : uint8_t {
        kDecoder = 0,     // pictures with a metadata plane
        kEncoderAvc = 1,  // bitstream, AVC codec-specific data
        kEncoderHevc = 2,
        kKindCount = 3,
    };

    // Buffers queued on each list before the loop runs: inputs carry frame
    // indices kFirstFrame..; outputs are referenced under output tags 0...
    static constexpr int kBuffers = 4;
    static constexpr uint64_t kFirstFrame = 100;
    static constexpr uint32_t kWidth = 320;
    static constexpr uint32_t kHeight = 240;
    static constexpr uint32_t kMetadataSize = 16384;
    static constexpr uint32_t kBitstreamSize = 65536;

    // Installs the scripted device as the process's seam.
    KX2FuzzPollRig();
    ~KX2FuzzPollRig();

    // One input: `payload` is what the driver wrote into every metadata
    // buffer (decoder) or every bitstream buffer (encoder), from byte 0.
    void run(Kind kind, const std::vector<uint8_t>& payload,
             std::vector<KX2FuzzDevice::Round> script);

  private:
    struct Blocks {
        std::vector<std::shared_ptr<C2LinearBlock>> inputs;
        std::vector<std::shared_ptr<C2GraphicBlock>> pictures;
        std::vector<std::shared_ptr<C2LinearBlock>> metadata;
        std::vector<std::shared_ptr<C2LinearBlock>> bitstreams;
    };
    // The CPU view of one block the payload goes into, and how much of it
    // the last run wrote.
    struct Written {
        uint8_t* base = nullptr;
        uint32_t capacity = 0;
        uint32_t used = 0;
    };

    void writePayload(std::vector<Written>& targets, const std::vector<uint8_t>& payload);

    KX2FuzzDevice mDevice;
    std::shared_ptr<kx2::EventQueue> mQueue;
    std::shared_ptr<KX2FuzzListener> mListener;
    Blocks mBlocks;
    std::vector<C2WriteView> mViews;  // keep the payload mappings open
    std::vector<Written> mMetadataBytes;
    std::vector<Written> mBitstreamBytes;
};

}  // namespace kx2fuzz
