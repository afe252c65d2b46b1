/*
 * Builds the scenarios a soak executes, as plain data, and renders them as text for a report.
 * Draw() makes one by drawing from a generator seeded with the given number, so the order of the
 * draws is part of what a seed means: a draw added or removed shifts the choices after it. Sweep()
 * draws nothing and decodes its index into one driver fault applied to a fixed script, with
 * SweepCases() giving the number of distinct indices. Both take requests and errno values from the
 * same tables, whose order and length therefore decide which case a seed or an index names.
 * describe() prints either kind, optionally limited to the actions that were kept.
 */
#include "KX2SoakScenario.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "KX2SoakRandom.h"
#include "KX2SoakStreams.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2soak {

namespace {

struct Size {
    uint16_t width, height;
};

// 320x240 is the size a decoder starts at: a stream of it needs no
// reconfiguration.
const std::vector<Size> kSizes = {{320, 240},  {352, 288},   {176, 144}, {640, 480},
                                  {1280, 720}, {1920, 1080}, {96, 96},   {720, 576}};

// The requests a codec issues, with how many calls of each a scenario
// makes, roughly: the n-th call that fails is drawn below that.
struct Request {
    unsigned long request;
    // Upper bound of failNth in Draw(), so it must be at least 1. The sweep ignores it and uses
    // kSweepNth instead.
    uint32_t calls;
};
// A position in this table is a digit of the sweep index, so inserting or reordering entries
// renumbers the sweep's cases and changes what existing seeds draw. A new entry also needs a case
// in RequestName(), or reports show it as "VIDIOC_?".
const std::vector<Request> kRequests = {
    {VIDIOC_QUERYCAP, 1},    {VIDIOC_ENUM_FMT, 8},        {VIDIOC_ENUM_FRAMESIZES, 1},
    {VIDIOC_S_FMT, 6},       {VIDIOC_G_FMT, 40},          {VIDIOC_REQBUFS, 6},
    {VIDIOC_QBUF, 80},       {VIDIOC_DQBUF, 120},         {VIDIOC_STREAMON, 3},
    {VIDIOC_STREAMOFF, 3},   {VIDIOC_G_CTRL, 3},          {VIDIOC_S_CTRL, 14},
    {VIDIOC_G_EXT_CTRLS, 4}, {VIDIOC_S_EXT_CTRLS, 2},     {VIDIOC_QUERYCTRL, 2},
    {VIDIOC_S_PARM, 2},      {VIDIOC_SUBSCRIBE_EVENT, 9}, {VIDIOC_UNSUBSCRIBE_EVENT, 9},
    {VIDIOC_DQEVENT, 6},     {VIDIOC_DECODER_CMD, 4},
};

// Indexed by the sweep as well as drawn from; ErrnoName() has to know each value for the report to
// name it.
const std::vector<int> kErrnos = {EINVAL, EIO, EBUSY, ENOMEM};
const std::vector<uint32_t> kErrorEvents = {0x08001005, 0x08001008, 0x0800100A};

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Draws the works of one queue call at the stream's size.
class WorkDrawer {
  public:
    WorkDrawer(KX2SoakRandom& r, bool encoder, bool yv12Stream)
        : mR(r), mEncoder(encoder), mYv12(yv12Stream) {}

    // An encoder's work is a raw frame and returns before the access unit flags, which describe
    // compressed input. For a decoder the flags are drawn independently, so one unit can carry
    // several, for example hold and corrupt together.
    SoakWork data(Size size, bool first) {
        SoakWork w;
        w.width = size.width;
        w.height = size.height;
        if (mEncoder) {
            // In a YV12 stream about nine frames in ten are YV12, in any other about one in
            // twenty, so both kinds of session see the layout change between frames.
            w.yv12 = mYv12 ? !mR.chance(10) : mR.chance(5);
            if (mR.chance(2)) {  // a frame of another size than the session's
                // The pick covers the whole table and can return the session's own size again. It
                // changes this work only; the caller's running size stays as it was.
                const Size other = mR.pick(kSizes);
                w.width = other.width;
                w.height = other.height;
            }
            return w;
        }
        // When `first` is true the || stops early and no random number is used, which matters to
        // anyone reproducing the draw order by hand.
        if (first || mR.chance(10)) w.auFlags |= kx2sim::kAuKeyframe;
        if (mR.chance(5)) w.auFlags |= kx2sim::kAuHoldReference;
        if (mR.chance(3)) w.auFlags |= kx2sim::kAuDrop;
        if (mR.chance(3)) w.auFlags |= kx2sim::kAuCorrupt;
        if (mR.chance(1)) w.auFlags |= kx2sim::kAuRaiseError;
        if (mR.chance(6)) w.extraOutputs = static_cast<uint8_t>(mR.range(1, 3));
        if (mR.chance(2)) w.codecConfig = true;
        return w;
    }

