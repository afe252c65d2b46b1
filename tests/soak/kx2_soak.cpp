// kx2_soak: seeded randomized scenarios against the store's components with
// the simulated video driver, and long flat runs.
//
//   kx2_soak [--scenarios N] [--seed S]     N scenarios drawn from seed S
//            [--first K]                    (those numbered K to K + N - 1 of it)
//   kx2_soak --replay SEED [--keep 1,4,9]   one scenario again (only the actions kept)
//   kx2_soak --flat CYCLES                  cycles per kind of component
//   kx2_soak --sweep                        the failing-driver sweep: every request
//                                           failing (each errno), the driver falling
//                                           silent before each call
//   kx2_soak --sweep-case N                 one case of it again
//   options: --no-shrink, --verbose (the library's log on stderr),
//            --max-failures K (stop after K failed scenarios; default 3)
//
// Prints a report (scenarios, seeds, the worst time of every kind of
// synchronous call, the flat-run figures) and one summary line last; exits
// non-zero when anything failed.
#include <C2Component.h>

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KX2SoakFlatness.h"
#include "KX2SoakRandom.h"
#include "KX2SoakReport.h"
#include "KX2SoakRunner.h"
#include "KX2SoakScenario.h"
#include "KX2SoakShrinker.h"
#include "component/KX2ComponentStore.h"
#include "kx2host/android_host.h"
#include "kx2sim/V4l2Sim.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace kx2soak;

struct Args {
    uint64_t scenarios = 20;
    uint64_t first = 0;
    uint64_t seed = 0;
    bool seedGiven = false;
    bool replay = false;
    uint64_t replaySeed = 0;
    std::vector<size_t> keep;
    bool keepGiven = false;
    uint32_t flatCycles = 0;
    bool sweep = false;
    bool sweepCaseGiven = false;
    uint64_t sweepCase = 0;
    bool shrink = true;
    bool verbose = false;
    uint64_t maxFailures = 3;
};

void Usage() {
    fprintf(
        stderr,
        "usage: kx2_soak [--scenarios N] [--seed S] [--first K] [--replay SEED [--keep i,...]]\n"
        "                [--sweep | --sweep-case N] [--flat CYCLES] [--no-shrink]\n"
        "                [--verbose] [--max-failures K]\n");
}

bool ParseNumber(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    *out = strtoull(text, &end, 0);
    return end && *end == '\0';
}

bool Parse(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t n = 0;
        if (arg == "--scenarios" && ParseNumber(value, &a->scenarios)) {
            ++i;
        } else if (arg == "--first" && ParseNumber(value, &a->first)) {
            ++i;
        } else if (arg == "--seed" && ParseNumber(value, &a->seed)) {
            a->seedGiven = true;
            ++i;
        } else if (arg == "--replay" && ParseNumber(value, &a->replaySeed)) {
            a->replay = true;
            ++i;
        } else if (arg == "--keep" && value) {
            a->keepGiven = true;
            std::string list = value;
            size_t at = 0;
            while (at < list.size()) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                if (!ParseNumber(list.substr(at, comma - at).c_str(), &n)) return false;
                a->keep.push_back(size_t(n));
                at = comma + 1;
            }
            ++i;
        } else if (arg == "--flat" && ParseNumber(value, &n)) {
            a->flatCycles = uint32_t(n);
            ++i;
        } else if (arg == "--sweep") {
            a->sweep = true;
        } else if (arg == "--sweep-case" && ParseNumber(value, &a->sweepCase)) {
            a->sweepCaseGiven = true;
            ++i;
        } else if (arg == "--max-failures" && ParseNumber(value, &a->maxFailures)) {
            ++i;
        } else if (arg == "--no-shrink") {
            a->shrink = false;
        } else if (arg == "--verbose") {
            a->verbose = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string KeepList(const std::vector<bool>& keep) {
    std::string s;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i]) continue;
        if (!s.empty()) s += ",";
        s += std::to_string(i);
    }
    return s;
}

// Each failure once, with how often it came.
void PrintFailures(const std::vector<std::string>& failures) {
    std::vector<std::pair<std::string, size_t>> seen;
    for (const std::string& f : failures) {
        bool found = false;
        for (auto& [text, n] : seen) {
            if (text == f) {
                ++n;
                found = true;
            }
        }
        if (!found) seen.emplace_back(f, 1);
    }
    size_t shown = 0;
    for (const auto& [text, n] : seen) {
        if (shown++ == 16) {
            printf("    - ... %zu more\n", seen.size() - 16);
            break;
        }
        if (n > 1) {
            printf("    - %s (x%zu)\n", text.c_str(), n);
        } else {
            printf("    - %s\n", text.c_str());
        }
    }
}

