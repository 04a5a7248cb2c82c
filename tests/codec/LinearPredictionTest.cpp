// The autocorrelation. Fed a value at a time, it must give the whole-span result bit for bit: the
// coders' bytes follow from it. Lengths sit around the head (where short spans skip the long
// lags) and around the stream's pieces, ending on both chains, for both lag counts. Both forms
// must also be the plain sums, up to rounding, lag by lag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/LinearPrediction.h"

namespace quillpak {

namespace {

// A 16-bit signal through the analysis window, as the coders window theirs.
std::vector<double> WindowedNoise(int64_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    const int64_t edge = TukeyEdge(n, 0.5);
    std::vector<double> w(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        double value = sample(random);
        if (i < edge) {
            value *= TukeyTaper(i, edge);
        } else if (n - 1 - i < edge) {
            value *= TukeyTaper(n - 1 - i, edge);
        }
        w[static_cast<size_t>(i)] = value;
    }
    return w;
}

TEST(Autocorrelation, StreamMatchesWholeSpanAndPlainSums) {
    const int64_t lengths[] = {0,   1,   2,   14,  15,  16,  17,  31,  32,  33,  34,  255,
                               256, 257, 270, 271, 287, 288, 289, 511, 512, 513, 777, 4097};
    for (const int maxOrder : {8, 16, 32}) {
        for (const int64_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "order " << maxOrder << ", length " << n);
            const std::vector<double> w = WindowedNoise(n, static_cast<uint32_t>(n + maxOrder));
            double whole[kMaxLpcOrder + 1] = {};
            Autocorrelation(w.data(), n, maxOrder, whole);
            AutocorrelationStream stream(maxOrder);
            for (const double value : w) {
                stream.Add(value);
            }
            double streamed[kMaxLpcOrder + 1] = {};
            stream.Result(streamed);
            EXPECT_EQ(std::memcmp(whole, streamed, sizeof whole), 0);
            for (int lag = 0; lag <= maxOrder; ++lag) {
                double plain = 0;
                for (int64_t i = lag; i < n; ++i) {
                    plain += w[static_cast<size_t>(i)] * w[static_cast<size_t>(i - lag)];
                }
                EXPECT_NEAR(whole[lag], plain, 1e-9 * std::fabs(whole[0])) << "lag " << lag;
            }
        }
    }
}

}  // namespace

}  // namespace quillpak