  private:
    // A reference to Draw()'s own generator, not a copy: works and actions take their numbers from
    // one sequence, and the generator must outlive this object.
    KX2SoakRandom& mR;
    const bool mEncoder;
    const bool mYv12;
};

}  // namespace

// The result depends on the seed and on the order of `components`, since the name is picked by
// position. To replay a seed, pass the same list.
KX2SoakScenario KX2SoakScenario::Draw(uint64_t seed, const std::vector<std::string>& components) {
    KX2SoakRandom r(seed);
    KX2SoakScenario sc;
    sc.seed = seed;
    // An empty list gives an empty name, which then counts as a non-secure decoder.
    sc.component = components.empty() ? std::string() : r.pick(components);
    sc.encoder = Contains(sc.component, "encoder");
    sc.secure = Contains(sc.component, ".secure");
    // `size` is the running size of the works and may change during the loop below, while sc.width
    // and sc.height keep the first one.
    Size size = r.pick(kSizes);
    sc.width = size.width;
    sc.height = size.height;

    // A fifth of the decoders decode a real stream, on the driver's real
    // engine (which runs on its own and cannot be stepped).
    if (!sc.encoder && r.chance(20)) {
        const std::vector<const SoakStream*> streams = KX2SoakStreams::For(sc.component);
        // With no stream for this component the scenario stays a simulated one, although the
        // chance above has already been drawn.
        if (!streams.empty()) sc.stream = r.pick(streams)->file;
    }
    // A quarter of the encoders encode for real, at small sizes: libx265
    // under a sanitizer is slow.
    if (sc.encoder && r.chance(25)) {
        sc.realEncode = true;
        // Replaces the size picked earlier, so that the running size and the scenario's first size
        // both stay small.
        size = r.pick(std::vector<Size>{{176, 144}, {320, 240}, {352, 288}, {96, 96}});
        sc.width = size.width;
        sc.height = size.height;
    }
    // A real engine rules out everything that needs a driver under the scenario's control: step
    // mode, stalls, a stalled end and size changes within a queue call. Because && stops early,
    // real scenarios also use fewer random numbers from here on.
    const bool real = !sc.stream.empty() || sc.realEncode;
    SoakDriver& d = sc.driver;
    d.stepMode = !real && r.chance(30);
    d.returnInputFirst = r.chance(60);
    d.sufficientMode = !sc.encoder && r.chance(20);
    d.eosOnLastPicture = r.chance(20);
    d.separateHeaders = sc.encoder && r.chance(30);
    // -1 means that no minimum is imposed; describe() mentions the value only when it is 0 or
    // more.
    d.minCaptureBuffers = r.chance(25) ? int32_t(r.range(1, 20)) : -1;
    d.holdReleaseAfter = r.range(1, 4);
    d.errorEvent = r.pick(kErrorEvents);
    if (r.chance(35)) {
        const Request& req = r.pick(kRequests);
        // Left unset in the other 65% of scenarios; describe() reads a request of 0 as "nothing
        // fails".
        d.failRequest = req.request;
        d.failNth = r.range(1, req.calls);
        d.failErrno = r.pick(kErrnos);
    }
    if (r.chance(15)) {
        // Here 0 stands for every request, unlike in failRequest. Whether the driver is slow at
        // all is told by slowUs, which is at least 100 once drawn.
        d.slowRequest = r.chance(50) ? 0 : r.pick(kRequests).request;
        d.slowUs = r.range(100, 3000);
    }
    sc.endWithReset = r.chance(30);
    sc.endStalled = !real && r.chance(15);

    const bool yv12Stream = sc.encoder && r.chance(20);
    WorkDrawer works(r, sc.encoder, yv12Stream);
    bool running = true;  // the runner starts the component before the actions
    // These flags follow what the drawn calls would do if each succeeded. They only steer the
    // weights: an injected failure can leave the component in another state than `running`
    // suggests.
    bool stalled = false;
    bool released = false;
    // Makes the next data work of a decoder a keyframe. It is set at the start and wherever the
    // stream restarts, and cleared by the first work drawn after that.
    bool keyNext = true;
    // Counts drawn actions, not list entries: each may be followed by an await, so 24 draws can
    // give up to 48 entries.
    const uint32_t count = r.range(3, 24);
    for (uint32_t i = 0; i < count; ++i) {
        SoakAction a;
        // True for the last two draws, for example i = 8 and 9 when count is 10. The first release
        // can only fall there, so most of a scenario runs on a component that still exists.
        const bool nearEnd = i + 2 >= count;
        // Weights of: queue, burst, flush, drain, stop, start, reset, release,
        // config, query, wait, stall, resume, driver event, session size.
        std::vector<uint32_t> w = {running ? 40u : 4u,
                                   running ? 2u : 0u,
                                   running ? 8u : 1u,
                                   running ? 5u : 1u,
                                   running ? 4u : 1u,
                                   running ? 1u : 30u,
                                   3u,
                                   nearEnd ? 6u : 0u,
                                   6u,
                                   3u,
                                   8u,
                                   stalled || real ? 0u : 3u,
                                   stalled ? 30u : 0u,
                                   running ? 3u : 0u,
                                   sc.encoder ? 3u : 0u};
        // After a release the calls keep coming, at low weights, to exercise the answers of a
        // released component. Bursts, new stalls, driver events and session sizes get 0, while
        // resume stays possible if the driver is still stalled.
        if (released) w = {4, 0, 1, 1, 2, 2, 2, 2, 1, 1, 2, 0, stalled ? 3u : 0u, 0, 0};
        // Must stay in the order of the weights above, entry for entry. For a running decoder that
        // is neither stalled, real nor near its end the weights add up to 86, so a queue call
        // comes up 40 times in 86. kAwait is absent because it is only appended after another
        // action.
        static const SoakActionKind kKinds[] = {
            SoakActionKind::kQueue,  SoakActionKind::kBurst,       SoakActionKind::kFlush,
            SoakActionKind::kDrain,  SoakActionKind::kStop,        SoakActionKind::kStart,
            SoakActionKind::kReset,  SoakActionKind::kRelease,     SoakActionKind::kConfig,
            SoakActionKind::kQuery,  SoakActionKind::kWait,        SoakActionKind::kStall,
            SoakActionKind::kResume, SoakActionKind::kDriverEvent, SoakActionKind::kSessionSize};
        a.kind = kKinds[r.weighted(w)];
        bool awaitAfter = false;
        switch (a.kind) {
            case SoakActionKind::kQueue: {
                if (!sc.encoder && !real && r.chance(4)) {
                    // Later queue calls and bursts keep this size until it is changed again.
                    size = r.pick(kSizes);  // a size change in the stream
                }
                const uint32_t n = r.range(1, 8);
                for (uint32_t k = 0; k < n; ++k) {
                    a.works.push_back(works.data(size, keyNext));
                    keyNext = false;
                }
                if (r.chance(1)) {
                    SoakWork none;  // neither an input nor an end of stream
                    none.empty = true;
                    // The position runs from 0 to n inclusive, so the empty work can land last. If
                    // the branch below then marks the last work, it becomes an empty end of
                    // stream.
                    a.works.insert(a.works.begin() + r.range(0, n), none);
                }
                // The end of stream comes in two forms: on the last work of the call, or as a work
                // of its own without input. The second is drawn only if the first was not.
                if (r.chance(10)) {
                    a.works.back().eos = true;
                    awaitAfter = r.chance(50);
                } else if (r.chance(7)) {
                    SoakWork eos;
                    eos.empty = true;
                    eos.eos = true;
                    a.works.push_back(eos);
                    awaitAfter = r.chance(50);
                }
                break;
            }
            case SoakActionKind::kBurst: {
                const uint32_t n = r.range(30, 72);
                for (uint32_t k = 0; k < n; ++k) {
                    a.works.push_back(works.data(size, keyNext));
                    keyNext = false;
                }
                // Unlike a plain queue call, a burst always finishes with an end of stream, so it
                // holds 30 to 73 works.
                if (r.chance(30)) {
                    a.works.back().eos = true;
                } else {
                    SoakWork eos;
                    eos.empty = true;
                    eos.eos = true;
                    a.works.push_back(eos);
                }
                awaitAfter = r.chance(60);
                break;
            }
            case SoakActionKind::kFlush:
                keyNext = true;
                break;
            case SoakActionKind::kDrain:
                awaitAfter = r.chance(50);
                break;
            case SoakActionKind::kStop:
            case SoakActionKind::kReset:
                running = false;
                keyNext = true;
                break;
            case SoakActionKind::kStart:
                // The start is still issued after a release, but must not switch the weights back
                // to those of a running component.
                if (!released) running = true;
                break;
            case SoakActionKind::kRelease:
                // Never cleared again: the rest of the scenario uses the reduced weights.
                released = true;
                running = false;
                break;
            case SoakActionKind::kConfig:
                // Relies on the config ids running from 0 to kConfigCount - 1 without gaps.
                a.arg = r.range(0, kConfigCount - 1);
                break;
            case SoakActionKind::kWait:
                a.arg = r.range(0, 30);
                break;
            case SoakActionKind::kStall:
                // Gives further stalls a weight of 0 and resume one of 30, so a stall tends to be
                // short but can span several calls, including a stop or reset.
                stalled = true;
                break;
            case SoakActionKind::kResume:
                stalled = false;
                break;
            case SoakActionKind::kDriverEvent:
                // Encoders are spared the two size events, kEventZeroSize and kEventHugeSize. The
                // decoder's range needs kEventError to be the lowest id and kEventStrayRelease the
                // highest.
                a.arg = sc.encoder ? r.pick(std::vector<uint32_t>{kEventError, kEventUnknown,
                                                                  kEventStrayRelease})
                                   : r.range(kEventError, kEventStrayRelease);
                break;
            case SoakActionKind::kSessionSize: {
                // A real encoder always gets 176x144 here, which keeps the encoding cheap; no
                // random number is used in that case.
                const Size next = sc.realEncode ? Size{176, 144} : r.pick(kSizes);
                a.width = next.width;
                a.height = next.height;
                // Works queued from now on follow the new session size.
                size = next;
                keyNext = true;
                break;
            }
            default:
                break;
        }
        sc.actions.push_back(std::move(a));
        // The await goes in directly behind the end of stream or drain it waits for, before any
        // other action is drawn.
        if (awaitAfter) {
            SoakAction await;
            await.kind = SoakActionKind::kAwait;
            sc.actions.push_back(await);
        }
    }
    return sc;
}

