// The adaptive audio coder: the per-sample pipeline (fixed predictor, LMS cascade, cross-channel
// stage), the residual model over a binary range coder, and the member around the blocks.
// docs/format.md gives every formula; the coder and the decoder run the same State code, so
// they cannot drift apart. The decoder bounds every value it restores: damaged bytes end in a
// failed block, never in an out-of-bounds access or an overflow.
#include "codec/AdaptiveAudio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/AudioMemberParts.h"
#include "codec/AudioSamples.h"
#include "codec/LinearPrediction.h"
#include "codec/RangeCoder.h"

namespace quillpak {

namespace {

// The hot loops are also built for x86-64 machines with AVX2, picked when the program loads;
// same arithmetic, same bytes. The thread sanitizer leaves them alone: they touch only their own
// filter's arrays, and watching every tap made the filters some ten times slower in its tests.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && \
    !defined(QUILLPAK_SINGLE_VERSION_LOOPS)
#define QUILLPAK_ADAPTIVE_HOT_LOOPS __attribute__((target_clones("default", "arch=x86-64-v3")))
#elif defined(__SANITIZE_THREAD__)
#define QUILLPAK_ADAPTIVE_HOT_LOOPS __attribute__((no_sanitize("thread")))
#else
#define QUILLPAK_ADAPTIVE_HOT_LOOPS
#endif

constexpr int kBlockLengthBytes = 4;
// A block's first byte: 0x80 verbatim, else the zero low bits (bits 0-4), the filters' extra
// input shift (bit 5) and, in the shaped form, whether the cascade leaves out its longest filter
// (bit 6; always 0 in the first form).
constexpr int kVerbatimBlock = 0x80;
constexpr int kWastedMask = 0x1F;
constexpr int kExtraShiftBit = 5;
constexpr int kShortCascadeBit = 6;
// The shaped form's second byte: bit 0 set when two channels are coded as they are, clear for mid
// and side; in the stepped form, bit 1 set for the quick steps.
constexpr int kLeftRight = 1;
constexpr int kQuickSteps = 2;
// Linear predictors before the cascade: the writer's order, and the coefficients' precision
// (they are stored as 16-bit values).
constexpr int kLinearOrder = 16;
constexpr int kLinearPrecision = 14;
constexpr int kMaxLinearShift = 31;

// Every prediction is clamped to +-2^25; with samples of at most 25 bits (a 24-bit side signal)
// and four predictions subtracted, every value in the pipeline stays below 2^28 in magnitude.
constexpr int64_t kPredictionLimit = int64_t{1} << 25;
constexpr int64_t kValueLimit = int64_t{1} << 28;

int64_t ClampPrediction(int64_t p) {
    return std::clamp(p, -kPredictionLimit, kPredictionLimit);
}

// ---------------------------------------------------------------- range coder

// The residual models adapt at the coder's default, slow shift (7): that measured best, as the
// residuals' distribution given the context changes little.
using range_coding::kProbabilityOne;
using range_coding::Probability;
using range_coding::RangeDecoder;
using range_coding::RangeEncoder;

// ---------------------------------------------------------------- residual model

// Contexts follow the running mean of the residuals' zigzag values in half steps of its log2.
constexpr int kMeanContexts = 72;
constexpr int kUnaryLimit = 24;  // a quotient this large escapes to its bit width
constexpr int kMaxEscapeWidth = 30;

uint32_t ZigZag(int32_t r) {
    return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}
int32_t UnZigZag(uint32_t u) {
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// A residual u (zigzag form) is u = q 2^k + low: q in unary with a model per context and
// position, then low's two top bits with models of their own, then its other bits at 1/2.
class ResidualModel {
public:
    ResidualModel() {
        for (auto& row : unary) row.fill(kProbabilityOne / 2);
        for (auto& row : lowBits) row.fill(kProbabilityOne / 2);
    }

    void Encode(RangeEncoder& coder, int32_t residual) {
        const uint32_t u = ZigZag(residual);
        const Context c = Current();
        const uint32_t q = u >> c.k;
        Probability* row = unary[static_cast<size_t>(c.index)].data();
        const auto ones = static_cast<int>(std::min<uint32_t>(q, kUnaryLimit));
        for (int i = 0; i < ones; ++i) {
            coder.Encode(row[i], 1);
        }
        if (q >= kUnaryLimit) {
            const int width = std::bit_width(u);
            coder.EncodeDirect(static_cast<uint32_t>(width), 5);
            coder.EncodeDirect(u, width - 1);
        } else {
            coder.Encode(row[ones], 0);
            EncodeLow(coder, c, q, u);
        }
        Learn(u);
    }

    // False when the bits do not form a residual.
    bool Decode(RangeDecoder& coder, int32_t& residual) {
        const Context c = Current();
        Probability* row = unary[static_cast<size_t>(c.index)].data();
        uint32_t q = 0;
        while (q < kUnaryLimit && coder.Decode(row[q]) == 1) {
            ++q;
        }
        uint32_t u = 0;
        if (q == kUnaryLimit) {
            const auto width = static_cast<int>(coder.DecodeDirect(5));
            if (width < 1 || width > kMaxEscapeWidth) {
                return false;
            }
            u = 1u << (width - 1) | coder.DecodeDirect(width - 1);
        } else {
            u = q << c.k | DecodeLow(coder, c, q);
        }
        if (c.k + std::bit_width(q) > kMaxEscapeWidth || coder.Overran()) {
            return false;
        }
        residual = UnZigZag(u);
        Learn(u);
        return true;
    }

private:
    struct Context {
        int index;
        int k;
    };

    Context Current() const {
        const int b = std::bit_width(mean);
        const int half = b >= 2 ? static_cast<int>((mean >> (b - 2)) & 1) : 0;
        return {std::min(2 * b + half, kMeanContexts - 1), std::max(0, b - 5)};
    }

    // The two top low bits, modelled by context and by how long the quotient was.
    Probability* LowRow(const Context& c, uint32_t q) {
        return lowBits[static_cast<size_t>(c.index * 3 + static_cast<int>(std::min(q, 2u)))].data();
    }

    void EncodeLow(RangeEncoder& coder, const Context& c, uint32_t q, uint32_t u) {
        Probability* row = LowRow(c, q);
        int k = c.k;
        int node = 0;
        for (int i = 0; i < 2 && k > 0; ++i) {
            --k;
            const int bit = static_cast<int>((u >> k) & 1);
            coder.Encode(row[node], bit);
            node = 1 + bit;
        }
        coder.EncodeDirect(u, k);
    }

    uint32_t DecodeLow(RangeDecoder& coder, const Context& c, uint32_t q) {
        Probability* row = LowRow(c, q);
        int k = c.k;
        int node = 0;
        uint32_t low = 0;
        for (int i = 0; i < 2 && k > 0; ++i) {
            --k;
            const int bit = coder.Decode(row[node]);
            low = low << 1 | static_cast<uint32_t>(bit);
            node = 1 + bit;
        }
        return low << k | coder.DecodeDirect(k);
    }

    // mean is 16 times a running mean of u that forgets 1/16 per residual.
    void Learn(uint32_t u) { mean += u - (mean >> 4); }

    uint64_t mean = 16 * 16;
    std::array<std::array<Probability, kUnaryLimit>, kMeanContexts> unary{};
    std::array<std::array<Probability, 3>, kMeanContexts * 3> lowBits{};
};

// ---------------------------------------------------------------- LMS filters

// The sum of a[i] b[i] for i < n, modulo 2^32: wrapping is part of the format, so every build
// and every instruction set gives the same value.
QUILLPAK_ADAPTIVE_HOT_LOOPS
int32_t WrappingDot(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += static_cast<uint32_t>(int32_t{a[i]} * int32_t{b[i]});
    }
    return static_cast<int32_t>(sum);
}

// weights[i] += steps[i] (or -= when `down`), modulo 2^16.
QUILLPAK_ADAPTIVE_HOT_LOOPS
void WrappingAdapt(int16_t* weights, const int16_t* steps, int n, bool down) {
    if (down) {
        for (int i = 0; i < n; ++i) {
            weights[i] = static_cast<int16_t>(weights[i] - steps[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            weights[i] = static_cast<int16_t>(weights[i] + steps[i]);
        }
    }
}

// Inputs between two moves of a filter's history to the front of its buffer.
constexpr int kHistoryWindow = 1024;

// A sign-sign LMS predictor over its own past inputs, scaled down by `inputShift` and saturated
// to 16 bits; each weight moves by its input's step, signed by the prediction error's sign.
class LmsFilter {
public:
    LmsFilter(int order, int shift, int inputShift)
        : order(order),
          shift(shift),
          inputShift(inputShift),
          weights(static_cast<size_t>(order)),
          history(static_cast<size_t>(order + kHistoryWindow)),
          steps(static_cast<size_t>(order + kHistoryWindow)),
          position(order) {}

    int64_t Predict() const {
        const int32_t dot =
            WrappingDot(&history[static_cast<size_t>(position - order)], weights.data(), order);
        const int64_t p = (int64_t{dot} + (int64_t{1} << (shift - 1))) >> shift;
        return ClampPrediction(p * (int64_t{1} << inputShift));
    }

    // `input` was the value predicted, `error` input less the prediction.
    void Update(int64_t input, int64_t error) {
        if (error != 0) {
            WrappingAdapt(weights.data(), &steps[static_cast<size_t>(position - order)], order,
                          error < 0);
        }
        const auto scaled =
            static_cast<int32_t>(std::clamp<int64_t>(input >> inputShift, -32767, 32767));
        const int32_t magnitude = scaled < 0 ? -scaled : scaled;
        int16_t step = 0;
        if (magnitude > 3 * average) {
            step = 32;
        } else if (3 * magnitude > 4 * average) {
            step = 16;
        } else if (magnitude > 0) {
            step = 4;
        }
        average += (magnitude - average) / 16;
        history[static_cast<size_t>(position)] = static_cast<int16_t>(scaled);
        steps[static_cast<size_t>(position)] = static_cast<int16_t>(scaled < 0 ? -step : step);
        if (++position == order + kHistoryWindow) {
            std::copy(history.end() - order, history.end(), history.begin());
            std::copy(steps.end() - order, steps.end(), steps.begin());
            position = order;
        }
    }

private:
    int order;
    int shift;
    int inputShift;
    std::vector<int16_t> weights;
    std::vector<int16_t> history;
    std::vector<int16_t> steps;
    int position;
    int32_t average = 0;
};

struct FilterShape {
    int order;
    int shift;
};
// Weights are 16-bit fixed point with `shift` fraction bits: the longer the filter, the finer
// its steps must be to stay steady (measured on music).
constexpr std::array<FilterShape, 4> kCascade = {{{512, 19}, {32, 14}, {16, 12}, {8, 11}}};

// ---------------------------------------------------------------- the pipeline

// The last stage: a sign-sign LMS over the signal's kOwnInputs last cascade outputs and the other
// signal's kOtherInputs most recent ones (for a signal after the first, its current one first).
constexpr int kOwnInputs = 8;
constexpr int kOtherInputs = 4;
constexpr int kCrossInputs = kOwnInputs + kOtherInputs;
constexpr int kCrossShift = 10;
constexpr int64_t kCrossStep = 4;

// What comes before a block's cascade: the first difference (order 0), or a linear predictor
// over the signal's last `order` samples.
struct LinearPredictor {
    int order = 0;
    int shift = 0;
    std::array<int32_t, kMaxLpcOrder> coefs{};
};

// How a block is coded. The first form knows only the extra shift: mid and side, the first
// difference and the whole cascade.
struct BlockShape {
    int extraShift = 0;
    bool shortCascade = false;  // the cascade without its longest filter
    bool leftRight = false;     // two channels as they are rather than as mid and side
    // The filters after the longest take steps twice as large: they settle sooner, which short
    // and noisy sounds need more than music does.
    bool quickSteps = false;
    std::array<LinearPredictor, kMaxAudioChannels> predictors{};

    bool Linear() const {
        return std::any_of(predictors.begin(), predictors.end(),
                           [](const LinearPredictor& p) { return p.order > 0; });
    }
};

struct Signal {
    Signal(int inputShift, const BlockShape& shape, const LinearPredictor& predictor)
        : predictor(predictor) {
        for (size_t i = shape.shortCascade ? 1 : 0; i < kCascade.size(); ++i) {
            const int quicker = shape.quickSteps && i > 0 ? 1 : 0;
            filters.emplace_back(kCascade[i].order, kCascade[i].shift - quicker, inputShift);
        }
    }
    int64_t previous = 0;  // the last sample, for the first difference
    LinearPredictor predictor;
    // The last kMaxLpcOrder samples twice over, the latest at `latest`, so that they always lie
    // in order (latest first) from there.
    std::array<int32_t, 2 * kMaxLpcOrder> samples{};
    int latest = 0;
    std::vector<LmsFilter> filters;
    std::array<int64_t, kCrossInputs> crossWeights{};
    std::array<int64_t, kOwnInputs> recent{};  // cascade outputs, the latest first
    ResidualModel model;
};

class State {
public:
    // The filters see the values scaled down to about 16 bits, and by the shape's extra shift.
    State(int channels, int width, const BlockShape& shape) {
        const int inputShift = std::max(0, width - 16) + shape.extraShift;
        for (int c = 0; c < channels; ++c) {
            signals.push_back(std::make_unique<Signal>(inputShift, shape,
                                                       shape.predictors[static_cast<size_t>(c)]));
        }
    }

    int Signals() const { return static_cast<int>(signals.size()); }
    ResidualModel& Model(int c) { return signals[static_cast<size_t>(c)]->model; }

    // The residual of sample x of signal c; signals go in order 0, 1, ... at every instant.
    int32_t Forward(int c, int64_t x) {
        Signal& s = *signals[static_cast<size_t>(c)];
        int64_t value = x - FirstPrediction(s);
        Remember(s, x);
        for (LmsFilter& filter : s.filters) {
            const int64_t error = value - filter.Predict();
            filter.Update(value, error);
            value = error;
        }
        const std::array<int64_t, kCrossInputs> inputs = CrossInputs(c);
        const int64_t residual = value - CrossPrediction(s, inputs);
        CrossUpdate(s, inputs, residual, value);
        return static_cast<int32_t>(residual);
    }

    // The sample of signal c whose residual is given; false when a value leaves its bounds.
    bool Inverse(int c, int64_t residual, int64_t& x) {
        Signal& s = *signals[static_cast<size_t>(c)];
        const std::array<int64_t, kCrossInputs> inputs = CrossInputs(c);
        int64_t value = residual + CrossPrediction(s, inputs);
        if (!InBounds(value)) {
            return false;
        }
        CrossUpdate(s, inputs, residual, value);
        for (auto filter = s.filters.rbegin(); filter != s.filters.rend(); ++filter) {
            const int64_t error = value;
            value = error + filter->Predict();
            if (!InBounds(value)) {
                return false;
            }
            filter->Update(value, error);
        }
        x = value + FirstPrediction(s);
        if (!InBounds(x)) {
            return false;
        }
        Remember(s, x);
        return true;
    }

private:
    static bool InBounds(int64_t v) { return v >= -kValueLimit && v <= kValueLimit; }

    // The last sample, or the linear predictor's sum: the filters work on what is left, whose
    // spectrum is flatter.
    static int64_t FirstPrediction(const Signal& s) {
        const LinearPredictor& p = s.predictor;
        if (p.order == 0) {
            return s.previous;
        }
        const int32_t* recent = &s.samples[static_cast<size_t>(s.latest)];
        int64_t sum = 0;
        for (int j = 0; j < p.order; ++j) {
            sum += int64_t{p.coefs[static_cast<size_t>(j)]} * recent[j];
        }
        return ClampPrediction(sum >> p.shift);
    }

    // x is within kValueLimit, so it fits 32 bits.
    static void Remember(Signal& s, int64_t x) {
        s.previous = x;
        s.latest = (s.latest + kMaxLpcOrder - 1) % kMaxLpcOrder;
        s.samples[static_cast<size_t>(s.latest)] = static_cast<int32_t>(x);
        s.samples[static_cast<size_t>(s.latest + kMaxLpcOrder)] = static_cast<int32_t>(x);
    }

    std::array<int64_t, kCrossInputs> CrossInputs(int c) const {
        const Signal& own = *signals[static_cast<size_t>(c)];
        std::array<int64_t, kCrossInputs> inputs{};
        std::copy(own.recent.begin(), own.recent.end(), inputs.begin());
        if (signals.size() >= 2) {
            const Signal& other = *signals[static_cast<size_t>(c == 0 ? 1 : c - 1)];
            std::copy_n(other.recent.begin(), kOtherInputs, inputs.begin() + kOwnInputs);
        }
        return inputs;
    }

    static int64_t CrossPrediction(const Signal& s,
                                   const std::array<int64_t, kCrossInputs>& inputs) {
        int64_t sum = 0;
        for (int i = 0; i < kCrossInputs; ++i) {
            sum += s.crossWeights[static_cast<size_t>(i)] * inputs[static_cast<size_t>(i)];
        }
        return ClampPrediction((sum + (int64_t{1} << (kCrossShift - 1))) >> kCrossShift);
    }

    // Moves the weights by the signs of the residual and of their inputs, and takes `value`
    // (the cascade output) into the signal's history.
    static void CrossUpdate(Signal& s, const std::array<int64_t, kCrossInputs>& inputs,
                            int64_t residual, int64_t value) {
        if (residual != 0) {
            for (int i = 0; i < kCrossInputs; ++i) {
                const int64_t in = inputs[static_cast<size_t>(i)];
                const int64_t sign = (in > 0) - (in < 0);
                s.crossWeights[static_cast<size_t>(i)] +=
                    residual > 0 ? sign * kCrossStep : -sign * kCrossStep;
            }
        }
        std::copy_backward(s.recent.begin(), s.recent.end() - 1, s.recent.end());
        s.recent[0] = value;
    }

    std::vector<std::unique_ptr<Signal>> signals;
};

// ---------------------------------------------------------------- blocks

// Two channels become mid and side: side = left - right, mid = right + (side >> 1).
void ToMidSide(int32_t& a, int32_t& b) {
    const int32_t side = a - b;
    a = b + (side >> 1);
    b = side;
}
void FromMidSide(int64_t& a, int64_t& b) {
    const int64_t right = a - (b >> 1);
    a = right + b;
    b = right;
}

bool DecodeVerbatimBlock(std::span<const uint8_t> coded, int bits, std::span<int32_t> samples) {
    const size_t bytes = static_cast<size_t>(bits / 8);
    if (coded.size() != 1 + samples.size() * bytes) {
        return false;
    }
    const uint8_t* p = coded.data() + 1;
    for (int32_t& v : samples) {
        uint32_t u = 0;
        for (size_t i = 0; i < bytes; ++i) {
            u |= uint32_t{p[i]} << (8 * i);
        }
        v = static_cast<int32_t>(u << (32 - bits)) >> (32 - bits);
        p += bytes;
    }
    return true;
}

}  // namespace

namespace {

// Linear predictors need a block long enough for their coefficients to pay.
constexpr int64_t kMinLinearFrames = 256;
// A long block's shapes are weighed on its first part: at least kProbeFrames frames, or an
// eighth of the block.
constexpr size_t kProbeFrames = 16384;
constexpr size_t kProbeShare = 8;

// The writer reads a block in runs of frames: a run's signals are derived in a tight loop of
// their own, apart from the pipeline's, and take a few kilobytes of stack.
constexpr size_t kRunFrames = 256;
using Run = std::array<int32_t, kRunFrames * kMaxAudioChannels>;

// A block the writer codes: its samples as the member lays them out (frames x channels), read
// where they lie rather than copied as 32-bit values, and their zero low bits.
struct BlockSamples {
    const uint8_t* bytes = nullptr;
    AudioLayout layout;
    size_t frames = 0;
    int wasted = 0;

    int Channels() const { return layout.channels; }
    int Bits() const { return 8 * layout.sampleBytes; }
    size_t Frames() const { return frames; }
    size_t Values() const { return frames * static_cast<size_t>(Channels()); }
    int32_t Sample(size_t i) const {
        return LoadSample(layout, bytes + i * static_cast<size_t>(layout.sampleBytes));
    }

    // The signals of `count` frames from `first` on (at most a run), frame by frame: the
    // samples shifted right by their zero low bits and, for two channels unless `leftRight`,
    // turned into mid and side. Every shape reads them afresh: holding a block's signals in
    // both stereo forms would double the writer's memory.
    void Signals(size_t first, size_t count, bool leftRight, Run& out) const {
        const auto channels = static_cast<size_t>(Channels());
        const size_t values = count * channels;
        for (size_t i = 0; i < values; ++i) {
            out[i] = Sample(first * channels + i) >> wasted;
        }
        if (channels == 2 && !leftRight) {
            for (size_t i = 0; i < values; i += 2) {
                ToMidSide(out[i], out[i + 1]);
            }
        }
    }
};

// Calls use(run, count) on the signals of the block's first `frames` frames, a run at a time.
template <typename Use>
void ForEachRun(const BlockSamples& block, size_t frames, bool leftRight, const Use& use) {
    Run run;
    for (size_t first = 0; first < frames; first += kRunFrames) {
        const size_t count = std::min(kRunFrames, frames - first);
        block.Signals(first, count, leftRight, run);
        use(run, count);
    }
}

// Low bits that are zero in every sample of the block, up to bits - 1.
int WastedBits(const BlockSamples& block) {
    uint32_t all = 0;
    for (size_t i = 0; i < block.Values(); ++i) {
        all |= static_cast<uint32_t>(block.Sample(i));
    }
    return all == 0 ? 0 : std::min(std::countr_zero(all), block.Bits() - 1);
}

// The `frames` frames at `bytes`, laid out as `layout` says.
BlockSamples BlockAt(const uint8_t* bytes, const AudioLayout& layout, size_t frames) {
    BlockSamples block{bytes, layout, frames, 0};
    block.wasted = WastedBits(block);
    return block;
}

// A verbatim block: every sample as little-endian bytes.
void PutVerbatimBlock(const BlockSamples& block, std::vector<uint8_t>& out) {
    out.push_back(kVerbatimBlock);
    for (size_t i = 0; i < block.Values(); ++i) {
        const auto v = static_cast<uint32_t>(block.Sample(i));
        for (int b = 0; b < block.Bits() / 8; ++b) {
            out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
}

// The autocorrelation of signal c through the analysis window, windowed and summed value by
// value: holding the block's windowed signal took a megabyte per thread. Each end works out its
// own taper values; keeping one end's for the other would hold a quarter of that again.
void WindowedAutocorrelation(const BlockSamples& block, bool leftRight, int c, double* r) {
    const size_t n = block.Frames();
    const auto edge = static_cast<size_t>(TukeyEdge(static_cast<int64_t>(n), 0.5));
    const auto channels = static_cast<size_t>(block.Channels());
    AutocorrelationStream stream(kLinearOrder);
    size_t i = 0;
    ForEachRun(block, n, leftRight, [&](const Run& run, size_t count) {
        for (size_t f = 0; f < count; ++f, ++i) {
            double value = run[f * channels + static_cast<size_t>(c)];
            const size_t fromEnd = n - 1 - i;
            if (i < edge) {
                value *= TukeyTaper(static_cast<int64_t>(i), static_cast<int64_t>(edge));
            } else if (fromEnd < edge) {
                value *= TukeyTaper(static_cast<int64_t>(fromEnd), static_cast<int64_t>(edge));
            }
            stream.Add(value);
        }
    });
    stream.Result(r);
}

// The linear predictor of signal `c` over the whole block, or order 0 when none is found.
LinearPredictor AnalyseSignal(const BlockSamples& block, bool leftRight, int c) {
    LinearPredictor predictor;
    const auto n = static_cast<int64_t>(block.Frames());
    if (n < kMinLinearFrames) {
        return predictor;
    }
    double r[kMaxLpcOrder + 1] = {};
    WindowedAutocorrelation(block, leftRight, c, r);
    if (r[0] <= 0) {
        return predictor;
    }
    r[0] *= 1.0 + 1e-10;  // keeps the recursion stable on pure tones
    double lpc[kMaxLpcOrder][kMaxLpcOrder] = {};
    double error[kMaxLpcOrder] = {};
    const int reached = Levinson(r, kLinearOrder, lpc, error);
    if (reached > 0 && Quantise(lpc[reached - 1], reached, kLinearPrecision, predictor.coefs.data(),
                                predictor.shift)) {
        predictor.order = reached;
    }
    return predictor;
}

void PutShape(std::vector<uint8_t>& out, int channels, int wasted, const BlockShape& shape,
              AdaptiveForm form) {
    out.push_back(static_cast<uint8_t>(wasted | shape.extraShift << kExtraShiftBit |
                                       int{shape.shortCascade} << kShortCascadeBit));
    if (form == AdaptiveForm::First) {
        return;
    }
    out.push_back(static_cast<uint8_t>((shape.leftRight ? kLeftRight : 0) |
                                       (shape.quickSteps ? kQuickSteps : 0)));
    for (int c = 0; c < channels; ++c) {
        const LinearPredictor& p = shape.predictors[static_cast<size_t>(c)];
        out.push_back(static_cast<uint8_t>(p.order));
        if (p.order > 0) {
            out.push_back(static_cast<uint8_t>(p.shift));
            for (int j = 0; j < p.order; ++j) {
                PutLittle(out, static_cast<uint16_t>(p.coefs[static_cast<size_t>(j)]), 2);
            }
        }
    }
}

// Reads a block's shape; `used` tells how many bytes it took. False when they form none.
bool ParseShape(std::span<const uint8_t> coded, int channels, int bits, AdaptiveForm form,
                int& wasted, BlockShape& shape, size_t& used) {
    const uint8_t first = coded[0];
    wasted = first & kWastedMask;
    shape.extraShift = (first >> kExtraShiftBit) & 1;
    shape.shortCascade = ((first >> kShortCascadeBit) & 1) != 0;
    if ((first & kVerbatimBlock) != 0 || wasted >= bits ||
        (form == AdaptiveForm::First && shape.shortCascade)) {
        return false;
    }
    used = 1;
    if (form == AdaptiveForm::First) {
        return true;
    }
    const int known = form == AdaptiveForm::Stepped ? kLeftRight | kQuickSteps : kLeftRight;
    if (coded.size() < 2 || (coded[1] & ~known) != 0 ||
        ((coded[1] & kLeftRight) != 0 && channels != 2)) {
        return false;
    }
    shape.leftRight = (coded[1] & kLeftRight) != 0;
    shape.quickSteps = (coded[1] & kQuickSteps) != 0;
    used = 2;
    for (int c = 0; c < channels; ++c) {
        LinearPredictor& p = shape.predictors[static_cast<size_t>(c)];
        if (used >= coded.size()) {
            return false;
        }
        p.order = coded[used++];
        if (p.order == 0) {
            continue;
        }
        if (p.order > kMaxLpcOrder || coded.size() - used < 1 + 2 * size_t(p.order)) {
            return false;
        }
        p.shift = coded[used++];
        if (p.shift > kMaxLinearShift) {
            return false;
        }
        for (int j = 0; j < p.order; ++j, used += 2) {
            p.coefs[static_cast<size_t>(j)] = static_cast<int16_t>(GetLittle(&coded[used], 2));
        }
    }
    return true;
}

// Codes the block's first `frames` frames in the given shape, after the bytes `out` holds.
void EncodeSignals(const BlockSamples& block, size_t frames, const BlockShape& shape,
                   AdaptiveForm form, std::vector<uint8_t>& out) {
    PutShape(out, block.Channels(), block.wasted, shape, form);
    RangeEncoder coder(out);
    State state(block.Channels(), block.Bits() - block.wasted, shape);
    const int channels = block.Channels();
    ForEachRun(block, frames, shape.leftRight, [&](const Run& run, size_t count) {
        const int32_t* value = run.data();
        for (size_t f = 0; f < count; ++f) {
            for (int c = 0; c < channels; ++c) {
                state.Model(c).Encode(coder, state.Forward(c, *value++));
            }
        }
    });
    coder.Finish();
}

// Puts `bytes` in place of what `out` holds from `start` on.
void ReplaceFrom(std::vector<uint8_t>& out, size_t start, const std::vector<uint8_t>& bytes) {
    out.resize(start);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The first form: mid and side (for two channels), the first difference and the whole cascade;
// loud passages code smaller when the filters see their values halved (their differences
// saturate 16 bits less often), quiet ones when they see them whole.
void EncodeFirstForm(const BlockSamples& block, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    BlockShape shape;
    EncodeSignals(block, block.Frames(), shape, AdaptiveForm::First, out);
    shape.extraShift = 1;
    std::vector<uint8_t> halved;
    EncodeSignals(block, block.Frames(), shape, AdaptiveForm::First, halved);
    if (halved.size() < out.size() - start) {
        ReplaceFrom(out, start, halved);
    }
}

// The shaped form weighs every shape: both stereo forms for two channels, the first difference
// or linear predictors, the whole or the short cascade (the longest filter only adds noise on
// short or noisy sounds), and both extra shifts.
std::vector<BlockShape> ShapesFor(const BlockSamples& block) {
    std::vector<BlockShape> shapes;
    for (const bool leftRight :
         block.Channels() == 2 ? std::vector{false, true} : std::vector{false}) {
        BlockShape difference;
        difference.leftRight = leftRight;
        BlockShape linear = difference;
        for (int c = 0; c < block.Channels(); ++c) {
            linear.predictors[static_cast<size_t>(c)] = AnalyseSignal(block, leftRight, c);
        }
        std::vector<BlockShape> predictions{difference};
        if (linear.Linear()) {
            predictions.push_back(linear);
        }
        for (BlockShape shape : predictions) {
            for (const bool shortCascade : {false, true}) {
                for (const int extraShift : {0, 1}) {
                    shape.shortCascade = shortCascade;
                    shape.extraShift = extraShift;
                    shapes.push_back(shape);
                }
            }
        }
    }
    return shapes;
}

// The shapes that code a block's first part smallest, of each kind ([0] with the first
// difference, [1] with linear predictors; none when no shape has them), and their bytes; and of
// each kind the short cascade that codes it smallest.
struct Leaders {
    std::array<const BlockShape*, 2> shapes{};
    std::array<std::vector<uint8_t>, 2> bytes;
    std::array<const BlockShape*, 2> shortCascades{};
    std::array<size_t, 2> shortCascadeBytes{};
};

// Codes the block's first `frames` frames in every shape. A shape's bytes are kept only while it
// leads its kind.
Leaders ProbeShapes(const BlockSamples& block, const std::vector<BlockShape>& shapes, size_t frames,
                    AdaptiveForm form) {
    Leaders leaders;
    std::vector<uint8_t> coded;
    for (const BlockShape& shape : shapes) {
        const size_t kind = shape.Linear() ? 1 : 0;
        coded.clear();
        EncodeSignals(block, frames, shape, form, coded);
        if (shape.shortCascade && (leaders.shortCascades[kind] == nullptr ||
                                   coded.size() < leaders.shortCascadeBytes[kind])) {
            leaders.shortCascades[kind] = &shape;
            leaders.shortCascadeBytes[kind] = coded.size();
        }
        if (leaders.shapes[kind] == nullptr || coded.size() < leaders.bytes[kind].size()) {
            leaders.shapes[kind] = &shape;
            std::swap(leaders.bytes[kind], coded);
        }
    }
    return leaders;
}

// A shape to weigh on the whole block, and its bytes for the block's first part.
struct Candidate {
    BlockShape shape;
    std::vector<uint8_t> firstPart;
};

// The leader of each kind on the block's first `frames` frames; in the stepped form, after them,
// each kind's best short cascade in quick steps when that codes the first part smaller than the
// kind's leader. Only those twins are weighed in quick steps: they cost a few shapes more, not
// twice as many, and as the leaders are always weighed, a block they do not help is coded as
// before.
std::vector<Candidate> Candidates(const BlockSamples& block, size_t frames, AdaptiveForm form) {
    const std::vector<BlockShape> shapes = ShapesFor(block);
    Leaders leaders = ProbeShapes(block, shapes, frames, form);
    std::vector<Candidate> candidates;
    std::array<size_t, 2> leaderBytes{};
    for (size_t kind = 0; kind < 2; ++kind) {
        if (leaders.shapes[kind] == nullptr) continue;
        leaderBytes[kind] = leaders.bytes[kind].size();
        candidates.push_back({*leaders.shapes[kind], std::move(leaders.bytes[kind])});
    }
    if (form != AdaptiveForm::Stepped) return candidates;
    for (size_t kind = 0; kind < 2; ++kind) {
        if (leaders.shortCascades[kind] == nullptr) continue;
        Candidate twin{*leaders.shortCascades[kind], {}};
        twin.shape.quickSteps = true;
        EncodeSignals(block, frames, twin.shape, form, twin.firstPart);
        if (twin.firstPart.size() < leaderBytes[kind]) candidates.push_back(std::move(twin));
    }
    return candidates;
}

// A short block is coded in every shape and keeps the smallest. A long one is coded in every
// shape on its first part, then the candidates there are coded whole: transients the block's
// start does not show can turn the choice between them. Of equal sizes the first candidate wins.
// The block's bytes go after those `out` holds; the first candidate is coded straight there, and
// only the others need room of their own.
void EncodeShapedForm(const BlockSamples& block, AdaptiveForm form, std::vector<uint8_t>& out) {
    const size_t frames = block.Frames();
    const size_t probe = std::min(frames, std::max(kProbeFrames, frames / kProbeShare));
    std::vector<Candidate> candidates = Candidates(block, probe, form);
    const size_t start = out.size();
    if (probe == frames) {
        const Candidate* best = &candidates.front();
        for (const Candidate& candidate : candidates) {
            if (candidate.firstPart.size() < best->firstPart.size()) best = &candidate;
        }
        out.insert(out.end(), best->firstPart.begin(), best->firstPart.end());
        return;
    }
    for (Candidate& candidate : candidates) candidate.firstPart = {};
    EncodeSignals(block, frames, candidates.front().shape, form, out);
    std::vector<uint8_t> whole;
    for (size_t i = 1; i < candidates.size(); ++i) {
        whole.clear();
        EncodeSignals(block, frames, candidates[i].shape, form, whole);
        if (whole.size() < out.size() - start) ReplaceFrom(out, start, whole);
    }
}

// Codes a block after the bytes `out` holds; verbatim when coding does not make it smaller.
void PutBlock(const BlockSamples& block, AdaptiveForm form, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    if (form == AdaptiveForm::First) {
        EncodeFirstForm(block, out);
    } else {
        EncodeShapedForm(block, form, out);
    }
    if (out.size() - start > 1 + block.Values() * static_cast<size_t>(block.Bits() / 8)) {
        out.resize(start);
        PutVerbatimBlock(block, out);
    }
}

}  // namespace

std::vector<uint8_t> EncodeAdaptiveBlock(std::span<const int32_t> samples, int channels, int bits,
                                         AdaptiveForm form) {
    // The writer reads a member's samples where they lie; these are laid out as a member's.
    AudioLayout layout;
    layout.channels = channels;
    layout.sampleBytes = bits / 8;
    std::vector<uint8_t> bytes(samples.size() * static_cast<size_t>(layout.sampleBytes));
    for (size_t i = 0; i < samples.size(); ++i) {
        StoreSample(layout, samples[i], &bytes[i * static_cast<size_t>(layout.sampleBytes)]);
    }
    std::vector<uint8_t> out;
    PutBlock(BlockAt(bytes.data(), layout, samples.size() / static_cast<size_t>(channels)), form,
             out);
    return out;
}

bool DecodeAdaptiveBlock(std::span<const uint8_t> coded, int channels, int bits,
                         std::span<int32_t> samples, AdaptiveForm form) {
    if (coded.empty() || channels < 1 || channels > kMaxAudioChannels ||
        samples.size() % static_cast<size_t>(channels) != 0) {
        return false;
    }
    if (coded[0] == kVerbatimBlock) {
        return DecodeVerbatimBlock(coded, bits, samples);
    }
    int wasted = 0;
    BlockShape shape;
    size_t used = 0;
    if (!ParseShape(coded, channels, bits, form, wasted, shape, used)) {
        return false;
    }
    RangeDecoder decoder(coded.subspan(used));
    State state(channels, bits - wasted, shape);
    const int64_t low = -(int64_t{1} << (bits - wasted - 1));
    const int64_t high = (int64_t{1} << (bits - wasted - 1)) - 1;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    std::array<int64_t, kMaxAudioChannels> frame{};
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            int32_t residual = 0;
            if (!state.Model(c).Decode(decoder, residual) ||
                !state.Inverse(c, residual, frame[static_cast<size_t>(c)])) {
                return false;
            }
        }
        if (channels == 2 && !shape.leftRight) {
            FromMidSide(frame[0], frame[1]);
        }
        for (int c = 0; c < channels; ++c) {
            const int64_t v = frame[static_cast<size_t>(c)];
            if (v < low || v > high) {
                return false;
            }
            samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int32_t>(v * (int64_t{1} << wasted));
        }
    }
    return decoder.EndedExactly();
}

namespace {

// ---------------------------------------------------------------- member

// A member that fits in one block (and a few MB) is coded with blocks of 2^kShortBlockShift
// frames as well, and the smaller kept: one block's single shape fits a short sound that changes
// on the way, a click and then near silence, badly (a camera shutter's sound codes 7 % smaller).
constexpr int64_t kShortMemberBytes = int64_t{4} << 20;
constexpr int kShortBlockShift = 15;

int Pieces(const PieceRunner* runner) {
    return runner != nullptr ? runner->Pieces() : 1;
}

// Calls work(block) for blocks 0 ... count - 1, on whichever piece is free.
template <typename Work>
void ForEachBlock(PieceRunner* runner, int64_t count, const Work& work) {
    if (runner == nullptr) {
        for (int64_t block = 0; block < count; ++block) {
            work(block);
        }
        return;
    }
    std::atomic<int64_t> next{0};
    runner->Run([&](int) {
        for (int64_t block = next++; block < count; block = next++) {
            work(block);
        }
    });
}

// The largest block: a verbatim one.
int64_t MaxBlockBytes(const AudioLayout& layout, int64_t frames) {
    return 1 + frames * layout.FrameBytes();
}

// A batch of blocks, one per piece, coded side by side into records (length, then bytes).
class BlockBatchEncoder {
public:
    BlockBatchEncoder(const AudioLayout& layout, AdaptiveForm form, PieceRunner* runner,
                      int blockShift = kAdaptiveBlockShift)
        : layout(layout),
          form(form),
          runner(SeveralPieces(runner)),
          blocks(Pieces(this->runner)),
          blockFrames(int64_t{1} << blockShift) {
        samples.resize(static_cast<size_t>(blocks * blockFrames * layout.FrameBytes()));
        records.resize(static_cast<size_t>(blocks));
    }

    std::vector<uint8_t>& Samples() { return samples; }
    int64_t SampleFrames() const { return blocks * blockFrames; }

    void Code(int64_t frames) {
        coded = (frames + blockFrames - 1) / blockFrames;
        ForEachBlock(runner, coded, [&](int64_t block) {
            const int64_t first = block * blockFrames;
            CodeBlock(block, first, std::min(blockFrames, frames - first));
        });
    }

    int64_t CodedBytes() const {
        int64_t total = 0;
        for (int64_t b = 0; b < coded; ++b) {
            total += static_cast<int64_t>(records[static_cast<size_t>(b)].size());
        }
        return total;
    }

    CoderStatus WriteTo(ByteSink& out) const {
        for (int64_t b = 0; b < coded; ++b) {
            const std::vector<uint8_t>& record = records[static_cast<size_t>(b)];
            if (!out.Write(record.data(), static_cast<int64_t>(record.size()))) {
                return CoderStatus::SinkFailed;
            }
        }
        return CoderStatus::Ok;
    }

private:
    void CodeBlock(int64_t block, int64_t first, int64_t frames) {
        const BlockSamples blockSamples = BlockAt(samples.data() + first * layout.FrameBytes(),
                                                  layout, static_cast<size_t>(frames));
        // The block is coded straight into its record, after room for its length.
        std::vector<uint8_t>& record = records[static_cast<size_t>(block)];
        record.assign(kBlockLengthBytes, 0);
        PutBlock(blockSamples, form, record);
        std::vector<uint8_t> length;
        PutLittle(length, record.size() - kBlockLengthBytes, kBlockLengthBytes);
        std::copy(length.begin(), length.end(), record.begin());
    }

    const AudioLayout& layout;
    AdaptiveForm form;
    PieceRunner* runner;
    int64_t blocks;
    int64_t blockFrames;
    std::vector<uint8_t> samples;
    std::vector<std::vector<uint8_t>> records;
    int64_t coded = 0;
};

// Reads a batch of records, decodes them side by side and writes them in order.
class BlockBatchDecoder {
public:
    BlockBatchDecoder(const AudioLayout& layout, int64_t blockFrames, AdaptiveForm form,
                      PieceRunner* runner)
        : layout(layout),
          blockFrames(blockFrames),
          form(form),
          runner(SeveralPieces(runner)),
          // No room for more blocks than the member has.
          capacity(std::max<int64_t>(
              1, std::min<int64_t>(Pieces(this->runner),
                                   (layout.frameCount + blockFrames - 1) / blockFrames))),
          maxRecord(MaxBlockBytes(layout, blockFrames)) {
        samples.resize(static_cast<size_t>(capacity * blockFrames * layout.FrameBytes()));
        records.resize(static_cast<size_t>(capacity));
        ok.resize(static_cast<size_t>(capacity));
    }

    std::vector<uint8_t>& Samples() { return samples; }
    int64_t RecordBytes() const { return recordBytes; }

    // Reads the records of the next blocks, for at most `remaining` sample frames and from at
    // most `available` bytes; `sampleFrames` tells how many sample frames they hold.
    CoderStatus Read(ByteSource& coded, int64_t remaining, int64_t available,
                     int64_t& sampleFrames) {
        sampleFrames = 0;
        count = std::min(capacity, (remaining + blockFrames - 1) / blockFrames);
        for (int64_t b = 0; b < count; ++b) {
            const int64_t frames = std::min(blockFrames, remaining - b * blockFrames);
            uint8_t lengthBytes[kBlockLengthBytes];
            if (available - recordBytes < kBlockLengthBytes) {
                return CoderStatus::Damaged;
            }
            if (!ReadExactly(coded, lengthBytes, kBlockLengthBytes)) {
                return CoderStatus::SourceFailed;
            }
            recordBytes += kBlockLengthBytes;
            const auto length = static_cast<int64_t>(GetLittle(lengthBytes, kBlockLengthBytes));
            if (length > MaxBlockBytes(layout, frames) || length > available - recordBytes) {
                return CoderStatus::Damaged;
            }
            std::vector<uint8_t>& record = records[static_cast<size_t>(b)];
            record.resize(static_cast<size_t>(length));
            if (!ReadExactly(coded, record.data(), length)) {
                return CoderStatus::SourceFailed;
            }
            recordBytes += length;
            sampleFrames += frames;
        }
        total = sampleFrames;
        return CoderStatus::Ok;
    }

    CoderStatus DecodeTo(ByteSink& out) {
        ForEachBlock(runner, count, [&](int64_t b) { DecodeBlock(b); });
        for (int64_t b = 0; b < count; ++b) {
            if (!ok[static_cast<size_t>(b)]) {
                return CoderStatus::Damaged;
            }
        }
        return out.Write(samples.data(), total * layout.FrameBytes()) ? CoderStatus::Ok
                                                                      : CoderStatus::SinkFailed;
    }

private:
    void DecodeBlock(int64_t b) {
        const int64_t first = b * blockFrames;
        const int64_t frames = std::min(blockFrames, total - first);
        std::vector<int32_t> ints(static_cast<size_t>(frames * layout.channels));
        ok[static_cast<size_t>(b)] = DecodeAdaptiveBlock(
            records[static_cast<size_t>(b)], layout.channels, 8 * layout.sampleBytes, ints, form);
        uint8_t* p = samples.data() + first * layout.FrameBytes();
        for (size_t i = 0; i < ints.size(); ++i) {
            StoreSample(layout, ints[i], p + static_cast<int64_t>(i) * layout.sampleBytes);
        }
    }

    const AudioLayout& layout;
    int64_t blockFrames;
    AdaptiveForm form;
    PieceRunner* runner;
    int64_t capacity;
    int64_t maxRecord;
    int64_t count = 0;
    int64_t total = 0;
    int64_t recordBytes = 0;
    std::vector<uint8_t> samples;
    std::vector<std::vector<uint8_t>> records;
    std::vector<char> ok;  // not vector<bool>: pieces set their own entries side by side
};

}  // namespace

namespace {

CoderStatus EncodeInBlocksOf(int blockShift, const AudioLayout& layout, ByteSource& member,
                             int64_t fileSize, ByteSink& out, PieceRunner* runner, HeaderForm form,
                             AdaptiveForm adaptiveForm) {
    BlockBatchEncoder batch(layout, adaptiveForm, runner, blockShift);
    const uint8_t middle[1] = {static_cast<uint8_t>(blockShift)};
    return EncodeInBatches(layout, member, fileSize, MemberHeader(layout, middle, form), out,
                           batch);
}

}  // namespace

CoderStatus EncodeAdaptiveAudioMember(const AudioLayout& layout, ByteSource& member,
                                      int64_t fileSize, ByteSink& out, PieceRunner* runner,
                                      HeaderForm form, AdaptiveForm adaptiveForm) {
    if (fileSize > kShortMemberBytes || layout.frameCount <= int64_t{1} << kShortBlockShift ||
        layout.frameCount > int64_t{1} << kAdaptiveBlockShift) {
        return EncodeInBlocksOf(kAdaptiveBlockShift, layout, member, fileSize, out, runner, form,
                                adaptiveForm);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(fileSize));
    if (!ReadExactly(member, bytes.data(), fileSize)) {
        return CoderStatus::SourceFailed;
    }
    std::vector<uint8_t> smallest;
    for (const int blockShift : {kAdaptiveBlockShift, kShortBlockShift}) {
        SpanSource source(bytes);
        VectorSink coded;
        if (const CoderStatus status = EncodeInBlocksOf(blockShift, layout, source, fileSize, coded,
                                                        runner, form, adaptiveForm);
            status != CoderStatus::Ok) {
            return status;
        }
        if (smallest.empty() || coded.bytes.size() < smallest.size()) {
            smallest = std::move(coded.bytes);
        }
    }
    return out.Write(smallest.data(), static_cast<int64_t>(smallest.size()))
               ? CoderStatus::Ok
               : CoderStatus::SinkFailed;
}

CoderStatus DecodeAdaptiveAudioMember(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                      ByteSink& out, PieceRunner* runner, AdaptiveForm form,
                                      HeaderForm headerForm) {
    AudioLayout layout;
    uint8_t blockShift = 0;
    int64_t headerBytes = 0;
    const CoderStatus read = ReadMemberHeader(coded, codedSize, fileSize, headerForm,
                                              std::span(&blockShift, 1), layout, headerBytes);
    if (read != CoderStatus::Ok) {
        return read;
    }
    if (blockShift < 8 || blockShift > 20) {
        return CoderStatus::Damaged;
    }
    BlockBatchDecoder batch(layout, int64_t{1} << blockShift, form, runner);
    return DecodeInBatches(layout, coded, codedSize - headerBytes, fileSize, out, batch);
}

int64_t AdaptiveFramesCodedSize(const AudioLayout& layout, std::span<const uint8_t> samples,
                                PieceRunner* runner) {
    BlockBatchEncoder batch(layout, AdaptiveForm::Stepped, runner);
    return CodedSizeInBatches(layout, samples, batch);
}

}  // namespace quillpak
