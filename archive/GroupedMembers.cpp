// The writer's groups of small members: which members form them, their coding as one stream
// (in the strongest setting ahead of their turn, on helper threads, as photos are too), and the
// groups an update cannot copy whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/GroupedMembers.h"
#include "archive/ParallelBlockCoder.h"
#include "archive/WriterShared.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// Small members the general compressor codes go in groups of members that follow one another,
// coded as one stream: each member then draws on the others, as a text file on others of its
// kind. A group's stream fits the window a reader accepts, so that every match it finds can be
// used, and a member is extracted alone by restoring at most that much.
constexpr int64_t kGroupBytes = int64_t{1} << kGeneralWindowLogMax;

// The members of the group `first` begins.
std::vector<ArchiveMember*> GroupNodes(ArchiveMember* first) {
    std::vector<ArchiveMember*> nodes;
    ArchiveMember* node = first;
    for (int i = 0; i < first->groupMembers; ++i, node = node->next) nodes.push_back(node);
    return nodes;
}

// One member's bytes in turn: those kept when it was planned, or its file's.
class MemberBytes {
public:
    MemberBytes() = default;
    ~MemberBytes() { Close(); }
    MemberBytes(const MemberBytes&) = delete;
    MemberBytes& operator=(const MemberBytes&) = delete;

    // False when its file cannot be opened, or is the archive being written (a file that
    // appeared under the temporary name).
    bool Open(const ArchiveMember& node, const std::optional<files::FileIdentity>& output) {
        Close();
        if (!node.keptBytes.empty()) {
            kept = &node.keptBytes;
            return true;
        }
        files::FileIdentity identity;
        file = files::OpenForReading(node.entry->path, &identity);
        if (file >= 0 && output && identity == *output) Close();
        return file >= 0;
    }
    // Its next `count` bytes; false when they cannot all be read.
    bool Read(uint8_t* out, int64_t count) {
        if (kept) {
            if (count > static_cast<int64_t>(kept->size()) - at) return false;
            std::memcpy(out, kept->data() + at, static_cast<size_t>(count));
            at += count;
            return true;
        }
        return file >= 0 && files::Read(file, out, count) == count;
    }
    void Close() {
        files::Close(file);
        kept = nullptr;
        at = 0;
    }

private:
    const std::vector<uint8_t>* kept = nullptr;
    int64_t at = 0;
    int file = -1;
};

// Once the group `first` begins is coded or dissolved, or when it is a member alone.
void ReleaseKeptBytes(ArchiveMember& first) {
    ArchiveMember* node = &first;
    for (int i = 0; i < std::max(first.groupMembers, 1); ++i, node = node->next) {
        std::vector<uint8_t>().swap(node->keptBytes);
    }
}

}  // namespace

bool Groupable(const ArchiveMember& node) {
    const MemberRecord& entry = *node.entry;
    return !entry.copy && !node.plan.stored && node.plan.coding == MemberCoding::General &&
           entry.fileSize > 0 && entry.fileSize <= kGroupedMemberBytes;
}

