// A codec for component tests, installed in the codec factory in place of
// the V4L2 codecs.
//
// Every test codec made while a ScopedTestCodecs lives records its calls in
// the scope's TestCodecLog, answers with the statuses of the log's script
// and reports the real decoder or encoder capability table. The log also
// posts completions, errors and reconfigurations to a live codec's handler,
// as the codec's poll thread would, when a test asks for them.
//
//     kx2test::ScopedTestCodecs codecs;          // installed for this scope
//     ... component->start() ...
//     EXPECT_EQ(codecs.log().ops("avcD_0"), (std::vector<std::string>{"init", ...}));
//     codecs.log().postInputsDone({0});          // to the newest live codec
//
// Calls come from the component's event-queue thread; the log takes a lock
// for each, so tests may read it from their own thread at any time, and wait
// for an asynchronous call with waitForOp (bounded).
#pragma once

#include <C2Param.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/KX2Codec.h"
#include "codec/KX2CodecFactory.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2Types.h"

namespace kx2test {

// What the test codecs answer. Statuses are returned by the call of the same
// name.
struct TestCodecScript {
    kx2::KX2Status init = kx2::KX2_OK;
    kx2::KX2Status getCapabilities = kx2::KX2_OK;
    kx2::KX2Status configure = kx2::KX2_OK;
    kx2::KX2Status query = kx2::KX2_OK;
    kx2::KX2Status start = kx2::KX2_OK;
    kx2::KX2Status stop = kx2::KX2_OK;
    kx2::KX2Status queueInputs = kx2::KX2_OK;
    kx2::KX2Status flush = kx2::KX2_OK;
    kx2::KX2Status drain = kx2::KX2_OK;
    kx2::KX2Status reconfigure = kx2::KX2_OK;
    kx2::KX2Status release = kx2::KX2_OK;
    // getCapabilities succeeds without handing out a table.
    bool noCapabilities = false;
    // The factory's maker fails (no codec is made).
    bool refuseCreate = false;
    // The most inputs one queueInputs call takes from the front of its list.
    uint32_t acceptInputs = UINT32_MAX;
    // start calls both pool factories and records whether each gave a pool
    // ("pools linear=1 graphic=1").
    bool makePools = false;
    // queueInputs stops at the input of this frame index and answers
    // refuseStatus, having taken the inputs before it.
    uint64_t refuseIndex = UINT64_MAX;
    kx2::KX2Status refuseStatus = kx2::KX2_BAD_VALUE;
    // queueInputs reports a configuration error for the input of this frame
    // index (and takes it).
    uint64_t configErrorIndex = UINT64_MAX;
};

class KX2TestCodec;

class TestCodecLog {
  public:
    struct Call {
        std::string codec;  // the codec's instance name
        std::string op;     // "create", "init", "configure", ..., "destroy"
    };

    void setScript(const TestCodecScript& script);
    TestCodecScript script() const;

    // Every call of every codec, in order.
    std::vector<Call> calls() const;
    // The operations of the codecs named `codec`, in order.
    std::vector<std::string> ops(const std::string& codec) const;
    // How often `op` was called, over all codecs.
    size_t count(const std::string& op) const;
    // Waits (at most timeoutMs) until `op` has been called `n` times in all.
    bool waitForOp(const std::string& op, size_t n, uint32_t timeoutMs = 2000) const;
    // Clears the calls and what was configured and queued.
    void clear();

    // Copies of the parameters given to configure, in order.
    std::vector<std::shared_ptr<C2Param>> configured() const;
    // The "input-index" of every input a codec took, in order.
    std::vector<uint64_t> queuedInputs() const;
    // The media type, kind and secure flag of the codecs made, in order.
    struct Made {
        std::string name;
        std::string mime;
        kx2::ComponentKind kind;
        bool secure;
        bool hasHandler;
    };
    std::vector<Made> made() const;
    // Codecs alive now.
    size_t live() const;

    // Posts to the handler of the newest live codec (the newest of that
    // name when `codec` is given), as its poll thread would. KX2_NO_INIT
    // when there is no such codec or it has no handler; otherwise the
    // post's status.
    kx2::KX2Status postInputsDone(std::list<uint64_t> frameIndices, const std::string& codec = "");
    kx2::KX2Status postOutputsDone(std::list<std::shared_ptr<kx2::KX2Buffer>> outputs,
                                   const std::string& codec = "");
    kx2::KX2Status postReconfig(uint32_t width, uint32_t height, uint32_t bitDepth,
                                const std::string& codec = "");
    kx2::KX2Status postError(int32_t code, const std::string& message,
                             const std::string& codec = "");
    // Posts any event as the codec would.
    kx2::KX2Status post(std::shared_ptr<kx2::Event> event, const std::string& codec = "");

  private:
    friend class KX2TestCodec;
    friend class ScopedTestCodecs;
    void record(const std::string& codec, const std::string& op);
    void attach(KX2TestCodec* codec, const Made& made);
    void detach(KX2TestCodec* codec);

    mutable std::mutex mLock;
    mutable std::condition_variable mCond;
    TestCodecScript mScript;
    std::vector<Call> mCalls;
    std::vector<std::shared_ptr<C2Param>> mConfigured;
    std::vector<uint64_t> mQueued;
    std::vector<Made> mMade;
    std::vector<KX2TestCodec*> mLive;
};

class KX2TestCodec : public kx2::KX2Codec {
  public:
    KX2TestCodec(std::shared_ptr<TestCodecLog> log, const std::string& name,
                 const std::string& mime, kx2::ComponentKind kind, bool secure,
                 std::shared_ptr<kx2::EventHandler> handler);
    ~KX2TestCodec() override;

    kx2::KX2Status init() override;
    kx2::KX2Status getCapabilities(std::shared_ptr<kx2::KX2CodecCapabilities>* caps) override;
    kx2::KX2Status configure(const C2Param& param) override;
    kx2::KX2Status query(C2Param* param) override;
    kx2::KX2Status start(LinearPoolFactory linearPoolFactory,
                         GraphicPoolFactory graphicPoolFactory) override;
    kx2::KX2Status stop() override;
    kx2::KX2Status queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                               ConfigErrorCallback configError, uint32_t* consumed) override;
    kx2::KX2Status flush() override;
    kx2::KX2Status drain() override;
    kx2::KX2Status reconfigure(std::list<std::unique_ptr<C2Param>> params) override;
    kx2::KX2Status release() override;

    // The capability table of a kind: the V4L2 decoder table for a decoder,
    // the encoder table otherwise.
    static std::shared_ptr<kx2::KX2CodecCapabilities> TableFor(const std::string& mime,
                                                               kx2::ComponentKind kind,
                                                               bool secure);

  private:
    kx2::KX2Status answer(const char* op, kx2::KX2Status TestCodecScript::*status);

    std::shared_ptr<TestCodecLog> mLog;
};

// Installs the test codecs in the codec factory for its lifetime and
// restores the previous maker afterwards.
class ScopedTestCodecs {
  public:
    explicit ScopedTestCodecs(const TestCodecScript& script = TestCodecScript());
    ~ScopedTestCodecs();
    ScopedTestCodecs(const ScopedTestCodecs&) = delete;
    ScopedTestCodecs& operator=(const ScopedTestCodecs&) = delete;

    TestCodecLog& log() { return *mLog; }
    std::shared_ptr<TestCodecLog> sharedLog() { return mLog; }

  private:
    std::shared_ptr<TestCodecLog> mLog;
    kx2::KX2CodecFactory::CodecMaker mPrevious;
};

}  // namespace kx2test
