// The audio coder's bits. A run of Rice codes read at once must give exactly what reading them one
// by one gives, and leave the reader in the same state, for every parameter, for quotients longer
// than what the reader holds, across the last eight bytes (where the run reader leaves its fast
// path) and on a stream cut short. A run written at once must be the bytes of its codes written
// one by one, with codes longer than 32 bits and the output growing on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codec/AudioBits.h"

namespace quillpak {

namespace {

using audio_bits::BitReader;
using audio_bits::BitWriter;
using audio_bits::ZigZag;

struct RiceStream {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> values;
};

// `count` values between runs of 5 plain bits; every 13th value is far too large for k. The
// codes go one by one, or as one run after the bytes of `prefix`.
RiceStream Stream(int k, int count, uint32_t seed, bool asRun = false,
                  std::vector<uint8_t> prefix = {}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> small(-(4 << k), 4 << k);
    RiceStream stream;
    stream.bytes = std::move(prefix);
    BitWriter writer(stream.bytes);
    writer.Put(random() & 31, 5);
    for (int i = 0; i < count; ++i) {
        int32_t value = small(random);
        // Now and then a value far outside k's range, kept within 2^30 so that it stays an int.
        if (i % 13 == 12) {
            const int64_t far = int64_t{value} * 97 + (i & 1 ? 5000 : -5000);
            value = static_cast<int32_t>(std::clamp<int64_t>(far, -(1 << 30), 1 << 30));
        }
        stream.values.push_back(value);
        if (!asRun) writer.PutRice(ZigZag(value), k);
    }
    if (asRun) writer.PutRiceRun(stream.values.data(), count, k);
    writer.Put(0x15, 5);
    writer.Flush();
    return stream;
}

TEST(AudioBitsTest, ARunOfRiceCodesReadsAsCodeAfterCode) {
    for (int k = 0; k <= 30; k += (k < 4 ? 1 : 3)) {
        for (int count : {1, 7, 8, 300}) {
            SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(count) + " codes");
            const RiceStream stream = Stream(k, count, static_cast<uint32_t>(k * 1000 + count));
            // Whole, and cut in the middle of the codes: both readers must overrun alike.
            for (size_t size : {stream.bytes.size(), stream.bytes.size() / 2}) {
                BitReader one(stream.bytes.data(), static_cast<int64_t>(size));
                BitReader run(stream.bytes.data(), static_cast<int64_t>(size));
                ASSERT_EQ(one.Get(5), run.Get(5));
                std::vector<int32_t> fromOne;
                for (int i = 0; i < count; ++i) {
                    fromOne.push_back(audio_bits::UnZigZag(one.GetRice(k)));
                }
                std::vector<int32_t> fromRun(static_cast<size_t>(count));
                run.GetRiceValues(k, fromRun.data(), count);
                EXPECT_EQ(fromRun, fromOne);
                EXPECT_EQ(run.Overran(), one.Overran());
                EXPECT_EQ(run.Get(5), one.Get(5));
                if (size == stream.bytes.size()) {
                    EXPECT_EQ(fromRun, stream.values);
                    EXPECT_FALSE(run.Overran());
                }
            }
        }
    }
}

TEST(AudioBitsTest, ARunOfRiceCodesWritesWhatCodeAfterCodeWrites) {
    const std::vector<uint8_t> prefix{1, 2, 3, 4};
    for (int k = 0; k <= 30; k += (k < 4 ? 1 : 3)) {
        for (int count : {1, 7, 300, 5000}) {
            SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(count) + " codes");
            const auto seed = static_cast<uint32_t>(k * 1000 + count);
            RiceStream oneByOne = Stream(k, count, seed, false, prefix);
            EXPECT_EQ(Stream(k, count, seed, true, prefix).bytes, oneByOne.bytes);
            ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), oneByOne.bytes.begin()));
            oneByOne.bytes.erase(oneByOne.bytes.begin(), oneByOne.bytes.begin() + 4);
            EXPECT_EQ(oneByOne.bytes, Stream(k, count, seed).bytes);
        }
    }
}

// A quotient that cannot give a 32-bit value with k is damage, whether the reader holds the
// whole code or not.
TEST(AudioBitsTest, ARunMarksAQuotientTooLongForKAsCodeAfterCodeDoes) {
    for (int k = 24; k <= 30; ++k) {
        for (int zeroBytes : {0, 1, 3, 4, 6}) {
            SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(zeroBytes) +
                         " zero bytes");
            std::vector<uint8_t> bytes(static_cast<size_t>(zeroBytes), 0);
            bytes.insert(bytes.end(), {0x01, 0xFF, 0x7F, 0x00, 0x00, 0x40});
            bytes.insert(bytes.end(), 12, 0xA5);
            BitReader one(bytes.data(), static_cast<int64_t>(bytes.size()));
            BitReader run(bytes.data(), static_cast<int64_t>(bytes.size()));
            std::vector<int32_t> fromOne;
            for (int i = 0; i < 4; ++i) fromOne.push_back(audio_bits::UnZigZag(one.GetRice(k)));
            std::vector<int32_t> fromRun(4);
            run.GetRiceValues(k, fromRun.data(), 4);
            EXPECT_EQ(fromRun, fromOne);
            EXPECT_EQ(run.Overran(), one.Overran());
        }
    }
}

}  // namespace

}  // namespace quillpak
