// The bytes a job reads ahead from a file: the writer's member bytes, the reader's block records.
// A refill moves the bytes not yet taken to the front and reads after them, never past the end
// the caller names; the codec only ever sees the span of what is buffered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quillpak {

inline constexpr int32_t kBufferSize = 524288;
// The reader refills below this, so a whole block record is buffered while the member lasts.
inline constexpr int32_t kRefillThreshold = 65536;

class InputBuffer {
public:
    InputBuffer() : bytes(kBufferSize) {}

    void Clear() { position = end = 0; }

    std::span<const uint8_t> Available() const {
        return {bytes.data() + position, static_cast<size_t>(end - position)};
    }
    int32_t AvailableBytes() const { return end - position; }
    void Take(int32_t count) { position += count; }

    // Moves the bytes not yet taken to the front and returns the room after them, cut to
    // `unread`, the bytes the source has left: where the next read goes. Commit adds them.
    std::span<uint8_t> PrepareRefill(int64_t unread) {
        const int32_t kept = AvailableBytes();
        std::memmove(bytes.data(), bytes.data() + position, static_cast<size_t>(kept));
        position = 0;
        end = kept;
        const int64_t room = std::min<int64_t>(kBufferSize - end, unread);
        return {bytes.data() + end, static_cast<size_t>(std::max<int64_t>(room, 0))};
    }
    void Commit(int32_t count) { end += count; }

    // The whole storage, for copies that pass straight through (stored members); the buffered
    // bytes are lost.
    std::span<uint8_t> Storage() {
        Clear();
        return bytes;
    }

private:
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    int32_t end = 0;
};

}  // namespace quillpak
