// Which engine a session runs, and making it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine.h"

namespace kx2sim {

enum class EngineKind { kSynthetic, kReal };

// The engine for a session whose first access unit is `data` (`size` bytes):
// the real one, unless the knobs say otherwise, step mode is on, or the unit
// is one of the simulator's own.
EngineKind ChooseEngine(const Knobs& knobs, const uint8_t* data, size_t size);

std::unique_ptr<Engine> MakeSyntheticEngine(EngineHost& host);
// A real engine for the session's node and compressed format, or null when
// there is none for them.
std::unique_ptr<Engine> MakeRealEngine(EngineHost& host);

}  // namespace kx2sim