namespace {

const char* const kSweepComponents[] = {"c2.vor.avc.decoder", "c2.vor.hevc.encoder"};
const uint32_t kSweepNth[] = {1, 2, 4};

// Both variants must have the same number of actions, 14 at present, because SweepCases() and
// Sweep() measure only the decoder's and use that length for both components.
std::vector<SoakAction> SweepScript(bool encoder) {
    auto works = [encoder](uint32_t n, bool eos) {
        SoakAction a;
        a.kind = SoakActionKind::kQueue;
        for (uint32_t i = 0; i < n; ++i) {
            SoakWork w;
            // A decoder's stream starts at another size than the driver's:
            // the capture port is reconfigured.
            w.width = encoder ? 320 : 352;
            w.height = encoder ? 240 : 288;
            if (!encoder && i == 0) w.auFlags = kx2sim::kAuKeyframe;
            // Only the last work of the call can carry the end of stream.
            w.eos = eos && i + 1 == n;
            a.works.push_back(w);
        }
        return a;
    };
    auto call = [](SoakActionKind kind, uint32_t arg = 0) {
        SoakAction a;
        a.kind = kind;
        a.arg = arg;
        return a;
    };
    // The script passes through each kind of transition once: a flush behind queued works, an end
    // of stream, a drain, a stop and restart, then a reset behind queued works and a release.
    return {works(6, false),
            call(SoakActionKind::kFlush),
            works(4, true),
            call(SoakActionKind::kAwait),
            call(SoakActionKind::kConfig, encoder ? kConfigBitrate : kConfigOperatingRate),
            call(SoakActionKind::kQuery),
            works(3, false),
            call(SoakActionKind::kDrain),
            call(SoakActionKind::kAwait),
            call(SoakActionKind::kStop),
            call(SoakActionKind::kStart),
            works(2, false),
            call(SoakActionKind::kReset),
            call(SoakActionKind::kRelease)};
}

}  // namespace

