// A console reporter that also prints ratios between benchmarks of the same
// run: a busy machine slows every benchmark of a run alike, so a ratio moves
// far less than either figure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kx2bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Ratio {
        std::string label;
        std::string numerator;    // benchmark name (without aggregate suffix)
        std::string denominator;  // benchmark name
        std::string counter;      // "items_per_second", "bytes_per_second"
    };
    explicit RatioReporter(std::vector<Ratio> ratios) : mRatios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            for (const auto& c : run.counters) mValues[run.run_name.str()][c.first] = c.second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : mRatios) {
            const double n = value(r.numerator, r.counter);
            const double d = value(r.denominator, r.counter);
            if (n > 0 && d > 0) printf("%s: %.3f\n", r.label.c_str(), n / d);
        }
    }

  private:
    double value(const std::string& name, const std::string& counter) const {
        auto it = mValues.find(name);
        if (it == mValues.end()) return 0;
        auto c = it->second.find(counter);
        return c == it->second.end() ? 0 : double(c->second);
    }

    std::vector<Ratio> mRatios;
    std::map<std::string, std::map<std::string, double>> mValues;
};

// Runs the benchmarks of the program with the reporter.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kx2bench
