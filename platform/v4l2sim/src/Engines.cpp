/*
 * Picks and builds the engine behind a session. A forced knob decides first, then step mode, then
 * the first access unit itself; the two makers bind the chosen engine to its host.
 */
#include "Engines.h"

#include "AvDecodeEngine.h"
#include "AvEncodeEngine.h"
#include "SyntheticEngine.h"

namespace kx2sim {

EngineKind ChooseEngine(const Knobs& knobs, const uint8_t* data, size_t size) {
    switch (knobs.engine) {
        case EngineChoice::kSynthetic:
            return EngineKind::kSynthetic;
        case EngineChoice::kReal:
            return EngineKind::kReal;
        case EngineChoice::kAuto:
            break;
    }
    // Only the synthetic engine can be stepped.
    if (knobs.stepMode) return EngineKind::kSynthetic;
    // The header parser doubles as the test: a unit it accepts goes to the synthetic engine, and
    // anything else counts as a real bitstream.
    AccessUnit au;
    return SyntheticEngine::ParseHeader(data, size, &au) ? EngineKind::kSynthetic
                                                         : EngineKind::kReal;
}

std::unique_ptr<Engine> MakeSyntheticEngine(EngineHost& host) {
    return std::make_unique<SyntheticEngine>(host);
}

std::unique_ptr<Engine> MakeRealEngine(EngineHost& host) {
    if (host.node() == Node::kDecoder) return AvDecodeEngine::Create(host);
    if (host.node() == Node::kEncoder) return AvEncodeEngine::Create(host);
    return nullptr;
}

}  // namespace kx2sim
