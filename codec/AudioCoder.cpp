// The audio member coder. A member is a header, the file's bytes before the samples, the coded
// frames and the file's bytes after the samples; docs/format.md gives the bit layout. The
// encoder analyses every channel of a frame (and, for stereo, the mid and side signals) and keeps
// the cheapest description; the decoder checks every field against what a frame can hold, so
// damaged data ends in Damaged, never in a read or write out of bounds.
#include "codec/AudioCoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/AudioBits.h"
#include "codec/AudioMemberParts.h"
#include "codec/AudioSamples.h"
#include "codec/LinearPrediction.h"

namespace quillpak {

using audio_bits::BitReader;
using audio_bits::BitWriter;
using audio_bits::UnZigZag;
using audio_bits::ZigZag;

namespace {

constexpr int kFrameLengthBytes = 4;
constexpr int kFixedMaxOrder = 4;
constexpr int kMaxPartitionOrder = 8;
// Finer partitions seldom pay for the fast setting's coarse predictors.
constexpr int kFastPartitionOrder = 4;
constexpr int kRiceEscape = 31;
// Residuals stay below 2^30 in magnitude, so their zigzag values fit 31 bits and every Rice
// parameter up to 30 and every escape width up to 31 can hold them.
constexpr int64_t kResidualLimit = int64_t{1} << 30;

enum SubframeType : uint32_t { Constant = 0, Verbatim = 1, Fixed = 2, Lpc = 3 };
enum StereoMode : uint32_t { Independent = 0, LeftSide = 1, RightSide = 2, MidSide = 3 };

// The hot loops are also built for x86-64 machines with AVX2 (wider vectors), picked when the
// program loads; same arithmetic, same bytes.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && \
    !defined(QUILLPAK_SINGLE_VERSION_LOOPS)
#define QUILLPAK_AUDIO_HOT_LOOPS __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define QUILLPAK_AUDIO_HOT_LOOPS
#endif

// ---------------------------------------------------------------- residual partitions

struct RicePlan {
    int partitionOrder = 0;
    std::array<uint8_t, 1 << kMaxPartitionOrder> param{};        // kRiceEscape: plain values
    std::array<uint8_t, 1 << kMaxPartitionOrder> escapeWidth{};  // bits per plain value
    int64_t bits = 0;
};

// Partition i of 2^p over m residuals covers [i*m >> p, (i+1)*m >> p).
int64_t PartitionStart(int64_t i, int64_t m, int p) {
    return (i * m) >> p;
}

// No member initialisers: ChooseRice keeps a table of these on the stack for every candidate, and
// clearing all of it would cost more than the fast setting's coding.
struct PartitionStats {
    int64_t count;
    uint64_t sum;
    uint32_t max;
};

// floor(log2(sum / count)), 0 when the mean is below 1; without a division, which would cost
// more than the rest of the partition's estimate.
int MeanLog2(uint64_t sum, uint64_t count) {
    if (count == 0 || sum < count) {
        return 0;
    }
    int guess = std::bit_width(sum) - std::bit_width(count);
    if ((count << guess) > sum) {
        --guess;
    }
    return guess;
}

// Cost in bits of one partition with its best parameter, and that parameter: an estimate from
// the partition's count and sum, so that partitions merge without another pass over the values.
int64_t PartitionCost(const PartitionStats& s, int& param, int& escapeWidth) {
    escapeWidth = std::bit_width(s.max);
    int64_t best = 5 + 5 + s.count * escapeWidth;
    param = kRiceEscape;
    const int guess = MeanLog2(s.sum, static_cast<uint64_t>(s.count));
    for (int k = std::max(0, guess - 1); k <= std::min(30, guess + 1); ++k) {
        // sum >> k overstates the quotients by about half a bit per value once k > 0.
        const int64_t quotients = static_cast<int64_t>(s.sum >> k) - (k > 0 ? s.count / 2 : 0);
        const int64_t cost = 5 + s.count * (k + 1) + std::max<int64_t>(quotients, 0);
        if (cost < best) {
            best = cost;
            param = k;
        }
    }
    return best;
}

QUILLPAK_AUDIO_HOT_LOOPS
PartitionStats StatsOf(const int32_t* residual, int64_t count) {
    uint64_t sum = 0;
    uint32_t max = 0;
    for (int64_t j = 0; j < count; ++j) {
        const uint32_t u = ZigZag(residual[j]);
        sum += u;
        max = std::max(max, u);
    }
    return {count, sum, max};
}

// The partition order with the fewest bits, every order's partitions merged from the finest
// ones; only the winner's parameters are written out.
RicePlan ChooseRice(const int32_t* residual, int64_t m, int maxOrder) {
    int finest = 0;
    while (finest < maxOrder && (m >> (finest + 1)) >= 16) {
        ++finest;
    }
    // Order p's partitions sit at [2^p, 2^(p+1)).
    std::array<PartitionStats, 2 << kMaxPartitionOrder> levels;
    const int64_t parts = int64_t{1} << finest;
    for (int64_t i = 0; i < parts; ++i) {
        const int64_t start = PartitionStart(i, m, finest);
        const int64_t end = PartitionStart(i + 1, m, finest);
        levels[static_cast<size_t>(parts + i)] = StatsOf(residual + start, end - start);
    }
    for (int64_t i = parts - 1; i >= 1; --i) {
        const PartitionStats& a = levels[static_cast<size_t>(2 * i)];
        const PartitionStats& b = levels[static_cast<size_t>(2 * i + 1)];
        levels[static_cast<size_t>(i)] = {a.count + b.count, a.sum + b.sum, std::max(a.max, b.max)};
    }
    RicePlan plan;
    plan.bits = std::numeric_limits<int64_t>::max();
    int param = 0, width = 0;
    for (int p = finest; p >= 0; --p) {
        int64_t bits = 4;
        for (int64_t i = int64_t{1} << p; i < int64_t{2} << p; ++i) {
            bits += PartitionCost(levels[static_cast<size_t>(i)], param, width);
        }
        if (bits < plan.bits) {
            plan.bits = bits;
            plan.partitionOrder = p;
        }
    }
    const int64_t first = int64_t{1} << plan.partitionOrder;
    for (int64_t i = 0; i < first; ++i) {
        PartitionCost(levels[static_cast<size_t>(first + i)], param, width);
        plan.param[static_cast<size_t>(i)] = static_cast<uint8_t>(param);
        plan.escapeWidth[static_cast<size_t>(i)] = static_cast<uint8_t>(width);
    }
    return plan;
}

// Exact bits of a partition's Rice codes with parameters k - 1, k and k + 1 (k >= 1).
QUILLPAK_AUDIO_HOT_LOOPS
std::array<int64_t, 3> RiceBitsAround(const int32_t* residual, int64_t count, int k) {
    int64_t below = 0, at = 0, above = 0;
    for (int64_t j = 0; j < count; ++j) {
        const uint32_t u = ZigZag(residual[j]);
        below += u >> (k - 1);
        at += u >> k;
        above += u >> (k + 1);
    }
    return {below + count * k, at + count * (k + 1), above + count * (k + 2)};
}

// Replaces each partition's estimated parameter by the best of it and its neighbours, counted
// exactly: worth it for the signals that are written, not for every candidate.
void RefineRice(const int32_t* residual, int64_t m, RicePlan& plan) {
    const int p = plan.partitionOrder;
    for (int64_t i = 0; i < (int64_t{1} << p); ++i) {
        const auto at = static_cast<size_t>(i);
        const int k = plan.param[at];
        if (k == kRiceEscape || k < 1 || k > 29) {
            continue;
        }
        const int64_t start = PartitionStart(i, m, p);
        const std::array<int64_t, 3> bits =
            RiceBitsAround(residual + start, PartitionStart(i + 1, m, p) - start, k);
        const auto best =
            static_cast<int>(std::min_element(bits.begin(), bits.end()) - bits.begin());
        plan.param[at] = static_cast<uint8_t>(k - 1 + best);
    }
}

// Runs of Rice codes: built for wider instruction sets too, whose shifts by a variable count and
// leading-zero count are single instructions.
QUILLPAK_AUDIO_HOT_LOOPS
void WriteRiceRun(BitWriter& writer, const int32_t* values, int64_t count, int k) {
    writer.PutRiceRun(values, count, k);
}

QUILLPAK_AUDIO_HOT_LOOPS
void ReadRiceRun(BitReader& reader, int k, int32_t* out, int64_t count) {
    reader.GetRiceValues(k, out, count);
}

void WriteResidual(BitWriter& writer, const int32_t* residual, int64_t m, const RicePlan& plan) {
    const int p = plan.partitionOrder;
    writer.Put(static_cast<uint32_t>(p), 4);
    for (int64_t i = 0; i < (int64_t{1} << p); ++i) {
        const int param = plan.param[static_cast<size_t>(i)];
        writer.Put(static_cast<uint32_t>(param), 5);
        const int64_t end = PartitionStart(i + 1, m, p);
        if (param == kRiceEscape) {
            const int width = plan.escapeWidth[static_cast<size_t>(i)];
            writer.Put(static_cast<uint32_t>(width), 5);
            for (int64_t j = PartitionStart(i, m, p); j < end; ++j) {
                writer.Put(ZigZag(residual[j]), width);
            }
        } else {
            const int64_t start = PartitionStart(i, m, p);
            WriteRiceRun(writer, residual + start, end - start, param);
        }
    }
}

// ---------------------------------------------------------------- prediction

// Fixed polynomial predictors of order 0 ... 4: the order-o residual is the o-th difference.

// Sum of |residual| of every fixed order over [kFixedMaxOrder, n). Coded signals stay below
// 2^25 in magnitude, so each difference fits 32 bits.
QUILLPAK_AUDIO_HOT_LOOPS
void FixedResidualSums(const int32_t* x, int64_t n, int64_t* sums) {
    int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (int64_t i = kFixedMaxOrder; i < n; ++i) {
        const int32_t e0 = x[i];
        const int32_t e1 = e0 - x[i - 1];
        const int32_t e2 = e1 - (x[i - 1] - x[i - 2]);
        const int32_t e3 = e2 - (x[i - 1] - 2 * x[i - 2] + x[i - 3]);
        const int32_t e4 = e3 - (x[i - 1] - 3 * x[i - 2] + 3 * x[i - 3] - x[i - 4]);
        s0 += std::abs(e0);
        s1 += std::abs(e1);
        s2 += std::abs(e2);
        s3 += std::abs(e3);
        s4 += std::abs(e4);
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
    sums[4] = s4;
}

// The order-o residual of x[o, n) into residual[0, n - o); one loop per order, so that each
// vectorises.
QUILLPAK_AUDIO_HOT_LOOPS
void FixedResidual(const int32_t* x, int64_t n, int order, int32_t* residual) {
    switch (order) {
        case 0:
            std::copy(x, x + n, residual);
            return;
        case 1:
            for (int64_t i = 1; i < n; ++i) residual[i - 1] = x[i] - x[i - 1];
            return;
        case 2:
            for (int64_t i = 2; i < n; ++i) residual[i - 2] = x[i] - 2 * x[i - 1] + x[i - 2];
            return;
        case 3:
            for (int64_t i = 3; i < n; ++i) {
                residual[i - 3] = x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3];
            }
            return;
        default:
            for (int64_t i = 4; i < n; ++i) {
                residual[i - 4] = x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4];
            }
            return;
    }
}

// Undoes the fixed predictor of order kOrder in place: x[i] = residual[i - kOrder] + the
// prediction, for i in [kOrder, n). False when a value leaves `bits` bits. The predictor of
// order k leaves the k-th difference of x as the residual, so x comes back as k running sums:
// one addition each between one sample and the next, where the prediction's products and
// differences would lie on that path.
template <int kOrder>
bool RestoreFixed(const int32_t* residual, int bits, int64_t n, int32_t* x) {
    if (n <= kOrder) {
        return true;
    }
    const uint64_t span = uint64_t{1} << bits;
    const int64_t half = int64_t{1} << (bits - 1);
    // differences[j] is the j-th difference of x at the last sample restored.
    int64_t differences[kOrder + 1] = {};
    for (int j = 0; j < kOrder; ++j) {
        differences[j] = x[kOrder - 1 - j];
    }
    for (int j = 1; j < kOrder; ++j) {
        for (int m = kOrder - 1; m >= j; --m) {
            differences[m] = differences[m - 1] - differences[m];
        }
    }
    for (int64_t i = kOrder; i < n; ++i) {
        differences[kOrder] = residual[i - kOrder];
        for (int j = kOrder - 1; j >= 0; --j) {
            differences[j] += differences[j + 1];
        }
        const int64_t value = differences[0];
        if (static_cast<uint64_t>(value + half) >= span) {
            return false;
        }
        x[i] = static_cast<int32_t>(value);
    }
    return true;
}

constexpr std::array<bool (*)(const int32_t*, int, int64_t, int32_t*), kFixedMaxOrder + 1>
    kFixedRestorers = {RestoreFixed<0>, RestoreFixed<1>, RestoreFixed<2>, RestoreFixed<3>,
                       RestoreFixed<4>};

// Undoes linear prediction of order kOrder in place: x[i] = residual[i - kOrder] + the prediction
// sum c[j] x[i-1-j] >> shift, for i in [kOrder, n). False when a value leaves `bits` bits. The
// order is a constant so that the sum unrolls, the older terms go to two sums that add side by
// side, and the newest sample is added last, from a register, so that each value waits on the
// one before it for a multiply and an add only (not for a store to reach a load).
template <int kOrder>
bool RestoreLpc(const int32_t* residual, const int32_t* coefs, int shift, int bits, int64_t n,
                int32_t* x) {
    const int64_t half = int64_t{1} << (bits - 1);
    int64_t newest = n > kOrder ? x[kOrder - 1] : 0;
    for (int64_t i = kOrder; i < n; ++i) {
        int64_t even = 0;
        int64_t odd = 0;
        for (int j = kOrder - 1; j >= 1; --j) {
            (j % 2 == 0 ? even : odd) += int64_t{coefs[j]} * x[i - 1 - j];
        }
        const int64_t sum = even + odd + int64_t{coefs[0]} * newest;
        const int64_t value = residual[i - kOrder] + (sum >> shift);
        if (value < -half || value >= half) {
            return false;
        }
        x[i] = static_cast<int32_t>(value);
        newest = value;
    }
    return true;
}

using LpcRestorer = bool (*)(const int32_t*, const int32_t*, int, int, int64_t, int32_t*);

template <size_t... kOrderLess1>
constexpr std::array<LpcRestorer, sizeof...(kOrderLess1)> LpcRestorers(
    std::index_sequence<kOrderLess1...>) {
    return {&RestoreLpc<static_cast<int>(kOrderLess1) + 1>...};
}

// Indexed by order - 1.
constexpr auto kLpcRestorers = LpcRestorers(std::make_index_sequence<kMaxLpcOrder>());

// residual[i - order] = x[i] - prediction for i in [order, n), one coefficient at a time over a
// block of samples so that the products vectorise and the sums stay in the first-level cache.
// False when a residual reaches the limit.
QUILLPAK_AUDIO_HOT_LOOPS
bool LpcResidual(const int32_t* x, int64_t n, const int32_t* coefs, int order, int shift,
                 int32_t* residual) {
    constexpr int64_t kBlock = 256;
    const int64_t m = n - order;
    bool outside = false;
    for (int64_t from = 0; from < m; from += kBlock) {
        const int64_t count = std::min(kBlock, m - from);
        int64_t sum[kBlock] = {};
        for (int j = 0; j < order; ++j) {
            const int64_t c = coefs[j];
            const int32_t* past = x + from + order - 1 - j;
            for (int64_t i = 0; i < count; ++i) {
                sum[i] += c * past[i];
            }
        }
        const int32_t* current = x + from + order;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t r = current[i] - (sum[i] >> shift);
            outside |= static_cast<uint64_t>(r + kResidualLimit - 1) >
                       static_cast<uint64_t>(2 * kResidualLimit - 2);
            residual[from + i] = static_cast<int32_t>(r);
        }
    }
    return !outside;
}

