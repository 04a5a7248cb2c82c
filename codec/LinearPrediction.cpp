// Linear prediction analysis shared by the audio coders: windows, autocorrelation,
// Levinson-Durbin and the rounding of coefficients to integers.
#include "codec/LinearPrediction.h"

#include <algorithm>
#include <cmath>

namespace quillpak {

// The autocorrelation is also built for x86-64 machines with AVX2 (wider vectors), picked when
// the program loads.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && \
    !defined(QUILLPAK_SINGLE_VERSION_LOOPS)
#define QUILLPAK_LINEAR_HOT_LOOPS __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define QUILLPAK_LINEAR_HOT_LOOPS
#endif

int64_t TukeyEdge(int64_t length, double taper) {
    return static_cast<int64_t>(taper * static_cast<double>(length) / 2);
}

double TukeyTaper(int64_t i, int64_t edge) {
    return 0.5 * (1 - std::cos(M_PI * static_cast<double>(i) / static_cast<double>(edge)));
}

Window TukeyWindow(int64_t start, int64_t end, double taper) {
    const int64_t length = end - start;
    Window w{start, std::vector<double>(static_cast<size_t>(length), 1.0)};
    const int64_t edge = TukeyEdge(length, taper);
    for (int64_t i = 0; edge > 0 && i < edge; ++i) {
        const double value = TukeyTaper(i, edge);
        w.values[static_cast<size_t>(i)] = value;
        w.values[static_cast<size_t>(length - 1 - i)] = value;
    }
    return w;
}

// r[lag] = sum of w[i] w[i - lag] for lag 0 ... kLags - 1, in one pass with every lag's sum in
// its own accumulators, which stay in vector registers. Each sum adds its products in order of
// i, however the span is cut into pieces, so the result never depends on the cuts.
namespace {

constexpr int kShortLags = 16;
constexpr int kLongLags = kMaxLpcOrder + 1;

int LagsFor(int maxOrder) {
    return maxOrder < kShortLags ? kShortLags : kLongLags;
}

// Adds the products of the `count` values at w, the first of them value `first` of the span;
// the kLags - 1 values before w must be the span's (where it has them).
template <int kLags>
[[gnu::always_inline]] inline void AddLagProducts(const double* w, int64_t first, int64_t count,
                                                  double* evenSums, double* oddSums) {
    // Even and odd samples sum apart: two independent chains per lag keep the multiply-adds
    // from waiting on each other.
    double even[kLags];
    double odd[kLags];
    std::copy_n(evenSums, kLags, even);
    std::copy_n(oddSums, kLags, odd);
    // The span's first samples pair only with the lags that stay inside it.
    constexpr int64_t kHead = kLags - 1;
    const int64_t head = std::clamp<int64_t>(kHead - first, 0, count);
    for (int64_t i = 0; i < head; ++i) {
        for (int lag = 0; lag <= first + i; ++lag) {
            even[lag] += w[i] * w[i - lag];
        }
    }
    int64_t i = head;
    // After the head, samples alternate between the chains; a piece may start on the odd one.
    if (i < count && (first + i - kHead) % 2 == 1) {
        for (int lag = 0; lag < kLags; ++lag) {
            odd[lag] += w[i] * w[i - lag];
        }
        ++i;
    }
    for (; i + 1 < count; i += 2) {
        for (int lag = 0; lag < kLags; ++lag) {
            even[lag] += w[i] * w[i - lag];
            odd[lag] += w[i + 1] * w[i + 1 - lag];
        }
    }
    if (i < count) {
        for (int lag = 0; lag < kLags; ++lag) {
            even[lag] += w[i] * w[i - lag];
        }
    }
    std::copy_n(even, kLags, evenSums);
    std::copy_n(odd, kLags, oddSums);
}

[[gnu::always_inline]] inline void AddLagProducts(int lags, const double* w, int64_t first,
                                                  int64_t count, double* even, double* odd) {
    if (lags == kShortLags) {
        AddLagProducts<kShortLags>(w, first, count, even, odd);
    } else {
        AddLagProducts<kLongLags>(w, first, count, even, odd);
    }
}

// A stream's pieces start anywhere in the span.
QUILLPAK_LINEAR_HOT_LOOPS
void AddPieceProducts(int lags, const double* w, int64_t first, int64_t count, double* even,
                      double* odd) {
    AddLagProducts(lags, w, first, count, even, odd);
}

void SumChains(const double* even, const double* odd, int lags, double* r) {
    for (int lag = 0; lag < lags; ++lag) {
        r[lag] = even[lag] + odd[lag];
    }
}

}  // namespace

// Inlined with the span's start known to be 0, the loops compile as tight as for a lone span.
QUILLPAK_LINEAR_HOT_LOOPS
void Autocorrelation(const double* w, int64_t n, int maxOrder, double* r) {
    const int lags = LagsFor(maxOrder);
    double even[kLongLags] = {};
    double odd[kLongLags] = {};
    AddLagProducts(lags, w, 0, n, even, odd);
    SumChains(even, odd, lags, r);
}

AutocorrelationStream::AutocorrelationStream(int maxOrder) : lags(LagsFor(maxOrder)) {}

void AutocorrelationStream::SumPending() {
    AddPieceProducts(lags, values + kMaxLpcOrder, summed, pending, even, odd);
    summed += pending;
    // The next piece's lags reach back into this one.
    std::copy_n(values + pending, kMaxLpcOrder, values);
    pending = 0;
}

void AutocorrelationStream::Result(double* r) const {
    double evenSums[kLongLags];
    double oddSums[kLongLags];
    std::copy_n(even, kLongLags, evenSums);
    std::copy_n(odd, kLongLags, oddSums);
    AddPieceProducts(lags, values + kMaxLpcOrder, summed, pending, evenSums, oddSums);
    SumChains(evenSums, oddSums, lags, r);
}

int Levinson(const double* r, int maxOrder, double (*lpc)[kMaxLpcOrder], double* error) {
    double a[kMaxLpcOrder + 1] = {};
    double e = r[0];
    int reached = 0;
    for (int m = 1; m <= maxOrder; ++m) {
        if (e <= 0) {
            break;
        }
        double k = r[m];
        for (int j = 1; j < m; ++j) {
            k -= a[j] * r[m - j];
        }
        k /= e;
        double next[kMaxLpcOrder + 1] = {};
        for (int j = 1; j < m; ++j) {
            next[j] = a[j] - k * a[m - j];
        }
        next[m] = k;
        std::copy(next, next + m + 1, a);
        e *= 1 - k * k;
        for (int j = 0; j < m; ++j) {
            lpc[m - 1][j] = a[j + 1];
        }
        error[m - 1] = e;
        reached = m;
    }
    return reached;
}

bool Quantise(const double* lpc, int order, int precision, int32_t* coefs, int& shift) {
    double largest = 0;
    for (int j = 0; j < order; ++j) {
        largest = std::max(largest, std::fabs(lpc[j]));
    }
    if (!(largest > 0) || !std::isfinite(largest)) {
        return false;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest < 2^exponent
    shift = std::clamp(precision - 1 - exponent, 0, 31);
    const int32_t high = (1 << (precision - 1)) - 1;
    const int32_t low = -(1 << (precision - 1));
    double carry = 0;
    for (int j = 0; j < order; ++j) {
        const double exact = lpc[j] * std::ldexp(1.0, shift) + carry;
        const auto q = static_cast<int32_t>(std::clamp(std::lround(exact), long{low}, long{high}));
        carry = exact - q;
        coefs[j] = q;
    }
    return true;
}

}  // namespace quillpak
