// Shared by the benchmarks that compare two ways of doing the same work in one run: the
// repetitions interleaved in random order, and the median times kept for the ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// Prints as usual and keeps each benchmark's median real and CPU time (this process's,
// kernel time included) by function name.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                realTime[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> realTime;
    std::map<std::string, double> cpuTime;
};

// benchmark::Initialize with the repetitions of all benchmarks interleaved in random order,
// so that load from elsewhere on the machine falls on each alike. False when an argument
// was not understood.
inline bool initialize_interleaved(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace benchsupport