struct SubframePlan {
    SubframeType type = Verbatim;
    int order = 0;
    int precision = 0;
    int shift = 0;
    std::array<int32_t, kMaxLpcOrder> coefs{};
    RicePlan rice;
    int64_t bits = std::numeric_limits<int64_t>::max();
    std::vector<int32_t> residual = std::vector<int32_t>(kAudioFrameLength);
};

struct EffortSettings {
    int maxOrder;
    int maxPartitionOrder;
    std::vector<int> precisions;
    int orderNeighbours;  // orders around the estimate that are coded exactly
};

EffortSettings SettingsFor(AudioEffort effort, int sampleBytes) {
    if (effort == AudioEffort::Strongest) {
        return {kMaxLpcOrder, kMaxPartitionOrder, {15}, 1};
    }
    if (effort == AudioEffort::Fast) {
        return {kFixedMaxOrder, kFastPartitionOrder, {15}, 0};
    }
    (void)sampleBytes;
    return {12, 7, {15}, 0};
}

std::vector<Window> WindowsFor(int64_t n, AudioEffort effort) {
    std::vector<Window> windows;
    windows.push_back(TukeyWindow(0, n, 0.5));
    windows.push_back(TukeyWindow(0, n / 2, 0.5));
    windows.push_back(TukeyWindow(n / 2, n, 0.5));
    if (effort == AudioEffort::Strongest) {
        windows.push_back(TukeyWindow(0, n, 0.1));
        windows.push_back(TukeyWindow(n / 4, 3 * n / 4, 0.5));
        for (int i = 0; i < 3; ++i) {
            windows.push_back(TukeyWindow(i * n / 3, (i + 1) * n / 3, 0.5));
        }
    }
    return windows;
}

