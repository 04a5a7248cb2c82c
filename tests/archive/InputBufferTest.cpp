// The read-ahead buffer's refill: the bytes not yet taken move to the front, and a refill never
// asks for more than the source has left.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>

#include "archive/InputBuffer.h"

namespace quillpak {

namespace {

TEST(InputBufferTest, RefillKeepsTheUnusedBytesAndNeverReadsPastTheSource) {
    const int64_t size = 600000;
    InputBuffer buffer;
    std::span<uint8_t> room = buffer.PrepareRefill(size);
    ASSERT_EQ(room.size(), static_cast<size_t>(kBufferSize));
    const uint8_t* front = room.data();
    std::iota(room.begin(), room.end(), uint8_t{0});
    buffer.Commit(kBufferSize);

    // Taken up to one byte short of the reader's threshold.
    const int64_t consumed = kBufferSize - (kRefillThreshold - 1);
    buffer.Take(static_cast<int32_t>(consumed));
    room = buffer.PrepareRefill(size - kBufferSize);
    ASSERT_EQ(buffer.AvailableBytes(), kRefillThreshold - 1);
    EXPECT_EQ(buffer.Available().data(), front);
    EXPECT_EQ(buffer.Available()[0], static_cast<uint8_t>(consumed));  // the first unused byte
    EXPECT_EQ(room.data(), front + kRefillThreshold - 1);
    EXPECT_EQ(static_cast<int64_t>(room.size()), size - kBufferSize);  // only what is left
    buffer.Commit(static_cast<int32_t>(room.size()));
    EXPECT_EQ(buffer.AvailableBytes(), size - consumed);

    // Everything is buffered now: a refill finds no room to fill and keeps the bytes.
    buffer.Take(buffer.AvailableBytes() - 10);
    EXPECT_TRUE(buffer.PrepareRefill(0).empty());
    EXPECT_EQ(buffer.AvailableBytes(), 10);
}

}  // namespace

}  // namespace quillpak
