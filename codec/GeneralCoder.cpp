// The general coding over libzstd's streaming interface: input and output move through buffers of
// the library's recommended sizes, so memory stays the same whatever the member's length.
#include "codec/GeneralCoder.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

namespace quillpak {

namespace {

struct CContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One context of each kind per thread, reset for every member: making one costs more than coding
// a small member, and a context that runs a helper job keeps its thread.
ZSTD_CCtx* CompressionContext() {
    thread_local const std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
    if (context) {
        ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
    }
    return context.get();
}

ZSTD_DCtx* DecompressionContext() {
    thread_local const std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
    if (context) {
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
    }
    return context.get();
}

// A buffer of at least `size` bytes, kept per thread and per use: a member's buffers were
// allocated and cleared for every member, which cost more than coding a small one.
enum class BufferUse { CompressIn, CompressOut, DecompressIn, DecompressOut };

std::span<uint8_t> Buffer(BufferUse use, size_t size) {
    thread_local std::array<std::vector<uint8_t>, 4> buffers;
    std::vector<uint8_t>& buffer = buffers[static_cast<size_t>(use)];
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return std::span(buffer).first(size);
}

// The library's recommended size, or less for a member that needs less.
size_t BufferSize(size_t recommended, int64_t needed) {
    return static_cast<size_t>(std::clamp<int64_t>(needed, 1, static_cast<int64_t>(recommended)));
}

// Sends what the library produced into `output` to the sink.
bool Drain(ZSTD_outBuffer& output, ByteSink& out) {
    const bool written =
        out.Write(static_cast<const uint8_t*>(output.dst), static_cast<int64_t>(output.pos));
    output.pos = 0;
    return written;
}

}  // namespace

CoderStatus EncodeGeneralMember(ByteSource& member, int64_t fileSize, ByteSink& out, int level,
                                int workers, bool longRange) {
    ZSTD_CCtx* const context = CompressionContext();
    if (context == nullptr) {
        return CoderStatus::SinkFailed;
    }
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    // The library's job-based path (at least one helper job) finds the matches its
    // single-threaded streaming path misses at the seams of its input buffer: members come out a
    // little smaller, as small as the command-line tool makes them, and the same for any number
    // of helpers. Without thread support in the library the setting fails and the plain path is
    // used.
    ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, std::max(workers, 0));
    if (longRange) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, kGeneralWindowLogMax);
        ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    }
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setPledgedSrcSize(context, static_cast<unsigned long long>(fileSize));
    const std::span<uint8_t> input =
        Buffer(BufferUse::CompressIn, BufferSize(ZSTD_CStreamInSize(), fileSize));
    const std::span<uint8_t> outputBytes = Buffer(
        BufferUse::CompressOut,
        BufferSize(ZSTD_CStreamOutSize(),
                   static_cast<int64_t>(ZSTD_compressBound(static_cast<size_t>(input.size())))));
    ZSTD_outBuffer output{outputBytes.data(), outputBytes.size(), 0};
    int64_t left = fileSize;
    while (true) {
        const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(input.size()));
        if (want > 0 && !ReadExactly(member, input.data(), want)) {
            return CoderStatus::SourceFailed;
        }
        left -= want;
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(want), 0};
        size_t pending = 0;
        do {
            pending = ZSTD_compressStream2(context, &output, &in, mode);
            if (ZSTD_isError(pending)) {
                return CoderStatus::SinkFailed;
            }
            if (!Drain(output, out)) {
                return CoderStatus::SinkFailed;
            }
        } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
        if (mode == ZSTD_e_end) {
            return CoderStatus::Ok;
        }
    }
}

CoderStatus DecodeGeneralMember(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                ByteSink& out) {
    ZSTD_DCtx* const context = DecompressionContext();
    if (context == nullptr || codedSize <= 0) {
        return CoderStatus::Damaged;
    }
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kGeneralWindowLogMax);
    const std::span<uint8_t> input =
        Buffer(BufferUse::DecompressIn, BufferSize(ZSTD_DStreamInSize(), codedSize));
    const std::span<uint8_t> outputBytes =
        Buffer(BufferUse::DecompressOut, BufferSize(ZSTD_DStreamOutSize(), fileSize));
    int64_t left = codedSize;
    int64_t restored = 0;
    size_t hint = 1;  // 0 once the frame is complete
    while (left > 0) {
        const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(input.size()));
        if (!ReadExactly(coded, input.data(), want)) {
            return CoderStatus::SourceFailed;
        }
        left -= want;
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(want), 0};
        while (in.pos < in.size || hint != 0) {
            if (hint == 0) {
                return CoderStatus::Damaged;  // bytes after the end of the frame
            }
            ZSTD_outBuffer output{outputBytes.data(), outputBytes.size(), 0};
            hint = ZSTD_decompressStream(context, &output, &in);
            if (ZSTD_isError(hint)) {
                return CoderStatus::Damaged;
            }
            restored += static_cast<int64_t>(output.pos);
            if (restored > fileSize) {
                return CoderStatus::Damaged;
            }
            if (!Drain(output, out)) {
                return CoderStatus::SinkFailed;
            }
            // The library wants more input than this piece holds: read the next piece.
            if (in.pos == in.size && output.pos < output.size) {
                break;
            }
        }
    }
    return hint == 0 && restored == fileSize ? CoderStatus::Ok : CoderStatus::Damaged;
}