class ChannelAnalyser {
public:
    ChannelAnalyser(const EffortSettings& settings, AudioEffort effort)
        : settings(settings), effort(effort) {}

    // The cheapest description of x[0 .. n) whose values fit `bits` signed bits.
    // The cheapest description of x[0 .. n) whose values fit `bits` signed bits among the
    // constant, verbatim and fixed ones; true when linear prediction may still beat it.
    bool AnalyseSimple(const int32_t* x, int64_t n, int bits, SubframePlan& best) {
        best.type = Verbatim;
        best.bits = 3 + n * bits;
        if (std::all_of(x, x + n, [&](int32_t v) { return v == x[0]; })) {
            best.type = Constant;
            best.bits = 3 + bits;
            return false;
        }
        TryFixed(x, n, bits, best);
        return n > 2 * settings.maxOrder;
    }

    // Replaces `best` by a linear predictor that beats it, trying the analysis windows from
    // `firstWindow` on (the first is the whole frame), `windowCount` of them at most.
    void AnalyseLpc(const int32_t* x, int64_t n, int bits, SubframePlan& best, size_t firstWindow,
                    size_t windowCount) {
        TryLpc(x, n, bits, best, firstWindow, windowCount);
    }

private:
    void TryFixed(const int32_t* x, int64_t n, int bits, SubframePlan& best) {
        int64_t sums[kFixedMaxOrder + 1] = {};
        FixedResidualSums(x, n, sums);
        const int order =
            static_cast<int>(std::min_element(sums, sums + kFixedMaxOrder + 1) - sums);
        if (n <= order) {
            return;
        }
        candidate.type = Fixed;
        candidate.order = order;
        FixedResidual(x, n, order, candidate.residual.data());
        candidate.rice =
            ChooseRice(candidate.residual.data(), n - order, settings.maxPartitionOrder);
        candidate.bits = 3 + 3 + order * bits + candidate.rice.bits;
        Keep(best);
    }

