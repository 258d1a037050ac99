// AES-256-GCM through the crypto provider, with each of its two implementations, against bare
// OpenSSL EVP calls on the same buffers. Each figure is the best processor time of several
// interleaved rounds (the machine is shared); the table at the end puts every provider figure beside
// the bare baseline of the same operation and size.

#include "core/crypto/IpsecMbAesGcm.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using twn::core::crypto::AesGcmImplementation;
using twn::core::crypto::Bytes;
using twn::core::crypto::CryptoProvider;
using twn::core::crypto::OpenSslCryptoProvider;

// Each sealed buffer holds the ciphertext followed directly by this many tag bytes.
constexpr std::size_t TAG = twn::core::crypto::AesGcm::TAG_SIZE;
// 16,384, 262,144 and 1,048,576 bytes; each size is passed as the benchmark argument and appears
// in the run's name.
const std::int64_t SIZES[] = {16 * 1024, 256 * 1024, 1024 * 1024};
// Each contender and size is registered this many times, and BestTimes keeps the lowest of these
// runs.
constexpr int ROUNDS = 7;

// The same key, nonce, associated data and plaintext for every contender.
struct Buffers {
    // `opened` has the plaintext's length, and the open paths use that length to find where the
    // tag starts in `sealed`.
    explicit Buffers(std::size_t size) : plaintext(size, 0x5a), sealed(size + TAG), opened(size) {}
    Bytes key = Bytes(32, 0x11);
    Bytes nonce = Bytes(12, 0x22);
    Bytes associatedData = Bytes(32, 0x33);
    Bytes plaintext;
    Bytes sealed;
    Bytes opened;
};

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The least a careful direct caller would do: one context keyed once, each message sets its nonce.
class BareEvp {
public:
    // The context is keyed once with no nonce and with a fixed direction, so each call only has to
    // set its nonce.
    BareEvp(const Bytes& key, bool encrypt)
        : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)), context_(EVP_CIPHER_CTX_new()) {
        require(EVP_CipherInit_ex2(context_, cipher_, key.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1, "init");
    }
    // The context is freed before the cipher object that was fetched for it.
    ~BareEvp() {
        EVP_CIPHER_CTX_free(context_);
        EVP_CIPHER_free(cipher_);
    }
    // Copying is deleted because two owners of the same raw pointers would free them twice.
    BareEvp(const BareEvp&) = delete;
    BareEvp& operator=(const BareEvp&) = delete;

    // The steps run in this order: set the nonce, feed the associated data with no output buffer,
    // encrypt, finish, then write the tag after the ciphertext. Return codes are not checked here.
    void seal(Buffers& b) {
        int length = 0;
        EVP_EncryptInit_ex2(context_, nullptr, nullptr, b.nonce.data(), nullptr);
        EVP_EncryptUpdate(context_, nullptr, &length, b.associatedData.data(),
                          static_cast<int>(b.associatedData.size()));
        EVP_EncryptUpdate(context_, b.sealed.data(), &length, b.plaintext.data(), static_cast<int>(b.plaintext.size()));
        EVP_EncryptFinal_ex(context_, b.sealed.data() + b.plaintext.size(), &length);
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, TAG, b.sealed.data() + b.plaintext.size());
    }

    // The tag must be set before DecryptFinal, which returns 1 only when the tag matches the data.
    bool open(Buffers& b) {
        int length = 0;
        const int size = static_cast<int>(b.opened.size());
        EVP_DecryptInit_ex2(context_, nullptr, nullptr, b.nonce.data(), nullptr);
        EVP_DecryptUpdate(context_, nullptr, &length, b.associatedData.data(),
                          static_cast<int>(b.associatedData.size()));
        EVP_DecryptUpdate(context_, b.opened.data(), &length, b.sealed.data(), size);
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, TAG, b.sealed.data() + size);
        return EVP_DecryptFinal_ex(context_, b.opened.data() + size, &length) == 1;
    }

private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* context_;
};

// One provider per implementation, built on first use and shared by every round and size.
template <AesGcmImplementation Implementation>
const CryptoProvider& provider() {
    static const OpenSslCryptoProvider made(Implementation);
    return made;
}

