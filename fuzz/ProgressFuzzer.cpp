// The console progress line under any member list and any order of events. The input gives the
// pieces' stage, the terminal's width, the archive's start and 1 to 8 members (size, packed size
// and data offset taken raw, so any extreme a damaged catalog may hold), then one event per two
// bytes. After every event the total stays within 0..100 and never goes back, the line fits the
// terminal without cutting a character in half, and the members done are counted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/MemberRecord.h"
#include "console/ConsoleProgress.h"
#include "console/Terminal.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace {

// Short, long, and multi-byte names, so that the fitting of every kind is reached.
const char* const kNames[] = {
    "a.wav",
    "a-take-with-a-name-far-too-long-for-any-progress-line-of-a-narrow-terminal.raw",
    "\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9.wav",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d.aiff",
    "",
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Little-endian; past the end the missing bytes are zeros.
    template <typename T>
    T Raw() {
        using Bits = std::make_unsigned_t<T>;
        Bits bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Bits>(Byte()) << (8 * i);
        return static_cast<T>(bits);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

std::vector<MemberRecord> Members(Input& input) {
    std::vector<MemberRecord> members(1 + input.Byte() % 8);
    for (MemberRecord& member : members) {
        member.displayName = kNames[input.Byte() % std::size(kNames)];
        member.fileSize = input.Raw<int32_t>();
        member.packedSize = input.Raw<int32_t>();
        member.dataOffset = input.Raw<int64_t>();
    }
    return members;
}

bool IsWholeUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// One event; `argument` picks the member or gives the percent (outside 0..100 too).
void Send(ConsoleProgress& progress, const std::vector<MemberRecord>& members, uint8_t kind,
          uint8_t argument, size_t& membersDone) {
    const MemberRecord& member = members[argument % members.size()];
    const int percent = static_cast<int8_t>(argument) * 2;
    switch (kind % 5) {
        case 0:
            progress.MemberStarted(member);
            break;
        case 1:
            progress.PieceStarted("/pieces/" + member.displayName);
            break;
        case 2:
            progress.Progress(percent);
            break;
        case 3:
            progress.MemberDone(member);
            ++membersDone;
            break;
        default:
            progress.PiecesProgress(percent);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const PieceStage stage = static_cast<PieceStage>(input.Byte() % 3);
    setenv("COLUMNS", std::to_string(1 + input.Byte() % 100).c_str(), 1);
    // Reading a file that does not exist: no temporary file, nothing in pieces.
    ArchiveReader archive("/nonexistent/quillpak-progress-fuzz.qpf");
    archive.SetArchiveStart(input.Raw<int32_t>());
    const std::vector<MemberRecord> members = Members(input);
    std::vector<const MemberRecord*> order;
    for (const MemberRecord& member : members) order.push_back(&member);

    ConsoleProgress progress(false, order, archive.Pieces(), stage);
    const size_t columns = static_cast<size_t>(std::max(terminal::Width() - 1, 1));
    int lastTotal = progress.TotalPercent();
    size_t membersDone = 0;
    while (!input.Empty()) {
        const uint8_t kind = input.Byte();
        Send(progress, members, kind, input.Byte(), membersDone);
        const int total = progress.TotalPercent();
        qpfuzz::Check(total >= 0 && total <= 100, "the total left 0..100");
        qpfuzz::Check(total >= lastTotal, "the total went back");
        lastTotal = total;
        const std::string line = progress.Line();
        qpfuzz::Check(line.size() <= columns, "the line is wider than the terminal");
        qpfuzz::Check(IsWholeUtf8(line), "the line cuts a character in half: " + line);
        qpfuzz::Check(progress.MembersDone() == membersDone, "members done miscounted");
    }
    return 0;
}