    void TryLpc(const int32_t* x, int64_t n, int bits, SubframePlan& best, size_t firstWindow,
                size_t windowCount) {
        if (windows.empty() || windowLength != n) {
            windows = WindowsFor(n, effort);
            windowLength = n;
            windowed.resize(static_cast<size_t>(n));
        }
        const size_t end = firstWindow + std::min(windowCount, windows.size() - firstWindow);
        for (size_t w = firstWindow; w < end; ++w) {
            const Window& window = windows[w];
            const auto span = static_cast<int64_t>(window.values.size());
            for (int64_t i = 0; i < span; ++i) {
                windowed[static_cast<size_t>(i)] =
                    x[window.start + i] * window.values[static_cast<size_t>(i)];
            }
            double r[kMaxLpcOrder + 1] = {};
            Autocorrelation(windowed.data(), span, settings.maxOrder, r);
            if (r[0] <= 0) {
                continue;
            }
            r[0] *= 1.0 + 1e-10;  // keeps the recursion stable on pure tones
            double lpc[kMaxLpcOrder][kMaxLpcOrder] = {};
            double error[kMaxLpcOrder] = {};
            const int reached = Levinson(r, settings.maxOrder, lpc, error);
            if (reached == 0) {
                continue;
            }
            const int estimate = EstimateOrder(error, reached, n, bits);
            const int from = std::max(1, estimate - settings.orderNeighbours);
            const int to = std::min(reached, estimate + settings.orderNeighbours);
            for (int order = from; order <= to; ++order) {
                for (int precision : settings.precisions) {
                    TryLpcOrder(x, n, bits, lpc[order - 1], order, precision, best);
                }
            }
        }
    }

    // The order whose error promises the fewest bits, counting each coefficient and warm-up
    // sample; bits per residual follow half the log of the error per sample.
    int EstimateOrder(const double* error, int reached, int64_t n, int bits) const {
        int best = 1;
        double bestBits = std::numeric_limits<double>::max();
        const int precision = settings.precisions.back();
        for (int order = 1; order <= reached; ++order) {
            const double perSample =
                std::max(0.0, 0.5 * std::log2(std::max(error[order - 1], 1e-30) / n));
            const double total = perSample * static_cast<double>(n - order) +
                                 static_cast<double>(order) * (precision + bits);
            if (total < bestBits) {
                bestBits = total;
                best = order;
            }
        }
        return best;
    }

    void TryLpcOrder(const int32_t* x, int64_t n, int bits, const double* lpc, int order,
                     int precision, SubframePlan& best) {
        candidate.type = Lpc;
        candidate.order = order;
        candidate.precision = precision;
        if (!Quantise(lpc, order, precision, candidate.coefs.data(), candidate.shift)) {
            return;
        }
        if (!LpcResidual(x, n, candidate.coefs.data(), order, candidate.shift,
                         candidate.residual.data())) {
            return;
        }
        candidate.rice =
            ChooseRice(candidate.residual.data(), n - order, settings.maxPartitionOrder);
        candidate.bits = 3 + 5 + 4 + 5 + order * (precision + bits) + candidate.rice.bits;
        Keep(best);
    }

    void Keep(SubframePlan& best) {
        if (candidate.bits < best.bits) {
            std::swap(candidate, best);
        }
    }

    const EffortSettings& settings;
    AudioEffort effort;
    SubframePlan candidate;
    std::vector<Window> windows;
    int64_t windowLength = 0;
    std::vector<double> windowed;
};

// `x` holds the signal with its `wasted` trailing zero bits shifted out; `bits` is the signal's
// full width.
void WriteSubframe(BitWriter& writer, const int32_t* x, int64_t n, int bits, int wasted,
                   const SubframePlan& plan) {
    writer.Put(plan.type, 3);
    writer.Put(wasted > 0 ? 1 : 0, 1);
    if (wasted > 0) {
        writer.Put(static_cast<uint32_t>(wasted), 5);
    }
    bits -= wasted;
    switch (plan.type) {
        case Constant:
            writer.PutSigned(x[0], bits);
            return;
        case Verbatim:
            for (int64_t i = 0; i < n; ++i) {
                writer.PutSigned(x[i], bits);
            }
            return;
        case Fixed:
            writer.Put(static_cast<uint32_t>(plan.order), 3);
            break;
        case Lpc:
            writer.Put(static_cast<uint32_t>(plan.order - 1), 5);
            writer.Put(static_cast<uint32_t>(plan.precision - 1), 4);
            writer.Put(static_cast<uint32_t>(plan.shift), 5);
            for (int j = 0; j < plan.order; ++j) {
                writer.PutSigned(plan.coefs[static_cast<size_t>(j)], plan.precision);
            }
            break;
    }
    for (int j = 0; j < plan.order; ++j) {
        writer.PutSigned(x[j], bits);
    }
    WriteResidual(writer, plan.residual.data(), n - plan.order, plan.rice);
}

// ---------------------------------------------------------------- frames

// Calls work(std::integral_constant<int, sampleBytes>()) for 1, 2 or 3 bytes per sample, so that
// the loops it runs know the width when they are compiled.
template <typename Work>
void WithSampleBytes(int sampleBytes, const Work& work) {
    switch (sampleBytes) {
        case 1:
            work(std::integral_constant<int, 1>());
            break;
        case 2:
            work(std::integral_constant<int, 2>());
            break;
        default:
            work(std::integral_constant<int, 3>());
            break;
    }
}