size_t KX2SoakScenario::SweepCases() {
    const size_t script = SweepScript(false).size();
    // 20 requests x 4 errno values x 3 call numbers make 240 failure cases, and one stall before
    // each of the 14 script actions makes 254 per component, 508 in all.
    const size_t perComponent = kRequests.size() * kErrnos.size() * std::size(kSweepNth) + script;
    return std::size(kSweepComponents) * perComponent;
}

KX2SoakScenario KX2SoakScenario::Sweep(size_t n) {
    KX2SoakScenario sc;
    const size_t script = SweepScript(false).size();
    const size_t perComponent = kRequests.size() * kErrnos.size() * std::size(kSweepNth) + script;
    // Cases 0 to 253 are the decoder's and 254 to 507 the encoder's. A larger n wraps around to
    // the same cases, differing only in the seed it records.
    sc.component = kSweepComponents[(n / perComponent) % std::size(kSweepComponents)];
    sc.encoder = sc.component.find("encoder") != std::string::npos;
    // Has to match the size of the works in SweepScript().
    sc.width = sc.encoder ? 320 : 352;
    sc.height = sc.encoder ? 240 : 288;
    sc.seed = n;
    sc.actions = SweepScript(sc.encoder);
    size_t k = n % perComponent;
    if (k < kRequests.size() * kErrnos.size() * std::size(kSweepNth)) {
        // k is read as a mixed-radix number: call number first, then errno, then request. For n =
        // 300, k is 46: 46 % 3 = 1 selects the 2nd call, 46 / 3 = 15, 15 % 4 = 3 selects ENOMEM,
        // and 15 / 4 = 3 selects VIDIOC_S_FMT.
        sc.driver.failNth = kSweepNth[k % std::size(kSweepNth)];
        k /= std::size(kSweepNth);
        sc.driver.failErrno = kErrnos[k % kErrnos.size()];
        sc.driver.failRequest = kRequests[k / kErrnos.size()].request;
    } else {
        // Silent from this call on: the driver takes commands and buffers,
        // and answers nothing any more.
        k -= kRequests.size() * kErrnos.size() * std::size(kSweepNth);
        SoakAction stall;
        stall.kind = SoakActionKind::kStall;
        // k is now 0 to 13 and the stall goes in front of that script action: n = 240 silences the
        // driver before the first queue call, n = 253 just before the release.
        sc.actions.insert(sc.actions.begin() + long(k), stall);
        // No resume follows in the script, so the final stop or reset also meets a silent driver.
        sc.endStalled = true;
    }
    return sc;
}

