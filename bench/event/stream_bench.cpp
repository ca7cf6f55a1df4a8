// Encoding and decoding one whole event stream in memory, with the heap allocations per stream.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "event/stream.h"
#include "tests/support/cue_record.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counts every allocation of the process; the benchmarks read the count around their loops.
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace lumra {
namespace {

const Event cue = test::CueRecord();

void reportAllocations(benchmark::State& state, long before) {
    state.counters["allocs/stream"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

// A fresh encoder writes the whole stream into a sink whose memory is kept between rounds.
void BM_EncodeStream(benchmark::State& state) {
    MemorySink sink;
    sink.Bytes.reserve(1024);
    long before = allocations.load();
    for (auto _ : state) {
        sink.Bytes.clear();
        StreamEncoder encoder(sink);
        if (!encoder.Encode(cue)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.Bytes.data());
    }
    reportAllocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sink.Bytes.size()));
}
BENCHMARK(BM_EncodeStream);

// A fresh decoder reads the stream back into a new Event.
void BM_DecodeStream(benchmark::State& state) {
    std::vector<uint8_t> stream = EncodeEvent(cue).value();
    long before = allocations.load();
    for (auto _ : state) {
        SpanSource source(stream);
        StreamDecoder decoder(source);
        Result<Event> event = decoder.Decode();
        if (!event) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(event);
    }
    reportAllocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeStream);

}  // namespace
}  // namespace lumra

BENCHMARK_MAIN();