class FrameEncoder {
public:
    FrameEncoder(const AudioLayout& layout, AudioEffort effort)
        : layout(layout),
          settings(SettingsFor(effort, layout.sampleBytes)),
          effort(effort),
          analyser(settings, effort),
          signals(layout.channels == 2 ? 4 : static_cast<size_t>(layout.channels)),
          plans(signals.size()) {
        for (auto& signal : signals) {
            signal.resize(kAudioFrameLength);
        }
    }

    // Codes n sample frames from `bytes` and appends the frame's bits to `out`.
    void Encode(const uint8_t* bytes, int64_t n, std::vector<uint8_t>& out) {
        Load(bytes, n);
        for (size_t c = 0; c < signals.size(); ++c) {
            wasted[c] = DropWastedBits(signals[c].data(), n);
        }
        bool lpcDue[4 + kMaxAudioChannels] = {};
        for (size_t c = 0; c < signals.size(); ++c) {
            lpcDue[c] = analyser.AnalyseSimple(signals[c].data(), n, CodedBits(c), plans[c]) &&
                        effort != AudioEffort::Fast;
        }
        // Every signal gets linear prediction on the whole-frame window. The normal effort then
        // picks the stereo mode and tries the other windows on the two signals it sends only;
        // the strongest tries every window on all four.
        for (size_t c = 0; c < signals.size(); ++c) {
            if (lpcDue[c]) {
                analyser.AnalyseLpc(signals[c].data(), n, CodedBits(c), plans[c], 0, 1);
            }
        }
        const uint32_t guess = layout.channels == 2 ? StereoMode() : Independent;
        for (size_t c = 0; c < signals.size(); ++c) {
            const bool sent = layout.channels != 2 || effort == AudioEffort::Strongest ||
                              static_cast<size_t>(kPairs[guess][0]) == c ||
                              static_cast<size_t>(kPairs[guess][1]) == c;
            if (lpcDue[c] && sent) {
                analyser.AnalyseLpc(signals[c].data(), n, CodedBits(c), plans[c], 1, SIZE_MAX);
            }
        }
        BitWriter writer(out);
        const auto write = [&](size_t c) {
            SubframePlan& plan = plans[c];
            if (plan.type == Fixed || plan.type == Lpc) {
                RefineRice(plan.residual.data(), n - plan.order, plan.rice);
            }
            WriteSubframe(writer, signals[c].data(), n, SignalBits(c), wasted[c], plan);
        };
        if (layout.channels == 2) {
            const uint32_t mode = effort == AudioEffort::Strongest ? StereoMode() : guess;
            writer.Put(mode, 2);
            for (const int signal : kPairs[mode]) {
                write(static_cast<size_t>(signal));
            }
        } else {
            for (size_t c = 0; c < signals.size(); ++c) {
                write(c);
            }
        }
        writer.Flush();
    }

private:
    // Channels in order; for stereo then mid (L + R) >> 1 and side L - R.
    void Load(const uint8_t* bytes, int64_t n) {
        WithSampleBytes(layout.sampleBytes,
                        [&](auto width) { LoadChannels<decltype(width)::value>(bytes, n); });
        if (layout.channels == 2) {
            for (int64_t i = 0; i < n; ++i) {
                const int32_t left = signals[0][static_cast<size_t>(i)];
                const int32_t right = signals[1][static_cast<size_t>(i)];
                signals[2][static_cast<size_t>(i)] = (left + right) >> 1;
                signals[3][static_cast<size_t>(i)] = left - right;
            }
        }
    }

    // The sample width is a constant so that the loads need no switch.
    template <int kSampleBytes>
    void LoadChannels(const uint8_t* bytes, int64_t n) {
        AudioLayout fixed = layout;
        fixed.sampleBytes = kSampleBytes;
        for (int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < layout.channels; ++c) {
                signals[static_cast<size_t>(c)][static_cast<size_t>(i)] = LoadSample(fixed, bytes);
                bytes += kSampleBytes;
            }
        }
    }

    // Which two signals each stereo mode sends: left, right, mid, side.
    static constexpr int kPairs[4][2] = {{0, 1}, {0, 3}, {3, 1}, {2, 3}};

    // The side signal needs one bit more than the samples.
    int SignalBits(size_t c) const {
        return 8 * layout.sampleBytes + (layout.channels == 2 && c == 3 ? 1 : 0);
    }

    int CodedBits(size_t c) const { return SignalBits(c) - wasted[c]; }

    // Trailing zero bits that every sample of the signal has (a 16-bit recording in 24-bit
    // samples has 8): shifted out here, and back in by the decoder. At most 31, never all bits.
    int DropWastedBits(int32_t* x, int64_t n) const {
        uint32_t any = 0;
        for (int64_t i = 0; i < n; ++i) {
            any |= static_cast<uint32_t>(x[i]);
        }
        if (any == 0) {
            return 0;
        }
        const int shift = std::min(std::countr_zero(any), 8 * layout.sampleBytes - 1);
        for (int64_t i = 0; i < n && shift > 0; ++i) {
            x[i] >>= shift;
        }
        return shift;
    }

    // A subframe's bits with its one-bit wasted-bits flag and the count when there is one.
    int64_t SubframeBits(size_t c) const { return plans[c].bits + 1 + (wasted[c] > 0 ? 5 : 0); }

    uint32_t StereoMode() const {
        uint32_t mode = Independent;
        int64_t least = std::numeric_limits<int64_t>::max();
        for (uint32_t m = Independent; m <= MidSide; ++m) {
            const int64_t cost = SubframeBits(static_cast<size_t>(kPairs[m][0])) +
                                 SubframeBits(static_cast<size_t>(kPairs[m][1]));
            if (cost < least) {
                least = cost;
                mode = m;
            }
        }
        return mode;
    }

    const AudioLayout& layout;
    EffortSettings settings;
    AudioEffort effort;
    ChannelAnalyser analyser;
    std::vector<std::vector<int32_t>> signals;
    int wasted[4 + kMaxAudioChannels] = {};
    std::vector<SubframePlan> plans;
};

class FrameDecoder {
public:
    explicit FrameDecoder(const AudioLayout& layout)
        : layout(layout), channels(static_cast<size_t>(layout.channels)) {
        for (auto& channel : channels) {
            channel.resize(kAudioFrameLength);
        }
        residual.resize(kAudioFrameLength);
    }