const char* ActionName(SoakActionKind kind) {
    // Without a default label, compilers that check enum switches can warn when a new kind has no
    // name here.
    switch (kind) {
        case SoakActionKind::kQueue:
            return "queue";
        case SoakActionKind::kBurst:
            return "burst";
        case SoakActionKind::kFlush:
            return "flush";
        case SoakActionKind::kDrain:
            return "drain";
        case SoakActionKind::kStop:
            return "stop";
        case SoakActionKind::kStart:
            return "start";
        case SoakActionKind::kReset:
            return "reset";
        case SoakActionKind::kRelease:
            return "release";
        case SoakActionKind::kConfig:
            return "config";
        case SoakActionKind::kQuery:
            return "query";
        case SoakActionKind::kWait:
            return "wait";
        case SoakActionKind::kAwait:
            return "await";
        case SoakActionKind::kStall:
            return "stall";
        case SoakActionKind::kResume:
            return "resume";
        case SoakActionKind::kDriverEvent:
            return "driver-event";
        case SoakActionKind::kSessionSize:
            return "session-size";
    }
    return "?";
}

const char* RequestName(unsigned long request) {
    switch (request) {
        // Not a real request but the "all of them" value of slowRequest.
        case 0:
            return "every request";
        case VIDIOC_QUERYCAP:
            return "VIDIOC_QUERYCAP";
        case VIDIOC_ENUM_FMT:
            return "VIDIOC_ENUM_FMT";
        case VIDIOC_ENUM_FRAMESIZES:
            return "VIDIOC_ENUM_FRAMESIZES";
        case VIDIOC_S_FMT:
            return "VIDIOC_S_FMT";
        case VIDIOC_G_FMT:
            return "VIDIOC_G_FMT";
        case VIDIOC_REQBUFS:
            return "VIDIOC_REQBUFS";
        case VIDIOC_QBUF:
            return "VIDIOC_QBUF";
        case VIDIOC_DQBUF:
            return "VIDIOC_DQBUF";
        case VIDIOC_STREAMON:
            return "VIDIOC_STREAMON";
        case VIDIOC_STREAMOFF:
            return "VIDIOC_STREAMOFF";
        case VIDIOC_G_CTRL:
            return "VIDIOC_G_CTRL";
        case VIDIOC_S_CTRL:
            return "VIDIOC_S_CTRL";
        case VIDIOC_G_EXT_CTRLS:
            return "VIDIOC_G_EXT_CTRLS";
        case VIDIOC_S_EXT_CTRLS:
            return "VIDIOC_S_EXT_CTRLS";
        case VIDIOC_QUERYCTRL:
            return "VIDIOC_QUERYCTRL";
        case VIDIOC_S_PARM:
            return "VIDIOC_S_PARM";
        case VIDIOC_SUBSCRIBE_EVENT:
            return "VIDIOC_SUBSCRIBE_EVENT";
        case VIDIOC_UNSUBSCRIBE_EVENT:
            return "VIDIOC_UNSUBSCRIBE_EVENT";
        case VIDIOC_DQEVENT:
            return "VIDIOC_DQEVENT";
        case VIDIOC_DECODER_CMD:
            return "VIDIOC_DECODER_CMD";
        default:
            return "VIDIOC_?";
    }
}

