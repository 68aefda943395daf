// Throughput of the FEC library as the receiver calls it, through the binding.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ombrix/native/binding.h"

namespace native = ombrix::native;

namespace {

// Loaded during static initialisation, before the benchmark runner starts any thread.
const bool library_loaded = (native::load(OMBRIX_NATIVE_DIR), true);

std::vector<uint8_t> random_bytes(std::size_t n, std::mt19937& rng, unsigned mask = 0xFF) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() & mask);
    return bytes;
}

// Noisy soft values with about a third punctured, as after de-puncturing a protection level.
std::vector<float> noisy_soft(int nbits, std::mt19937& rng) {
    const auto code = native::conv_encode(random_bytes(nbits, rng, 1));
    std::normal_distribution<float> noise(0.0f, 0.6f);
    std::vector<float> soft(code.size());
    for (std::size_t i = 0; i < soft.size(); ++i)
        soft[i] = (i % 3 == 2) ? 0.0f : (code[i] ? -1.0f : 1.0f) + noise(rng);
    return soft;
}

}  // namespace

// Decoded information bits per second; 768 bits is one FIC block, 2304 a 96 kbit/s sub-channel's
// CIF, 9216 a 384 kbit/s one.
static void BM_Viterbi(benchmark::State& state) {
    const int nbits = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    const auto soft = noisy_soft(nbits, rng);
    for (auto _ : state) {
        auto result = native::viterbi(soft, nbits);
        benchmark::DoNotOptimize(result.bits.data());
    }
    state.counters["Mbit/s"] =
        benchmark::Counter(1e-6 * nbits, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Viterbi)->Arg(768)->Arg(2304)->Arg(9216);

// The decoder from the transmitted values alone, as the receiver's decoders call it: the same
// blocks as BM_Viterbi, every third value punctured.
static void BM_ViterbiPunctured(benchmark::State& state) {
    const int nbits = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    const auto soft = noisy_soft(nbits, rng);
    std::vector<uint8_t> sent(soft.size());
    std::vector<float> received;
    for (std::size_t i = 0; i < soft.size(); ++i)
        if ((sent[i] = i % 3 != 2)) received.push_back(soft[i]);
    std::vector<uint8_t> bits(nbits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(native::viterbi_punctured_into(received, sent, nbits, bits));
        benchmark::ClobberMemory();
    }
    state.counters["Mbit/s"] =
        benchmark::Counter(1e-6 * nbits, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ViterbiPunctured)->Arg(768)->Arg(2304)->Arg(9216);

// Each add-compare-select path on its own (0 scalar, 1 AVX2), per Mbit of decoded
// information; a path this processor lacks is skipped.
static void BM_ViterbiPath(benchmark::State& state) {
    using DecodeOnPath = int32_t (*)(const float*, int32_t, uint8_t*, int32_t*, int32_t);
    void* handle = dlopen((std::string(OMBRIX_NATIVE_DIR) + "/libferrox.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto decode =
        handle ? reinterpret_cast<DecodeOnPath>(dlsym(handle, "viterbi_decode_path")) : nullptr;
    const int nbits = static_cast<int>(state.range(0));
    const auto path = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    const auto soft = noisy_soft(nbits, rng);
    std::vector<uint8_t> bits(nbits);
    int32_t compared = 0;
    if (!decode || decode(soft.data(), nbits, bits.data(), &compared, path) == -2) {
        state.SkipWithError("path not available");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(soft.data(), nbits, bits.data(), &compared, path));
        benchmark::ClobberMemory();
    }
    state.counters["Mbit/s"] =
        benchmark::Counter(1e-6 * nbits, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ViterbiPath)->ArgsProduct({{2304, 9216}, {0, 1}});

// One RS(120, 110) code word of a DAB+ superframe with the given number of damaged bytes.
static void BM_RsDecode(benchmark::State& state) {
    const int damaged = static_cast<int>(state.range(0));
    std::mt19937 rng(2);
    auto word = random_bytes(110, rng);
    const auto parity = native::rs_encode(word);
    word.insert(word.end(), parity.begin(), parity.end());
    for (int i = 0; i < damaged; ++i) word[i * 23] ^= 0x5A;
    std::vector<uint8_t> work(word.size());
    for (auto _ : state) {
        work = word;
        benchmark::DoNotOptimize(native::rs_decode(work));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsDecode)->Arg(0)->Arg(1)->Arg(5);

static void BM_Crc16(benchmark::State& state) {
    std::mt19937 rng(3);
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)), rng);
    for (auto _ : state) benchmark::DoNotOptimize(native::crc16(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(30)->Arg(4096);

// The Fire code runs over 11 bytes at every candidate superframe start.
static void BM_Firecode(benchmark::State& state) {
    std::mt19937 rng(4);
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)), rng);
    for (auto _ : state) benchmark::DoNotOptimize(native::firecode(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Firecode)->Arg(11)->Arg(4096);