    // Restores n sample frames into `output` from exactly `size` bytes at `frame`.
    [[nodiscard]] bool Decode(const uint8_t* frame, int64_t size, int64_t n, uint8_t* output) {
        BitReader reader(frame, size);
        const int bits = 8 * layout.sampleBytes;
        uint32_t mode = Independent;
        if (layout.channels == 2) {
            mode = reader.Get(2);
        }
        for (size_t c = 0; c < channels.size(); ++c) {
            const bool side = (mode == LeftSide && c == 1) || (mode == RightSide && c == 0) ||
                              (mode == MidSide && c == 1);
            if (!ReadSubframe(reader, n, bits + (side ? 1 : 0), channels[c].data())) {
                return false;
            }
        }
        if (reader.Overran()) {
            return false;
        }
        Store(mode, n, output);
        return true;
    }

private:
    // A subframe of `bits`-bit values, with its wasted bits shifted back in.
    bool ReadSubframe(BitReader& reader, int64_t n, int bits, int32_t* x) {
        const uint32_t type = reader.Get(3);
        int wasted = 0;
        if (reader.Get(1) != 0) {
            wasted = static_cast<int>(reader.Get(5));
            if (wasted == 0 || wasted >= bits) {
                return false;
            }
        }
        if (!ReadValues(reader, type, n, bits - wasted, x)) {
            return false;
        }
        for (int64_t i = 0; i < n && wasted > 0; ++i) {
            x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << wasted);
        }
        return true;
    }

    bool ReadValues(BitReader& reader, uint32_t type, int64_t n, int bits, int32_t* x) {
        switch (type) {
            case Constant: {
                const int32_t value = reader.GetSigned(bits);
                std::fill(x, x + n, value);
                return !reader.Overran();
            }
            case Verbatim:
                for (int64_t i = 0; i < n; ++i) {
                    x[i] = reader.GetSigned(bits);
                }
                return !reader.Overran();
            case Fixed:
                return ReadFixed(reader, n, bits, x);
            case Lpc:
                return ReadLpc(reader, n, bits, x);
            default:
                return false;
        }
    }

    bool ReadWarmUp(BitReader& reader, int order, int64_t n, int bits, int32_t* x) {
        if (order > n) {
            return false;
        }
        for (int j = 0; j < order; ++j) {
            x[j] = reader.GetSigned(bits);
        }
        return ReadResidual(reader, n - order);
    }

    bool ReadFixed(BitReader& reader, int64_t n, int bits, int32_t* x) {
        const auto order = static_cast<int>(reader.Get(3));
        if (order > kFixedMaxOrder || !ReadWarmUp(reader, order, n, bits, x)) {
            return false;
        }
        return kFixedRestorers[static_cast<size_t>(order)](residual.data(), bits, n, x);
    }

    bool ReadLpc(BitReader& reader, int64_t n, int bits, int32_t* x) {
        const int order = static_cast<int>(reader.Get(5)) + 1;
        const int precision = static_cast<int>(reader.Get(4)) + 1;
        const int shift = static_cast<int>(reader.Get(5));
        int32_t coefs[kMaxLpcOrder];
        for (int j = 0; j < order; ++j) {
            coefs[j] = reader.GetSigned(precision);
        }
        if (!ReadWarmUp(reader, order, n, bits, x)) {
            return false;
        }
        return kLpcRestorers[static_cast<size_t>(order - 1)](residual.data(), coefs, shift, bits, n,
                                                             x);
    }

    bool ReadResidual(BitReader& reader, int64_t m) {
        const int p = static_cast<int>(reader.Get(4));
        if (p > kMaxPartitionOrder) {
            return false;
        }
        for (int64_t i = 0; i < (int64_t{1} << p); ++i) {
            const int param = static_cast<int>(reader.Get(5));
            const int64_t end = PartitionStart(i + 1, m, p);
            if (param == kRiceEscape) {
                const int width = static_cast<int>(reader.Get(5));
                for (int64_t j = PartitionStart(i, m, p); j < end; ++j) {
                    residual[static_cast<size_t>(j)] = UnZigZag(reader.Get(width));
                }
            } else {
                const int64_t start = PartitionStart(i, m, p);
                ReadRiceRun(reader, param, residual.data() + start, end - start);
            }
            if (reader.Overran()) {
                return false;
            }
        }
        return true;
    }

    void Store(uint32_t mode, int64_t n, uint8_t* output) {
        if (layout.channels == 2) {
            Unmix(mode, n);
        }
        WithSampleBytes(layout.sampleBytes,
                        [&](auto width) { Interleave<decltype(width)::value>(n, output); });
    }

    // Turns a stereo frame's two signals back into left and right.
    void Unmix(uint32_t mode, int64_t n) {
        int32_t* first = channels[0].data();
        int32_t* second = channels[1].data();
        switch (mode) {
            case LeftSide:
                for (int64_t i = 0; i < n; ++i) {
                    second[i] = first[i] - second[i];
                }
                break;
            case RightSide:
                for (int64_t i = 0; i < n; ++i) {
                    first[i] += second[i];
                }
                break;
            case MidSide:
                for (int64_t i = 0; i < n; ++i) {
                    const int32_t side = second[i];
                    const int32_t sum = first[i] * 2 + (side & 1);
                    first[i] = (sum + side) >> 1;
                    second[i] = (sum - side) >> 1;
                }
                break;
            default:
                break;
        }
    }

    // The sample width is a constant so that the sample stores need no switch.
    // So is the channel count of a stereo frame, the common case.
    template <int kSampleBytes>
    void Interleave(int64_t n, uint8_t* output) {
        AudioLayout fixed = layout;
        fixed.sampleBytes = kSampleBytes;
        if (channels.size() == 2) {
            const int32_t* left = channels[0].data();
            const int32_t* right = channels[1].data();
            for (int64_t i = 0; i < n; ++i) {
                StoreSample(fixed, left[i], output);
                StoreSample(fixed, right[i], output + kSampleBytes);
                output += 2 * kSampleBytes;
            }
            return;
        }
        // Channel by channel: a loop over the channels for every sample costs more than the
        // stores, and mono is common.
        const auto stride = static_cast<int64_t>(channels.size()) * kSampleBytes;
        for (const std::vector<int32_t>& channel : channels) {
            const int32_t* values = channel.data();
            for (int64_t i = 0; i < n; ++i) {
                StoreSample(fixed, values[i], output + i * stride);
            }
            output += kSampleBytes;
        }
    }

    const AudioLayout& layout;
    std::vector<std::vector<int32_t>> channels;
    std::vector<int32_t> residual;
};