namespace {

// Gathers a coding ahead into `coded`, giving up when it, with the coding byte before it, would
// not be smaller than the `bytes` it codes.
FunctionSink AheadSink(CodedGroup& coded, int64_t bytes) {
    return FunctionSink([&coded, bytes](const uint8_t* data, int64_t count) {
        if (1 + static_cast<int64_t>(coded.frame.size()) + count >= bytes) {
            coded.paysNot = true;
            return false;
        }
        coded.frame.insert(coded.frame.end(), data, data + count);
        return true;
    });
}

// Codes a photo ahead of its turn, reading its file, into memory. A file that cannot be read
// ends it as SourceFailed: the photo is then coded in its turn, which reports.
CodedGroup CodeJpegAhead(const ArchiveMember& node, int level,
                         const std::optional<files::FileIdentity>& output,
                         const std::atomic<bool>& stop, const std::atomic<bool>& jobStop,
                         std::atomic<int64_t>& read) {
    CodedGroup coded;
    const MemberRecord& entry = *node.entry;
    MemberBytes file;
    const bool opened = file.Open(node, output);
    int64_t at = 0;
    Crc32 crc;
    crc.Reset();
    const auto stopped = [&] {
        return stop.load(std::memory_order_relaxed) || jobStop.load(std::memory_order_relaxed);
    };
    FunctionSource source([&](uint8_t* out, int64_t count) -> int64_t {
        if (stopped() || !opened) return -1;
        const int64_t n = std::min(count, entry.fileSize - at);
        if (!file.Read(out, n)) return -1;
        crc.Update(out, static_cast<size_t>(n));
        at += n;
        return n;
    });
    // A photo is read whole at once: its progress is that of its blocks' coding.
    const JpegCodingProgress progress = [&](int64_t blocks, int64_t total) {
        read.store(total > 0 ? entry.fileSize * blocks / total : 0, std::memory_order_relaxed);
        return !stopped();
    };
    FunctionSink sink = AheadSink(coded, entry.fileSize);
    coded.status = EncodeJpegMember(source, entry.fileSize, sink, level, progress);
    coded.crcs.push_back(crc.Final());
    return coded;
}

// Codes a group ahead of its turn, reading its members' files, into memory. A member that
// cannot be read ends it as SourceFailed: the group is then coded in its turn, which reports.
// The coding byte before the frame counts when the stream is weighed against the members.
CodedGroup CodeGroupAhead(const std::vector<ArchiveMember*>& nodes, int64_t groupBytes, int level,
                          const std::optional<files::FileIdentity>& output,
                          const std::atomic<bool>& stop, const std::atomic<bool>& jobStop,
                          std::atomic<int64_t>& read) {
    CodedGroup coded;
    size_t member = 0;
    int64_t at = 0;  // of the member read
    MemberBytes file;
    bool opened = false;
    Crc32 crc;
    FunctionSource source([&](uint8_t* out, int64_t count) -> int64_t {
        if (stop.load(std::memory_order_relaxed) || jobStop.load(std::memory_order_relaxed) ||
            member == nodes.size()) {
            return -1;
        }
        const MemberRecord& entry = *nodes[member]->entry;
        if (at == 0) {
            opened = file.Open(*nodes[member], output);
            crc.Reset();
        }
        const int64_t n = std::min(count, entry.fileSize - at);
        if (!opened || !file.Read(out, n)) return -1;
        crc.Update(out, static_cast<size_t>(n));
        at += n;
        read.fetch_add(n, std::memory_order_relaxed);
        if (at == entry.fileSize) {
            file.Close();
            coded.crcs.push_back(crc.Final());
            ++member;
            at = 0;
        }
        return n;
    });
    FunctionSink sink = AheadSink(coded, groupBytes);
    coded.status = EncodeGeneralMember(source, groupBytes, sink, level,
                                       GroupWorkers(CodingEffort::Strongest, 1), true);
    return coded;
}

}  // namespace

int GroupWorkers(CodingEffort effort, int pieces) {
    return effort == CodingEffort::Strongest ? 0 : pieces;
}

CodingAhead::CodingAhead(int threads, int level, const std::optional<files::FileIdentity>& output,
                         const std::atomic<bool>& jobStop)
    : threads(threads), level(level), output(output), jobStop(jobStop) {}

CodingAhead::~CodingAhead() {
    stop = true;
    for (Running& group : running) group.coding.wait();
}

bool CodingAhead::CodedAhead(const ArchiveMember& node) {
    return node.groupMembers > 1 ||
           (node.plan.coding == MemberCoding::Jpeg && !node.plan.stored && !node.entry->copy);
}