// A failure without its numbers: what kind of fault it is.
std::string Kind(const std::string& failure) {
    std::string k;
    for (char c : failure) {
        const bool digit = (c >= '0' && c <= '9') || c == 'x';
        if (!digit) {
            k += c;
        } else if (k.empty() || k.back() != '#') {
            k += '#';
        }
    }
    return k;
}

// Runs one scenario; on failure prints it, shrinks it and prints the
// shortest action list that still fails. True when it passed.
bool RunOne(const KX2SoakScenario& sc, const std::vector<bool>* keep, const Args& args,
            uint64_t number, KX2SoakReport* report) {
    KX2SoakRunner runner;
    KX2SoakRunner::Outcome out = runner.run(sc, keep);
    report->merge(out.report);
    if (out.ok()) return true;
    printf("FAIL scenario %" PRIu64 " seed 0x%016" PRIx64 "\n", number, sc.seed);
    PrintFailures(out.failures);
    printf("  scenario:\n%s", sc.describe(keep).c_str());
    fflush(stdout);
    if (!args.shrink || sc.actions.empty()) return false;
    // A candidate counts when it fails the same way, whatever the numbers:
    // the shrinker must not wander off to another fault.
    std::set<std::string> kinds;
    for (const std::string& f : out.failures) kinds.insert(Kind(f));
    auto fails = [&](const std::vector<bool>& candidate) {
        std::vector<bool> effective = candidate;
        if (keep) {
            for (size_t i = 0; i < effective.size(); ++i) effective[i] = effective[i] && (*keep)[i];
        }
        for (const std::string& f : runner.run(sc, &effective).failures) {
            if (kinds.count(Kind(f))) return true;
        }
        return false;
    };
    std::vector<bool> shrunk = KX2SoakShrinker::Shrink(sc.actions.size(), fails, 2, 150);
    if (keep) {
        for (size_t i = 0; i < shrunk.size(); ++i) shrunk[i] = shrunk[i] && (*keep)[i];
    }
    KX2SoakRunner::Outcome again = runner.run(sc, &shrunk);
    size_t kept = 0;
    for (bool b : shrunk) kept += b ? 1 : 0;
    printf("  shortest failing action list (%zu of %zu actions):\n%s", kept, sc.actions.size(),
           sc.describe(&shrunk).c_str());
    if (!again.ok()) PrintFailures(again.failures);
    printf("  replay: kx2_soak --replay 0x%016" PRIx64 " --keep %s\n", sc.seed,
           KeepList(shrunk).c_str());
    fflush(stdout);
    return false;
}