// Bytes processed are iterations times the plaintext size, for example 100 iterations of 16,384
// bytes gives 1,638,400.
void finish(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void bareSeal(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    BareEvp evp(b.key, true);
    for (auto _ : state) {
        evp.seal(b);
        benchmark::DoNotOptimize(b.sealed.data());
    }
    finish(state, b.plaintext.size());
}

// This writes into the preallocated `sealed`, unlike providerSealValue, which receives a newly
// returned buffer on each call and so also counts that allocation.
template <AesGcmImplementation Implementation>
void providerSeal(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    const auto cipher = provider<Implementation>().aesGcm(b.key);
    for (auto _ : state) {
        cipher->sealInto(b.nonce, b.associatedData, b.plaintext, b.sealed);
        benchmark::DoNotOptimize(b.sealed.data());
    }
    finish(state, b.plaintext.size());
}

template <AesGcmImplementation Implementation>
void providerSealValue(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    const auto cipher = provider<Implementation>().aesGcm(b.key);
    for (auto _ : state) {
        auto sealed = cipher->seal(b.nonce, b.associatedData, b.plaintext);
        benchmark::DoNotOptimize(sealed.data());
    }
    finish(state, b.plaintext.size());
}

void bareOpen(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    // A temporary encrypting BareEvp fills `sealed` once, so the timed loop opens valid input.
    BareEvp(b.key, true).seal(b);
    BareEvp evp(b.key, false);
    for (auto _ : state) {
        if (!evp.open(b)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(b.opened.data());
    }
    finish(state, b.plaintext.size());
}

template <AesGcmImplementation Implementation>
void providerOpen(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    // The input is sealed by bare EVP, so each pass also checks that the provider opens what EVP
    // produced.
    BareEvp(b.key, true).seal(b);
    const auto cipher = provider<Implementation>().aesGcm(b.key);
    for (auto _ : state) {
        if (!cipher->openInto(b.nonce, b.associatedData, b.sealed, b.opened)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(b.opened.data());
    }
    finish(state, b.plaintext.size());
}

template <AesGcmImplementation Implementation>
void providerOpenValue(benchmark::State& state) {
    Buffers b(static_cast<std::size_t>(state.range(0)));
    BareEvp(b.key, true).seal(b);
    const auto cipher = provider<Implementation>().aesGcm(b.key);
    for (auto _ : state) {
        auto opened = cipher->open(b.nonce, b.associatedData, b.sealed);
        if (!opened) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened->data());
    }
    finish(state, b.plaintext.size());
}

// `name` must match what the table looks up, and `baseline` names the contender whose figure at
// the same size divides this one's.
struct Contender {
    const char* name;
    void (*run)(benchmark::State&);
    const char* baseline;  // nullptr for a baseline itself
    bool needsIpsecMb;
};

constexpr auto OPENSSL = AesGcmImplementation::openSsl;
constexpr auto IPSEC_MB = AesGcmImplementation::ipsecMb;

const Contender CONTENDERS[] = {
    {"seal/evp", bareSeal, nullptr, false},
    {"seal/openssl", providerSeal<OPENSSL>, "seal/evp", false},
    {"seal/ipsec-mb", providerSeal<IPSEC_MB>, "seal/evp", true},
    {"seal/openssl-value", providerSealValue<OPENSSL>, "seal/evp", false},
    {"seal/ipsec-mb-value", providerSealValue<IPSEC_MB>, "seal/evp", true},
    {"open/evp", bareOpen, nullptr, false},
    {"open/openssl", providerOpen<OPENSSL>, "open/evp", false},
    {"open/ipsec-mb", providerOpen<IPSEC_MB>, "open/evp", true},
    {"open/openssl-value", providerOpenValue<OPENSSL>, "open/evp", false},
    {"open/ipsec-mb-value", providerOpenValue<IPSEC_MB>, "open/evp", true},
};

// Contenders that need ipsec-mb are skipped when that implementation is not built in, so their
// table rows are missing.
bool runs(const Contender& c) {
    return !c.needsIpsecMb || twn::core::crypto::ipsecMbAesGcmBuiltIn();
}

// Keeps the best processor time per iteration of each benchmark across the rounds.
class BestTimes : public benchmark::ConsoleReporter {
public:
    // Aggregate rows, runs with errors and runs with zero iterations are ignored.
    // cpu_accumulated_time is total seconds, so 0.5 s over 1000 iterations gives 500,000 ns.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const double nanoseconds = run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            // The repeated registrations share one run name, so the first round inserts the time
            // and later rounds replace it only when they are lower.
            auto [it, added] = best.emplace(run.run_name.str(), nanoseconds);
            if (!added && nanoseconds < it->second) it->second = nanoseconds;
        }
        // The console still prints every run, so the table comes in addition to the normal output.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

// This follows the name a run gets from Arg, for example "seal/evp/16384", so it can find entries
// in `best`.
std::string runName(const char* name, std::int64_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "%s/%lld", name, static_cast<long long>(size));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Rounds outermost and contenders innermost, so that a change in the machine's load during the
    // run falls on provider and baseline alike.
    for (int round = 0; round < ROUNDS; ++round) {
        for (const auto size : SIZES) {
            for (const auto& c : CONTENDERS) {
                if (!runs(c)) continue;
                benchmark::RegisterBenchmark(c.name, c.run)->Arg(size)->Unit(benchmark::kMicrosecond);
            }
        }
    }
    // Initialize comes after registration, so command-line filters also apply to these registered
    // benchmarks.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // A default-constructed provider reports which implementation it picked.
    std::printf("\nAES-256-GCM chosen at start-up on this machine: %s\n",
                OpenSslCryptoProvider().aesGcmImplementation() == IPSEC_MB ? "ipsec-mb" : "openssl");
    std::printf("%-22s %10s %12s %12s %8s %10s\n", "operation", "bytes", "provider us", "evp us", "ratio", "GB/s");
    for (const auto size : SIZES) {
        for (const auto& c : CONTENDERS) {
            if (!c.baseline) continue;
            const auto mine = reporter.best.find(runName(c.name, size));
            const auto base = reporter.best.find(runName(c.baseline, size));
            // A row is left out when either figure is absent, for example when filtered out or not
            // built.
            if (mine == reporter.best.end() || base == reporter.best.end()) continue;
            // The ratio is provider over baseline, so above 1 means slower. Bytes per nanosecond
            // equals GB/s, so 262,144 bytes in 50,000 ns gives 5.24.
            std::printf("%-22s %10lld %12.1f %12.1f %8.3f %10.2f\n", c.name, static_cast<long long>(size),
                        mine->second / 1e3, base->second / 1e3, mine->second / base->second,
                        static_cast<double>(size) / mine->second);
        }
    }
    return 0;
}