void CodingAhead::StartFrom(ArchiveMember* from) {
    if (!started) {
        looked = from;
        started = true;
    }
    for (; looked && static_cast<int>(running.size()) <= threads; looked = looked->next) {
        if (!CodedAhead(*looked)) continue;
        auto read = std::make_unique<std::atomic<int64_t>>(0);
        std::future<CodedGroup> coding;
        if (looked->groupMembers > 1) {
            coding =
                std::async(std::launch::async, [this, nodes = GroupNodes(looked),
                                                bytes = looked->groupBytes, counter = read.get()] {
                    return CodeGroupAhead(nodes, bytes, level, output, stop, jobStop, *counter);
                });
        } else {
            coding = std::async(std::launch::async, [this, node = looked, counter = read.get()] {
                return CodeJpegAhead(*node, level, output, stop, jobStop, *counter);
            });
        }
        running.push_back({looked, std::move(read), std::move(coding)});
    }
}

std::optional<CodedGroup> CodingAhead::Take(ArchiveMember* first,
                                            const std::function<void(int64_t read)>& progress) {
    const auto found = std::find_if(running.begin(), running.end(),
                                    [first](const Running& group) { return group.first == first; });
    if (found == running.end()) return std::nullopt;
    while (found->coding.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        progress(found->read->load(std::memory_order_relaxed));
    }
    CodedGroup coded = found->coding.get();
    running.erase(found);
    if (jobStop.load(std::memory_order_relaxed)) return std::nullopt;
    return coded;
}

// A run of one member stays a general member, as before groups.
void ArchiveWriter::FormGroups() {
    ArchiveMember* first = nullptr;
    int count = 0;
    int64_t bytes = 0;
    const auto close = [&] {
        if (count == 1) ReleaseKeptBytes(*first);
        if (count > 1) {
            first->plan.coding = MemberCoding::Group;
            first->groupMembers = count;
            first->groupBytes = bytes;
            ArchiveMember* node = first->next;
            for (int i = 1; i < count; ++i, node = node->next) node->grouped = true;
        }
        first = nullptr;
        count = 0;
        bytes = 0;
    };
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        const bool groupable = Groupable(*node);
        if (!groupable || bytes + node->entry->fileSize > kGroupBytes) close();
        if (!groupable) continue;
        if (!first) first = node;
        ++count;
        bytes += node->entry->fileSize;
    }
    close();
}

// Codes the members of the group the current member begins as one stream, reading each member
// after the one before: here, or in the strongest setting ahead of its turn on a helper thread
// when the job has several. The library spreads the lower levels' sections over the job's
// threads itself, but codes a strongest-level group as one section. When the stream would not
// be smaller than the members, they are stored one by one instead. False after a failure
// (reported) or a stop.
bool ArchiveWriter::CodeGroup(MemberRecord& entry) {
    ArchiveMember* const first = currentMember;
    std::optional<CodedGroup> coded = TakeCodedAhead(first->groupBytes);
    if (Stopped()) return false;
    // A member that could not be read ahead is read again here, and reported.
    if (!coded || (coded->status == CoderStatus::SourceFailed)) return CodeGroupFromFiles(entry);
    if (coded->paysNot) return StoreDissolvedGroup(entry);
    if (coded->status != CoderStatus::Ok) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
    }
    const std::vector<ArchiveMember*> nodes = GroupNodes(first);
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->entry->crc = coded->crcs[i];
    if (!WriteMemberData(coded->frame.data(), coded->frame.size())) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
    }
    packedBytes += static_cast<int64_t>(coded->frame.size());
    SendProgress(first->groupBytes, first->groupBytes);
    return FinishGroup(entry);
}

