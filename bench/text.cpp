// Cost of cleaning peer text and making file names from peer item names, per call, next to a
// baseline that only copies the same text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/protocol/text/DisplayText.hpp"
#include "core/protocol/text/FileNames.hpp"

namespace {

using twn::core::protocol::text::DisplayText;
using twn::core::protocol::text::FileNames;

// Pairs the suffix used in each benchmark's name with the text that all three benchmarks for that
// sample process.
struct Sample {
    const char* label;
    std::string text;
};

// The vector is a function-local static, built on first call and kept until exit, so the lambdas
// below can hold references to its elements. The long sample is 240 + 17 = 257 bytes, one more
// than the 256 limit passed to clean.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"ascii", "IMG_2041 holiday.jpg"},
        {"accented", "R\xC3\xA9sum\xC3\xA9 Fran\xC3\xA7oise - \xC3\xA9t\xC3\xA9 2026.pdf"},
        {"decomposed", "Re\xCC\x81sume\xCC\x81 Franc\xCC\xA7oise.pdf"},
        {"emoji",
         "\xF0\x9F\x8E\x89 party \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7.mov"},
        {"long", std::string(240, 'n') + " final draft.docx"},
    };
    return all;
}

// For each sample, registers three benchmarks named like "baseline_copy/ascii". The copy baseline
// shows how much of each cleaning call is only the cost of producing a new string.
void registerAll() {
    for (std::size_t i = 0; i < samples().size(); ++i) {
        const Sample& sample = samples()[i];
        benchmark::RegisterBenchmark((std::string("baseline_copy/") + sample.label).c_str(),
                                     [&sample](benchmark::State& state) {
                                         for (auto _ : state) {
                                             std::string copy(sample.text);
                                             // Keeps the compiler from dropping the copy, which
                                             // would leave the baseline measuring an empty loop.
                                             benchmark::DoNotOptimize(copy);
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("FileNames.displayName/") + sample.label).c_str(),
                                     [&sample](benchmark::State& state) {
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(FileNames::displayName(sample.text));
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("DisplayText.clean/") + sample.label).c_str(),
                                     [&sample](benchmark::State& state) {
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(DisplayText::clean(sample.text, 256, false));
                                         }
                                     });
    }
}

// Initialising this namespace-scope bool runs registerAll before main, so the benchmarks exist by
// the time any runner looks for them.
const bool registered = (registerAll(), true);

}  // namespace