struct GeneralStreamReader::Context {
    std::unique_ptr<ZSTD_DCtx, DContextFree> library{ZSTD_createDCtx()};
};

GeneralStreamReader::GeneralStreamReader() : context(std::make_unique<Context>()) {}

GeneralStreamReader::~GeneralStreamReader() = default;

void GeneralStreamReader::Start(ByteSource& source, int64_t codedSize) {
    coded = &source;
    codedLeft = codedSize;
    inputStart = inputEnd = 0;
    hint = 1;
    if (context->library) {
        ZSTD_DCtx_reset(context->library.get(), ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(context->library.get(), ZSTD_d_windowLogMax, kGeneralWindowLogMax);
    }
    input.resize(ZSTD_DStreamInSize());
}

CoderStatus GeneralStreamReader::Refill() {
    const int64_t want = std::min<int64_t>(codedLeft, static_cast<int64_t>(input.size()));
    if (!ReadExactly(*coded, input.data(), want)) {
        return CoderStatus::SourceFailed;
    }
    codedLeft -= want;
    inputStart = 0;
    inputEnd = static_cast<size_t>(want);
    return CoderStatus::Ok;
}

CoderStatus GeneralStreamReader::Read(uint8_t* out, int64_t count) {
    if (!context->library) {
        return CoderStatus::Damaged;
    }
    ZSTD_outBuffer output{out, static_cast<size_t>(count), 0};
    while (output.pos < output.size) {
        if (hint == 0) {
            return CoderStatus::Damaged;  // the frame ended before the bytes asked for
        }
        if (inputStart == inputEnd) {
            if (codedLeft == 0) {
                return CoderStatus::Damaged;  // the coded bytes ended within the frame
            }
            if (const CoderStatus status = Refill(); status != CoderStatus::Ok) {
                return status;
            }
        }
        ZSTD_inBuffer in{input.data(), inputEnd, inputStart};
        hint = ZSTD_decompressStream(context->library.get(), &output, &in);
        inputStart = in.pos;
        if (ZSTD_isError(hint)) {
            return CoderStatus::Damaged;
        }
    }
    return CoderStatus::Ok;
}

CoderStatus GeneralStreamReader::Finish() {
    uint8_t extra = 0;
    while (hint != 0) {
        ZSTD_outBuffer output{&extra, 1, 0};
        if (inputStart == inputEnd) {
            if (codedLeft == 0) {
                return CoderStatus::Damaged;
            }
            if (const CoderStatus status = Refill(); status != CoderStatus::Ok) {
                return status;
            }
        }
        ZSTD_inBuffer in{input.data(), inputEnd, inputStart};
        hint = ZSTD_decompressStream(context->library.get(), &output, &in);
        inputStart = in.pos;
        if (ZSTD_isError(hint) || output.pos != 0) {
            return CoderStatus::Damaged;  // damaged, or more bytes than the members hold
        }
    }
    return inputStart == inputEnd && codedLeft == 0 ? CoderStatus::Ok : CoderStatus::Damaged;
}

int64_t GeneralCodedSize(std::span<const uint8_t> bytes, int level) {
    ZSTD_CCtx* const context = CompressionContext();
    if (context == nullptr) {
        return static_cast<int64_t>(bytes.size());
    }
    std::vector<uint8_t> out(ZSTD_compressBound(bytes.size()));
    const size_t size =
        ZSTD_compressCCtx(context, out.data(), out.size(), bytes.data(), bytes.size(), level);
    return ZSTD_isError(size) ? static_cast<int64_t>(bytes.size()) : static_cast<int64_t>(size);
}

}  // namespace quillpak