// The current member's coding (a group's or a photo's, of `bytes`) from the helper threads; none
// when the job codes on one thread, or under a test's armed faults, so that the Nth transfer is
// the same every run. While it waits, progress is shown.
std::optional<CodedGroup> ArchiveWriter::TakeCodedAhead(int64_t bytes) {
    if (!precoding && blockCoder && blockCoder->Team().Size() > 1 &&
        EffortOf(Options()) == CodingEffort::Strongest && !files::SeamsArmedHere()) {
        precoding = std::make_unique<CodingAhead>(blockCoder->Team().Size(),
                                                  GroupLevelFor(EffortOf(Options())),
                                                  outputIdentity, reporter.Cancel().Flag());
    }
    if (!precoding) return std::nullopt;
    ArchiveMember* const first = currentMember;
    int lastPercent = -1;
    precoding->StartFrom(first);
    std::optional<CodedGroup> coded = precoding->Take(first, [&](int64_t read) {
        if (PercentOf(read, bytes) == lastPercent) return;
        lastPercent = PercentOf(read, bytes);
        SendProgress(read, bytes);
    });
    precoding->StartFrom(first);
    return coded;
}

// Writes a photo coded ahead after its coding byte, or leaves it to be stored when the coding
// would not be smaller. False after a failure (reported).
bool ArchiveWriter::WriteCodedAhead(MemberRecord& entry, CodedGroup& coded) {
    consumed = entry.fileSize;
    if (coded.paysNot) {
        packedBytes = entry.fileSize;
        return true;
    }
    if (coded.status != CoderStatus::Ok ||
        !WriteMemberData(coded.frame.data(), coded.frame.size())) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
    }
    packedBytes += static_cast<int64_t>(coded.frame.size());
    entry.packedSize = packedBytes;
    crcReadAhead = coded.crcs.front();
    return true;
}

// The group's members are read here, kept bytes or files, and coded through the job's writes.
bool ArchiveWriter::CodeGroupFromFiles(MemberRecord& entry) {
    ArchiveMember* const first = currentMember;
    ArchiveMember* reading = nullptr;
    int64_t readBytes = 0;  // of the group, the members before `reading`
    int64_t groupRead = 0;  // of the group
    MemberBytes file;       // of the member read
    int opened = 0;         // of the group's members
    Crc32 crc;
    int lastPercent = -1;
    bool failed = false;
    const auto fail = [&](ArchiveMember* node, const char* text) {
        file.Close();
        currentMember = node;
        failed = true;
        static_cast<void>(FailWrite(Failure::ReadingFile, text));
    };
    // Starts reading the next member of the group; false after a failure (reported).
    const auto next = [&] {
        if (opened == first->groupMembers) return false;  // the coder asks for no more
        ++opened;
        if (reading) reading->entry->crc = crc.Final();
        readBytes = groupRead;
        reading = reading ? reading->next : first;
        crc.Reset();
        if (file.Open(*reading, outputIdentity)) return true;
        fail(reading, "Could not open file");
        return false;
    };
    FunctionSource source([&](uint8_t* out, int64_t count) -> int64_t {
        if (Stopped()) return -1;
        if ((!reading || groupRead - readBytes == reading->entry->fileSize) && !next()) return -1;
        const int64_t at = groupRead - readBytes;
        const int64_t n = std::min(count, reading->entry->fileSize - at);
        if (!file.Read(out, n)) {
            fail(reading, "Error while reading file");
            return -1;
        }
        crc.Update(out, static_cast<size_t>(n));
        groupRead += n;
        if (PercentOf(groupRead, first->groupBytes) != lastPercent) {
            lastPercent = PercentOf(groupRead, first->groupBytes);
            SendProgress(groupRead, first->groupBytes);
        }
        return n;
    });
    const CoderStatus status = CodeInto(source, first->groupBytes);
    if (reading && !failed) reading->entry->crc = crc.Final();
    file.Close();
    if (failed) return false;
    currentMember = first;
    if (status == CoderStatus::Ok && groupRead == first->groupBytes) return FinishGroup(entry);
    if (Stopped()) return false;
    if (status == CoderStatus::SinkFailed && packedBytes >= first->groupBytes) {
        return StoreDissolvedGroup(entry);
    }
    return FailWrite(Failure::ReadingFile, "Error while reading file");
}

