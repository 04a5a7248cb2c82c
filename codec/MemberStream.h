// The byte streams the member coders read from and write to. The coders never open a file: the
// archive engine hands them its own reader and writer, the tests and benchmarks memory. A coder
// asks for data a piece at a time, so its memory does not grow with the member.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace quillpak {

// How a member coder ended: its source or sink refused, or the coded bytes are damaged.
enum class CoderStatus { Ok, SourceFailed, SinkFailed, Damaged };

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes; fewer only at the end of the data. Returns the bytes read, or
    // -1 when the data could not be read.
    virtual int64_t Read(uint8_t* out, int64_t count) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all `count` bytes or returns false.
    [[nodiscard]] virtual bool Write(const uint8_t* bytes, int64_t count) = 0;
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes(bytes) {}
    int64_t Read(uint8_t* out, int64_t count) override {
        const auto n = std::min<int64_t>(count, static_cast<int64_t>(bytes.size() - position));
        if (n > 0) {
            std::memcpy(out, bytes.data() + position, static_cast<size_t>(n));
            position += static_cast<size_t>(n);
        }
        return n;
    }
    size_t Position() const { return position; }

private:
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

class VectorSink final : public ByteSink {
public:
    bool Write(const uint8_t* data, int64_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// A source or sink over a function, for a caller whose reads and writes go through its own state.
class FunctionSource final : public ByteSource {
public:
    explicit FunctionSource(std::function<int64_t(uint8_t*, int64_t)> read)
        : read(std::move(read)) {}
    int64_t Read(uint8_t* out, int64_t count) override { return read(out, count); }

private:
    std::function<int64_t(uint8_t*, int64_t)> read;
};

class FunctionSink final : public ByteSink {
public:
    explicit FunctionSink(std::function<bool(const uint8_t*, int64_t)> write)
        : write(std::move(write)) {}
    bool Write(const uint8_t* bytes, int64_t count) override { return write(bytes, count); }

private:
    std::function<bool(const uint8_t*, int64_t)> write;
};

// Reads exactly `count` bytes, or fails.
inline bool ReadExactly(ByteSource& source, uint8_t* out, int64_t count) {
    while (count > 0) {
        const int64_t n = source.Read(out, count);
        if (n <= 0) {
            return false;
        }
        out += n;
        count -= n;
    }
    return true;
}

}  // namespace quillpak
