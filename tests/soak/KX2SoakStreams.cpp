/*
 * Matches components to test streams and caches each stream's units with their reference pictures.
 * For and Find hand out pointers into the constant table, and Load takes such an entry and fills a
 * process-wide map on first use.
 */
#include "KX2SoakStreams.h"

#include <map>
#include <memory>
#include <mutex>

namespace kx2soak {

namespace {

// Short streams of 176x144 (one switching from 640x360), so that a scenario
// stays quick under the sanitizers; two of them reorder their pictures.
const SoakStream kStreams[] = {
    {"avc_176x144.h264", "avc", "h264", false},
    {"avc_bframes_176x144.h264", "avc", "h264", true},
    {"avc_640x360_then_176x144.h264", "avc", "h264", false},
    {"hevc_176x144.hevc", "hevc", "hevc", true},
    {"hevc_main10_176x144.hevc", "hevc", "hevc", true},
    {"vp8_176x144.ivf", "vp8", "vp8", false},
    {"vp9_176x144.ivf", "vp9", "vp9", false},
    {"vp9_p2_176x144.ivf", "vp9", "vp9", false},
};

}  // namespace

std::vector<const SoakStream*> KX2SoakStreams::For(const std::string& component) {
    std::vector<const SoakStream*> out;
    for (const SoakStream& s : kStreams) {
        // The leading dot ties the codec to the start of a name part: ".vp9" in a component name
        // selects both vp9 entries.
        if (component.find(std::string(".") + s.codec) != std::string::npos) out.push_back(&s);
    }
    return out;
}

const SoakStream* KX2SoakStreams::Find(const std::string& file) {
    for (const SoakStream& s : kStreams) {
        if (file == s.file) return &s;
    }
    return nullptr;
}

size_t KX2SoakStreams::Loaded::nextKey(size_t at) const {
    // With key frames at 0 and 30 of 60, a search from 31 returns 0. Empty `refs` also gives 0, so
    // check for emptiness before indexing.
    for (size_t i = at; i < refs.size(); ++i) {
        if (refs[i].keyFrame) return i;
    }
    return 0;  // around to the start, which is a key frame
}

const KX2SoakStreams::Loaded& KX2SoakStreams::Load(const SoakStream& stream) {
    static std::mutex sLock;
    static std::map<std::string, std::unique_ptr<Loaded>> sLoaded;
    // Held through reading and decoding, so concurrent callers wait rather than load the same
    // stream twice.
    std::lock_guard<std::mutex> lock(sLock);
    std::unique_ptr<Loaded>& slot = sLoaded[stream.file];
    if (!slot) {
        slot = std::make_unique<Loaded>();
        slot->units = kx2streams::ReadStream(stream.file);
        slot->refs = kx2streams::DecodeReference(stream.decoder, slot->units);
        // An index must mean the same in both lists, so a count mismatch empties both. The slot
        // stays set, and later calls return the empty result without retrying.
        if (slot->refs.size() != slot->units.size()) {
            slot->units.clear();
            slot->refs.clear();
        }
    }
    return *slot;
}

}  // namespace kx2soak