// The group's first member is coded: it holds the group's data, and places the others.
bool ArchiveWriter::FinishGroup(MemberRecord& entry) {
    ReleaseKeptBytes(*currentMember);
    consumed = entry.fileSize;
    entry.packedSize = packedBytes;
    entry.group = GroupPlace{entry.dataOffset,          packedBytes, entry.streamHeader, 0,
                             currentMember->groupBytes, true};
    groupBeingWritten = entry.group;
    groupBeingWritten->first = false;
    groupBeingWritten->offset = entry.fileSize;
    return true;
}

// The group would not be smaller than its members: they are stored one by one, the first now.
bool ArchiveWriter::StoreDissolvedGroup(MemberRecord& entry) {
    DissolveGroup(*currentMember);
    consumed = entry.fileSize;
    packedBytes = entry.fileSize;
    // The first member of a group is read by the group's coding, not through the job's handle.
    if (memberFile < 0) memberFile = files::OpenForReading(entry.path);
    if (memberFile < 0) return FailWrite(Failure::ReadingFile, "Could not open file");
    return true;
}

// The group's members are stored one by one, as members whose coding did not pay.
void ArchiveWriter::DissolveGroup(ArchiveMember& first) {
    ReleaseKeptBytes(first);
    ArchiveMember* node = first.next;
    for (int i = 1; i < first.groupMembers; ++i, node = node->next) {
        node->grouped = false;
        node->plan.stored = true;
    }
    first.plan.coding = MemberCoding::General;
    first.groupMembers = 0;
    first.groupBytes = 0;
}

namespace {

// Keeps the report of an inner job, which asks nothing.
class InnerJobObserver final : public JobObserver {
public:
    void Failed(const JobReport& failure) override { report = failure; }
    JobReport report;
};

}  // namespace

// An update that drops or replaces a member of a group cannot copy the others' data, one stream
// with it: they are extracted beside the archive and coded again like added files. False after a
// failure (reported) or a stop.
bool ArchiveWriter::ExtractBrokenGroups() {
    std::vector<MemberRecord*> entries;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        entries.push_back(node->entry);
    }
    const std::vector<size_t> broken = MembersOfBrokenGroups(entries);
    if (broken.empty()) return true;
    recodingFolder = std::make_unique<RecodingFolder>(header.path);
    if (recodingFolder->Path().empty()) {
        return FailWrite(Failure::CreatingArchive,
                         "Could not make a folder for the members to code again");
    }
    ArchiveReader reader(source.path);
    reader.SetHeader(source);
    for (auto index = broken.rbegin(); index != broken.rend(); ++index) {
        reader.AddMember(entries[*index]);
    }
    JobOptions options = Options();
    options.destinationFolder = recodingFolder->Path();
    options.verifyOnly = false;
    options.overwriteFiles = false;
    options.memberSelection.clear();
    InnerJobObserver observer;
    const JobResult result = reader.Extract({options, observer, reporter.SharedCancel()});
    for (size_t index : broken) {
        MemberRecord& entry = *entries[index];
        if (entry.nameStart > 0) recodingFolder->Note(entry.path);
        CodeAgainFromFile(entry);
    }
    if (result == JobResult::Done) return true;
    if (result == JobResult::Cancelled) return false;
    const std::string& member = observer.report.member;
    return FailWrite(Failure::ReadingArchive,
                     member.empty() ? observer.report.text : observer.report.text + ": " + member);
}

// A member of a group after its first: its bytes went out with the first's, and it holds no data.
void ArchiveWriter::TakeGroupedMember(MemberRecord& entry) {
    consumed = entry.fileSize;
    packedBytes = 0;
    entry.packedSize = 0;
    entry.group = groupBeingWritten;
    groupBeingWritten->offset += entry.fileSize;
}

}  // namespace quillpak