// ---------------------------------------------------------------- batches of frames

// Frames each piece takes per batch: enough that the wait for the batch's last frame and the
// reads and writes between batches cost little next to the coding.
constexpr int64_t kFramesPerPiece = 16;
// A batch's samples stay within this, however many pieces there are (but one frame each).
constexpr int64_t kMaxBatchBytes = int64_t{8} << 20;

// Frames per batch when a frame's samples take `frameBytes` bytes.
int64_t BatchFrames(const PieceRunner* runner, int64_t frameBytes) {
    if (runner == nullptr) {
        return 1;
    }
    const int64_t pieces = runner->Pieces();
    return std::max(pieces, std::min(pieces * kFramesPerPiece, kMaxBatchBytes / frameBytes));
}

// Calls work(piece, frame) for frames 0 ... count - 1: in turn without a runner, else each frame
// on whichever piece is free, so that a slow frame holds up no other. Piece 0 first calls
// `alongside`, when there is one, while the other pieces start on the frames.
template <typename Work>
void ForEachFrame(PieceRunner* runner, int64_t count, const Work& work,
                  const std::function<void()>& alongside = {}) {
    if (runner == nullptr) {
        if (alongside) alongside();
        for (int64_t frame = 0; frame < count; ++frame) {
            work(0, frame);
        }
        return;
    }
    std::atomic<int64_t> next{0};
    runner->Run([&](int piece) {
        if (piece == 0 && alongside) alongside();
        for (int64_t frame = next++; frame < count; frame = next++) {
            work(piece, frame);
        }
    });
}

// Codes a batch of frames into a record per frame, side by side when the runner has several
// pieces. Every record stands alone, so the order the frames are coded in changes no byte.
class BatchEncoder {
public:
    BatchEncoder(const AudioLayout& layout, AudioEffort effort, PieceRunner* runner)
        : layout(layout), runner(SeveralPieces(runner)) {
        const int64_t pieces = this->runner != nullptr ? this->runner->Pieces() : 1;
        const int64_t frameBytes = layout.FrameBytes() * kAudioFrameLength;
        frames = BatchFrames(this->runner, frameBytes);
        samples.resize(static_cast<size_t>(frames * frameBytes));
        records.resize(static_cast<size_t>(frames));
        for (int64_t piece = 0; piece < pieces; ++piece) {
            encoders.push_back(std::make_unique<FrameEncoder>(layout, effort));
        }
    }

    // Where the batch's samples go before Code; also serves to copy the bytes around them.
    std::vector<uint8_t>& Samples() { return samples; }
    int64_t SampleFrames() const { return frames * kAudioFrameLength; }

    // Codes the first `count` sample frames of Samples(); piece 0 calls `alongside` first.
    void Code(int64_t count, const std::function<void()>& alongside = {}) {
        sampleFrames = count;
        coded = (count + kAudioFrameLength - 1) / kAudioFrameLength;
        ForEachFrame(
            runner, coded,
            [&](int piece, int64_t frame) {
                CodeFrame(*encoders[static_cast<size_t>(piece)], frame);
            },
            alongside);
    }

    int64_t CodedBytes() const {
        int64_t total = 0;
        for (int64_t frame = 0; frame < coded; ++frame) {
            total += static_cast<int64_t>(records[static_cast<size_t>(frame)].size());
        }
        return total;
    }

    // Writes the records of the last Code in order.
    CoderStatus WriteTo(ByteSink& out) const {
        for (int64_t frame = 0; frame < coded; ++frame) {
            const std::vector<uint8_t>& record = records[static_cast<size_t>(frame)];
            if (!out.Write(record.data(), static_cast<int64_t>(record.size()))) {
                return CoderStatus::SinkFailed;
            }
        }
        return CoderStatus::Ok;
    }

private:
    // A record is the frame's coded length, then its bits.
    void CodeFrame(FrameEncoder& encoder, int64_t frame) {
        const int64_t first = frame * kAudioFrameLength;
        const int64_t n = std::min<int64_t>(kAudioFrameLength, sampleFrames - first);
        std::vector<uint8_t>& record = records[static_cast<size_t>(frame)];
        record.assign(kFrameLengthBytes, 0);
        encoder.Encode(samples.data() + first * layout.FrameBytes(), n, record);
        const auto length = static_cast<uint64_t>(record.size() - kFrameLengthBytes);
        for (int i = 0; i < kFrameLengthBytes; ++i) {
            record[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        }
    }

    const AudioLayout& layout;
    PieceRunner* runner;
    int64_t frames = 1;  // per batch
    std::vector<uint8_t> samples;
    std::vector<std::vector<uint8_t>> records;
    // Held by pointer: a frame encoder keeps references into itself.
    std::vector<std::unique_ptr<FrameEncoder>> encoders;
    int64_t sampleFrames = 0;  // of the last Code
    int64_t coded = 0;         // frames of the last Code
};

// ---------------------------------------------------------------- member header

// The coder's own header bytes: the frame length.
std::vector<uint8_t> AudioMemberHeader(const AudioLayout& layout, HeaderForm form) {
    const uint8_t frameLength[2] = {kAudioFrameLength & 0xFF, kAudioFrameLength >> 8};
    return MemberHeader(layout, frameLength, form);
}

// The largest frame the encoder writes: every signal verbatim with a side bit, and headers.
int64_t MaxFrameBytes(const AudioLayout& layout, int64_t n) {
    return (layout.channels * (3 + n * (8 * layout.sampleBytes + 1)) + 2 + 7) / 8;
}

}  // namespace