// The kinds of component for the flat runs: one per codec, direction and
// security (the legacy names are the same components).
std::vector<std::string> FlatKinds(const std::vector<std::string>& names) {
    std::vector<std::string> kinds;
    for (const std::string& n : names) {
        if (n.rfind("c2.vor.", 0) == 0) kinds.push_back(n);
    }
    return kinds.empty() ? names : kinds;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!Parse(argc, argv, &args)) {
        Usage();
        return 2;
    }
    kx2host::SetLogEcho(args.verbose);
    // The real engine's libavcodec reports the damage a scenario does to its
    // streams (a unit lost to an injected failure); the checks say what counts.
    // The engines set their own log levels when they first open, so the lines
    // are dropped at the callback rather than by level.
    if (!args.verbose) av_log_set_callback([](void*, int, const char*, va_list) {});
    kx2sim::Install();
    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    if (!store) {
        fprintf(stderr, "kx2_soak: no component store\n");
        return 1;
    }
    std::vector<std::string> components;
    for (const auto& traits : store->listComponents()) {
        if (traits) components.push_back(traits->name);
    }
    if (!args.seedGiven) {
        args.seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    }

    const auto started = std::chrono::steady_clock::now();
    KX2SoakReport report;
    uint64_t ran = 0;
    uint64_t failed = 0;
    if (args.replay) {
        KX2SoakScenario sc = KX2SoakScenario::Draw(args.replaySeed, components);
        std::vector<bool> keep(sc.actions.size(), !args.keepGiven);
        for (size_t i : args.keep) {
            if (i < keep.size()) keep[i] = true;
        }
        printf("kx2_soak: replaying seed 0x%016" PRIx64 "\n%s", args.replaySeed,
               sc.describe(&keep).c_str());
        ++ran;
        if (!RunOne(sc, &keep, args, 0, &report)) ++failed;
    } else if (args.sweepCaseGiven) {
        KX2SoakScenario sc = KX2SoakScenario::Sweep(size_t(args.sweepCase));
        printf("kx2_soak: sweep case %" PRIu64 "\n%s", args.sweepCase, sc.describe().c_str());
        ++ran;
        if (!RunOne(sc, nullptr, args, args.sweepCase, &report)) ++failed;
    } else if (args.sweep) {
        const size_t cases = KX2SoakScenario::SweepCases();
        printf("kx2_soak: failing-driver sweep, %zu cases\n", cases);
        fflush(stdout);
        for (size_t i = 0; i < cases; ++i) {
            ++ran;
            if (!RunOne(KX2SoakScenario::Sweep(i), nullptr, args, i, &report)) {
                printf("  replay: kx2_soak --sweep-case %zu\n", i);
                if (++failed >= args.maxFailures) break;
            }
        }
    } else if (args.flatCycles == 0) {
        printf("kx2_soak: %" PRIu64 " scenarios from seed 0x%016" PRIx64 " (numbers %" PRIu64
               " to %" PRIu64 ") over %zu components\n",
               args.scenarios, args.seed, args.first, args.first + args.scenarios - 1,
               components.size());
        fflush(stdout);
        for (uint64_t i = args.first; i < args.first + args.scenarios; ++i) {
            KX2SoakScenario sc =
                KX2SoakScenario::Draw(KX2SoakRandom::ScenarioSeed(args.seed, i), components);
            ++ran;
            if (!RunOne(sc, nullptr, args, i, &report)) {
                if (++failed >= args.maxFailures) break;
            }
        }
    }

    std::string flatSummary;
    bool flatFailed = false;
    if (args.flatCycles > 0) {
        const std::vector<std::string> kinds = FlatKinds(components);
        printf("kx2_soak: %u cycles of create, start, 4 works, stop, release, destroy per kind\n",
               args.flatCycles);
        fflush(stdout);
        size_t flatOk = 0;
        for (const auto& k : KX2SoakFlatness::Run(kinds, args.flatCycles)) {
            printf(
                "  %-28s %5u cycles  worst %7.1f ms  first [%s]  last [%s]  rss median %llu kB "
                "warm, %llu kB last%s; heap median %llu kB warm, %llu kB last\n",
                k.component.c_str(), k.cycles, k.worstCycleMs, k.first.describe().c_str(),
                k.last.describe().c_str(), static_cast<unsigned long long>(k.warmResidentKb),
                static_cast<unsigned long long>(k.lastResidentKb),
                kUnderSanitizer ? " (not judged under a sanitizer)" : "",
                static_cast<unsigned long long>(k.warmHeapKb),
                static_cast<unsigned long long>(k.lastHeapKb));
            if (k.failures.empty()) {
                ++flatOk;
            } else {
                flatFailed = true;
                printf("FAIL flat %s\n", k.component.c_str());
                PrintFailures(k.failures);
            }
        }
        flatSummary = ", flat " + std::to_string(flatOk) + "/" + std::to_string(kinds.size()) +
                      " kinds x " + std::to_string(args.flatCycles) + " cycles";
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ran > 0) {
        printf("synchronous calls (worst per kind):\n%s", report.table().c_str());
    }
    std::string worst;
    for (SoakCall call :
         {SoakCall::kStart, SoakCall::kStop, SoakCall::kReset, SoakCall::kRelease, SoakCall::kFlush,
          SoakCall::kConfig, SoakCall::kQuery, SoakCall::kQueue, SoakCall::kDrain}) {
        if (report.calls(call) == 0) continue;
        char part[64];
        snprintf(part, sizeof(part), "%s%s %.1f", worst.empty() ? "" : " ", CallName(call),
                 report.worstMs(call));
        worst += part;
    }
    char from[48];
    if (args.sweep || args.sweepCaseGiven) {
        snprintf(from, sizeof(from), "failing-driver sweep");
    } else {
        snprintf(from, sizeof(from), "seed 0x%016" PRIx64,
                 args.replay ? args.replaySeed : args.seed);
    }
    printf("kx2_soak: %" PRIu64 " scenarios (%s), %" PRIu64 " failed%s; worst ms: %s; %.0f s\n",
           ran, from, failed, flatSummary.c_str(), worst.empty() ? "-" : worst.c_str(), seconds);
    fflush(stdout);
    return failed == 0 && !flatFailed ? 0 : 1;
}
