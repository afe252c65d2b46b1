// The ledger's checks: a clean run passes, and each fault the soak looks for
// in what comes back is reported.
#include <C2Work.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KX2SoakLedger.h"

namespace kx2soak {
namespace {

constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;
constexpr uint32_t kPart = C2FrameData::FLAG_INCOMPLETE;

// The defaults describe the plain good case: a finished work with output and C2_OK. Fields that
// are not parameters, such as via and outputTagMatches, keep their SoakReturned defaults until a
// case sets them.
SoakReturned Back(uint64_t index, uint32_t flags = 0, bool output = true, int32_t result = C2_OK) {
    SoakReturned r;
    r.index = index;
    r.outputFlags = flags;
    r.hasOutput = output;
    r.result = result;
    return r;
}

struct Case {
    const char* name;
    std::function<void(KX2SoakLedger&)> run;
    const char* failure;  // a part of the one failure expected; null: none
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoakLedgerCase : public ::testing::TestWithParam<Case> {};

// The ledger is fed completely before check() is called once. A null failure string means that the
// list must be empty.
TEST_P(SoakLedgerCase, ReportsWhatIsWrong) {
    KX2SoakLedger ledger;
    GetParam().run(ledger);
    const std::vector<std::string> failures = ledger.check();
    if (!GetParam().failure) {
        EXPECT_TRUE(failures.empty()) << failures.front();
        return;
    }
    // Exactly one failure is asked for, so a fault that also sets off a second report fails the
    // case. ASSERT returns here on an empty list, which keeps front() below valid.
    ASSERT_EQ(failures.size(), 1u) << (failures.empty() ? "none" : failures.back());
    EXPECT_NE(failures.front().find(GetParam().failure), std::string::npos) << failures.front();
}

// With eosLast, the work whose index equals the last one listed carries end of stream: {0, 1}
// marks 1 and not 0. The comparison is by value, so the indices of one call must be distinct.
void Queue(KX2SoakLedger& l, std::initializer_list<uint64_t> indices, bool eosLast = false) {
    for (uint64_t i : indices) l.queued(i, eosLast && i == *(indices.end() - 1), true);
}

const Case kCases[] = {
    {"EveryWorkOnceInOrder",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1, 2}, true);
         l.returned(Back(0));
         l.returned(Back(1));
         l.returned(Back(2, kEos));
     },
     nullptr},
    {"PartsThenTheEnd",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         // Parts flagged incomplete may repeat for one index; the return without the flag is what
         // finishes the work.
         l.returned(Back(0, kPart));
         l.returned(Back(0, kPart));
         l.returned(Back(0));
     },
     nullptr},
    {"Lost",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1});
         l.returned(Back(0));
     },
     "never came back: 1"},
    {"Twice",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         l.returned(Back(0));
         l.returned(Back(0));
     },
     "came back twice"},
    {"APartAfterTheEnd",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         l.returned(Back(0));
         // Differs from the case above only in the incomplete flag, which selects another message
         // than a second complete return does.
         l.returned(Back(0, kPart));
     },
     "after its last part"},
    {"Invented",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         l.returned(Back(0));
         l.returned(Back(7));
     },
     "never taken"},
    {"WithdrawnWorksAreNotExpected",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1});
         // Work 1 never returns, yet it must not be reported as lost, because it was withdrawn.
         l.withdraw({1});
         l.returned(Back(0));
     },
     nullptr},
    {"EndOfStreamNobodyQueued",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         l.returned(Back(0, kEos));
     },
     "did not carry one"},
    {"EndOfStreamLostOnTheWay",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1}, true);
         l.returned(Back(0));
         // Work 1 was queued with end of stream and is finished without the flag, so the loss is
         // pinned to that work.
         l.returned(Back(1));
     },
     "came back done without it"},
    {"EndOfStreamFlushedAway",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1}, true);
         l.newSegment();
         // Work 1 carried the end of stream but comes back through the flush list with no output.
         // Neither the missing flag nor its arrival ahead of work 0 may be reported.
         SoakReturned r = Back(1, 0, false, C2_NOT_FOUND);
         r.via = SoakVia::kFlushList;
         l.returned(r);
         l.returned(Back(0));
     },
     nullptr},
    {"OutOfOrder",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1, 2});
         l.returned(Back(0));
         // Work 2 overtakes work 1; the one report names the late work first and then the one that
         // passed it.
         l.returned(Back(2));
         l.returned(Back(1));
     },
     "work 1 came back after work 2"},
    {"WithoutOutputAnyTime",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1});
         l.returned(Back(1));
         // Work 0 arrives after work 1 but has no output, and order is not held against such a
         // work.
         l.returned(Back(0, 0, false, C2_NOT_FOUND));
     },
     nullptr},
    {"SequencesApart",
     [](KX2SoakLedger& l) {
         Queue(l, {0, 1});
         // Works 0 and 1 belong to the segment before this call and work 2 to the one after it.
         // The returns run 2, 1, 0 and still pass, so the earlier segment's works are held neither
         // to an order with work 2 nor to one between themselves.
         l.newSegment();
         Queue(l, {2});
         l.returned(Back(2));
         l.returned(Back(1));
         l.returned(Back(0));
     },
     nullptr},
    {"NotACodec2Status",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         l.returned(Back(0, 0, true, -1));
     },
     "not a Codec2 status"},
    {"CallStatus", [](KX2SoakLedger& l) { l.call("stop", c2_status_t(-1)); }, "stop answered -1"},
    {"TwoErrors",
     [](KX2SoakLedger& l) {
         // Two errors must fold into one failure that carries the count, since the test accepts a
         // single entry.
         l.error(C2_CORRUPTED);
         l.error(C2_CORRUPTED);
     },
     "error 2 times"},
    {"AnotherWorksOutput",
     [](KX2SoakLedger& l) {
         Queue(l, {0});
         SoakReturned r = Back(0);
         r.outputTagMatches = 0;
         l.returned(r);
     },
     "another work's output"},
};

// The case name becomes the last part of the test name, as in
// Cases/SoakLedgerCase.ReportsWhatIsWrong/Lost. GoogleTest therefore needs the names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SoakLedgerCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// What is outstanding, and the wait for it.
TEST(SoakLedger, OutstandingUntilTheLastPartIsBack) {
    KX2SoakLedger ledger;
    ledger.queued(0, false, true);
    ledger.queued(1, false, true);
    EXPECT_EQ(ledger.outstanding(), 2u);
    EXPECT_FALSE(ledger.waitSettled(0));
    // An incomplete part leaves the count at 2; it drops only when the complete returns below
    // arrive, and waitSettled(0) turns true once it reaches 0.
    ledger.returned(Back(0, kPart));
    EXPECT_EQ(ledger.outstanding(), 2u);
    ledger.returned(Back(0));
    ledger.returned(Back(1));
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_TRUE(ledger.waitSettled(0));
}

}  // namespace
}  // namespace kx2soak
