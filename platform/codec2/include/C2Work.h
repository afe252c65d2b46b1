// Host stand-in for the Codec2 work items: the frame data that travels in and
// out of a component, the worklets that describe a component's part of a
// work, the results of a rejected setting, and the outline of a work.
// Written for this project from what the library uses.
#pragma once

#include <C2.h>
#include <C2Buffer.h>
#include <C2Config.h>
#include <C2Param.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// Why a setting was not applied: the failure, the parameter or field it is
// about (with the values it would take, where known) and the parameters or
// fields it conflicts with.
struct C2SettingResult {
    enum Failure : uint32_t {
        READ_ONLY,    // the parameter cannot be set
        MISMATCH,     // the parameter's size or index does not fit its declaration
        BAD_VALUE,    // the value is not supported
        BAD_TYPE,     // the parameter is not of the expected kind
        BAD_PORT,     // the parameter's port or stream does not exist
        BAD_INDEX,    // the parameter is not supported
        CONFLICT,     // the value conflicts with other settings
        UNSUPPORTED,  // the setting cannot be made now
    };

    Failure failure;
    C2ParamFieldValues field;
    std::vector<C2ParamFieldValues> conflicts;

    C2SettingResult(Failure f, const C2ParamFieldValues& fieldValues)
        : failure(f), field(fieldValues) {}
    C2SettingResult(Failure f, C2ParamFieldValues&& fieldValues)
        : failure(f), field(std::move(fieldValues)) {}
};

// The data of one side of a work: flags, ordinal, buffers, parameter changes
// that take effect with this frame and side-data buffers.
struct C2FrameData {
    enum flags_t : uint32_t {
        FLAG_DROP_FRAME = 1u << 0,
        FLAG_END_OF_STREAM = 1u << 1,
        FLAG_DISCARD_FRAME = 1u << 2,
        FLAG_INCOMPLETE = 1u << 3,
        FLAG_CORRECTED = 1u << 4,
        FLAG_CORRUPT = 1u << 5,
        FLAG_CODEC_CONFIG = 1u << 31,
    };

    flags_t flags;
    C2WorkOrdinalStruct ordinal;
    std::vector<std::shared_ptr<C2Buffer>> buffers;
    std::vector<std::unique_ptr<C2Param>> configUpdate;
    std::vector<std::shared_ptr<C2InfoBuffer>> infoBuffers;

    C2FrameData() : flags(flags_t(0)) {}
    C2FrameData(C2FrameData&&) = default;
    C2FrameData& operator=(C2FrameData&&) = default;
};

// One component's share of a work: which component, the tunings it applied,
// the settings it refused, and what it produced.
struct C2Worklet {
    c2_node_id_t component;
    std::vector<std::unique_ptr<C2Tuning>> tunings;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    C2FrameData output;

    C2Worklet() : component(0) {}
};

// A unit of work: the input frame, the worklets (one per component of the
// chain), how many of them were processed and the result.
struct C2Work {
    C2FrameData input;
    std::list<std::unique_ptr<C2Worklet>> worklets;
    uint32_t workletsProcessed;
    c2_status_t result;

    C2Work() : workletsProcessed(0), result(C2_OK) {}
};

// What a client announces of a work before queueing it.
struct C2WorkOutline {
    C2WorkOrdinalStruct ordinal;
    std::vector<c2_node_id_t> chain;
};