// Restores a batch of frames, side by side when the runner has several pieces: the records are
// read in order, decoded into their own places in the batch, and written in order.
class BatchDecoder {
public:
    BatchDecoder(const AudioLayout& layout, int64_t frameLength, PieceRunner* runner)
        : layout(layout),
          frameLength(frameLength),
          maxRecord(MaxFrameBytes(layout, frameLength)),
          runner(SeveralPieces(runner)) {
        const int64_t pieces = this->runner != nullptr ? this->runner->Pieces() : 1;
        const int64_t frameBytes = layout.FrameBytes() * frameLength;
        // No room for more frames than the member has.
        capacity =
            std::max<int64_t>(1, std::min(BatchFrames(this->runner, frameBytes),
                                          (layout.frameCount + frameLength - 1) / frameLength));
        samples.resize(static_cast<size_t>(capacity * frameBytes));
        records.resize(static_cast<size_t>(capacity * maxRecord));
        frames.resize(static_cast<size_t>(capacity));
        for (int64_t piece = 0; piece < pieces; ++piece) {
            decoders.push_back(std::make_unique<FrameDecoder>(layout));
        }
    }

    // Also serves to copy the bytes around the samples.
    std::vector<uint8_t>& Samples() { return samples; }
    // Bytes of frame records read so far, their lengths included.
    int64_t RecordBytes() const { return recordBytes; }

    // Reads the records of the next frames, for at most `remaining` sample frames and from at
    // most `available` bytes; `sampleFrames` tells how many sample frames they hold.
    CoderStatus Read(ByteSource& coded, int64_t remaining, int64_t available,
                     int64_t& sampleFrames) {
        sampleFrames = 0;
        count = std::min(capacity, (remaining + frameLength - 1) / frameLength);
        for (int64_t f = 0; f < count; ++f) {
            Frame& frame = frames[static_cast<size_t>(f)];
            frame.samples = std::min(frameLength, remaining - f * frameLength);
            uint8_t lengthBytes[kFrameLengthBytes];
            if (available - recordBytes < kFrameLengthBytes) {
                return CoderStatus::Damaged;
            }
            if (!ReadExactly(coded, lengthBytes, kFrameLengthBytes)) {
                return CoderStatus::SourceFailed;
            }
            recordBytes += kFrameLengthBytes;
            frame.length = static_cast<int64_t>(GetLittle(lengthBytes, kFrameLengthBytes));
            if (frame.length > MaxFrameBytes(layout, frame.samples) ||
                frame.length > available - recordBytes) {
                return CoderStatus::Damaged;
            }
            if (!ReadExactly(coded, Record(f), frame.length)) {
                return CoderStatus::SourceFailed;
            }
            recordBytes += frame.length;
            sampleFrames += frame.samples;
        }
        return CoderStatus::Ok;
    }

    // Decodes the frames read and writes them in order, up to the first damaged one.
    CoderStatus DecodeTo(ByteSink& out) {
        Decode();
        return WriteTo(out);
    }

    // Decodes the frames read; piece 0 calls `alongside` first.
    void Decode(const std::function<void()>& alongside = {}) {
        ForEachFrame(
            runner, count,
            [&](int piece, int64_t f) { DecodeFrame(*decoders[static_cast<size_t>(piece)], f); },
            alongside);
    }

    // Writes the frames decoded, in order, up to the first damaged one.
    CoderStatus WriteTo(ByteSink& out) const {
        for (int64_t f = 0; f < count; ++f) {
            const Frame& frame = frames[static_cast<size_t>(f)];
            if (!frame.decoded) {
                return CoderStatus::Damaged;
            }
            if (!out.Write(Output(f), frame.samples * layout.FrameBytes())) {
                return CoderStatus::SinkFailed;
            }
        }
        return CoderStatus::Ok;
    }

private:
    struct Frame {
        int64_t samples = 0;
        int64_t length = 0;
        bool decoded = false;
    };

    uint8_t* Record(int64_t f) { return records.data() + f * maxRecord; }
    uint8_t* Output(int64_t f) { return samples.data() + f * frameLength * layout.FrameBytes(); }
    const uint8_t* Output(int64_t f) const {
        return samples.data() + f * frameLength * layout.FrameBytes();
    }

    void DecodeFrame(FrameDecoder& decoder, int64_t f) {
        Frame& frame = frames[static_cast<size_t>(f)];
        frame.decoded = decoder.Decode(Record(f), frame.length, frame.samples, Output(f));
    }

    const AudioLayout& layout;
    int64_t frameLength;
    int64_t maxRecord;
    PieceRunner* runner;
    int64_t capacity = 1;
    int64_t count = 0;
    int64_t recordBytes = 0;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> records;
    std::vector<Frame> frames;
    std::vector<std::unique_ptr<FrameDecoder>> decoders;
};

CoderStatus EncodeAudioMember(const AudioLayout& layout, ByteSource& member, int64_t fileSize,
                              ByteSink& out, AudioEffort effort, PieceRunner* runner,
                              HeaderForm form) {
    BatchEncoder batch(layout, effort, runner);
    const std::vector<uint8_t> header = AudioMemberHeader(layout, form);
    if (SeveralPieces(runner) == nullptr) {
        return EncodeInBatches(layout, member, fileSize, header, out, batch);
    }
    BatchEncoder spare(layout, effort, runner);
    return EncodeInOverlappedBatches(layout, member, fileSize, header, out, batch, spare);
}

CoderStatus DecodeAudioMember(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out,
                              PieceRunner* runner, HeaderForm form) {
    AudioLayout layout;
    uint8_t middle[2];
    int64_t headerBytes = 0;
    const CoderStatus read =
        ReadMemberHeader(coded, codedSize, fileSize, form, middle, layout, headerBytes);
    if (read != CoderStatus::Ok) {
        return read;
    }
    const auto frameLength = static_cast<int64_t>(GetLittle(middle, 2));
    if (frameLength < 1 || frameLength > kAudioFrameLength) {
        return CoderStatus::Damaged;
    }
    BatchDecoder batch(layout, frameLength, runner);
    if (SeveralPieces(runner) == nullptr) {
        return DecodeInBatches(layout, coded, codedSize - headerBytes, fileSize, out, batch);
    }
    BatchDecoder spare(layout, frameLength, runner);
    return DecodeInOverlappedBatches(layout, coded, codedSize - headerBytes, fileSize, out, batch,
                                     spare);
}

int64_t AudioFramesCodedSize(const AudioLayout& layout, std::span<const uint8_t> samples,
                             AudioEffort effort, PieceRunner* runner) {
    BatchEncoder batch(layout, effort, runner);
    return CodedSizeInBatches(layout, samples, batch);
}

}  // namespace quillpak