namespace {

const char* ErrnoName(int e) {
    switch (e) {
        case EINVAL:
            return "EINVAL";
        case EIO:
            return "EIO";
        case EBUSY:
            return "EBUSY";
        case ENOMEM:
            return "ENOMEM";
        default:
            return "errno";
    }
}

// Gives for example "352x288 key +2 eos" for a keyframe with two extra outputs that ends the
// stream. An empty work shows neither size nor flags, as it has no input for them to apply to.
std::string DescribeWork(const SoakWork& w, bool encoder) {
    char text[96];
    if (w.empty) return w.eos ? "empty-eos" : "no-input";
    snprintf(text, sizeof(text), "%ux%u", w.width, w.height);
    std::string s = text;
    if (encoder && w.yv12) s += " yv12";
    if (w.auFlags & kx2sim::kAuKeyframe) s += " key";
    if (w.auFlags & kx2sim::kAuHoldReference) s += " hold";
    if (w.auFlags & kx2sim::kAuDrop) s += " drop";
    if (w.auFlags & kx2sim::kAuCorrupt) s += " corrupt";
    if (w.auFlags & kx2sim::kAuRaiseError) s += " error";
    if (w.extraOutputs) s += " +" + std::to_string(w.extraOutputs);
    if (w.codecConfig) s += " csd";
    if (w.eos) s += " eos";
    return s;
}

const char* ConfigName(uint32_t c) {
    switch (c) {
        case kConfigBitrate:
            return "bitrate";
        case kConfigSyncFrame:
            return "sync-frame";
        case kConfigFrameRate:
            return "frame-rate";
        case kConfigOperatingRate:
            return "operating-rate";
        case kConfigPriority:
            return "priority";
        case kConfigOutputYv12:
            return "output-yv12";
        default:
            return "?";
    }
}

const char* EventName(uint32_t e) {
    switch (e) {
        case kEventError:
            return "error";
        case kEventZeroSize:
            return "size 0x0";
        case kEventHugeSize:
            return "size 65535x65535";
        case kEventUnknown:
            return "unhandled";
        case kEventStrayRelease:
            return "stray reference release";
        default:
            return "?";
    }
}

}  // namespace

// `keep` is indexed like `actions` and must have at least as many entries, since it is read
// without a bounds check. Null prints every action.
std::string KX2SoakScenario::describe(const std::vector<bool>* keep) const {
    std::string s;
    char line[256];
    if (stream.empty()) {
        snprintf(line, sizeof(line), "  component %s, first size %ux%u%s\n", component.c_str(),
                 width, height, realEncode ? ", real encoder" : "");
    } else {
        snprintf(line, sizeof(line), "  component %s, real stream %s\n", component.c_str(),
                 stream.c_str());
    }
    s += line;
    const SoakDriver& d = driver;
    s += "  driver:";
    s += d.stepMode ? " step-mode" : " auto";
    s += d.returnInputFirst ? ", input first" : ", outputs first";
    if (d.sufficientMode) s += ", sufficient events";
    if (d.eosOnLastPicture) s += ", eos on the last picture";
    if (d.separateHeaders) s += ", separate headers";
    if (d.minCaptureBuffers >= 0) s += ", min capture " + std::to_string(d.minCaptureBuffers);
    snprintf(line, sizeof(line), ", hold %u, error event 0x%08X", d.holdReleaseAfter, d.errorEvent);
    s += line;
    if (d.failRequest) {
        snprintf(line, sizeof(line), ", %s #%u fails (%s)", RequestName(d.failRequest), d.failNth,
                 ErrnoName(d.failErrno));
        s += line;
    }
    // Tests the delay and not the request, because a slowRequest of 0 is valid and means every
    // request.
    if (d.slowUs) {
        snprintf(line, sizeof(line), ", %s answers after %u us", RequestName(d.slowRequest),
                 d.slowUs);
        s += line;
    }
    s += "\n";
    snprintf(line, sizeof(line), "  end: %s%s\n", endWithReset ? "reset" : "stop",
             endStalled ? " with the driver not answering" : "");
    s += line;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (keep && !(*keep)[i]) continue;
        const SoakAction& a = actions[i];
        // Prints the index in the full list, so an action keeps its number when others are left
        // out and can be matched with the unreduced scenario.
        snprintf(line, sizeof(line), "  %3zu %s", i, ActionName(a.kind));
        s += line;
        switch (a.kind) {
            case SoakActionKind::kQueue:
            case SoakActionKind::kBurst: {
                s += " [";
                for (size_t k = 0; k < a.works.size(); ++k) {
                    if (k) s += ", ";
                    // Shortens a burst to its first two and last two works. With 40 works it
                    // prints 0 and 1, then "... 36 more ...", and moves k to 38 so that 38 and 39
                    // follow. Up to five works are printed in full.
                    if (a.kind == SoakActionKind::kBurst && k == 2 && a.works.size() > 5) {
                        s += "... " + std::to_string(a.works.size() - 4) + " more ..., ";
                        k = a.works.size() - 2;
                    }
                    const SoakWork& w = a.works[k];
                    // For a real stream the drawn size and flags would be misleading, so a work
                    // with input is just a "unit"; empty works are described as usual.
                    s += stream.empty() || w.empty ? DescribeWork(w, encoder)
                                                   : (w.eos ? "unit eos" : "unit");
                }
                s += "]";
                break;
            }
            case SoakActionKind::kConfig:
                s += std::string(" ") + ConfigName(a.arg);
                break;
            case SoakActionKind::kWait:
                s += " " + std::to_string(a.arg) + " ms";
                break;
            case SoakActionKind::kDriverEvent:
                s += std::string(" ") + EventName(a.arg);
                break;
            case SoakActionKind::kSessionSize:
                snprintf(line, sizeof(line), " %ux%u", a.width, a.height);
                s += line;
                break;
            default:
                break;
        }
        s += "\n";
    }
    return s;
}

}  // namespace kx2soak
