// The extended format's part of the jobs. Before the header is written, every member's coding is
// chosen on samples of it (its first bytes; for a recording, also samples from its middle), so
// the header knows whether the members' data start with a coding byte. Audio and general members
// then pass whole through their coders in one step, over the job's own buffered reads and keyed
// writes, with its progress and its stop; MemberRestorer mirrors it for extraction. Block
// records keep their own paths, after the coding byte.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/ParallelBlockCoder.h"
#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/GeneralCoder.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// The job's team lent to the member coders, between block runs: audio frames coded or decoded,
// and members planned, side by side.
class TeamPieces final : public PieceRunner {
public:
    explicit TeamPieces(WorkTeam& team) : team(team) {}
    int Pieces() const override { return team.Size(); }
    void Run(const std::function<void(int piece)>& work) override { team.Run(work); }

private:
    WorkTeam& team;
};

// None when the job codes on one thread (it then has no block coder).
std::optional<TeamPieces> TeamOf(ParallelBlockCoder* blockCoder) {
    if (blockCoder == nullptr) return std::nullopt;
    return TeamPieces(blockCoder->Team());
}

// Coded or restored bytes gather here before one write: the coders hand over a frame at a time.
constexpr int64_t kGatherBytes = kBufferSize;

// Percent of a member done, for sending progress only when it changes: every message waits for
// the window.
int PercentOf(int64_t done, int64_t size) {
    return size > 0 ? static_cast<int>(done * 100 / size) : 100;
}

// Maximum compression wins when a front end sets both.
CodingEffort EffortOf(const JobOptions& options) {
    if (options.maximumCompression) return CodingEffort::Strongest;
    return options.fastCompression ? CodingEffort::Fast : CodingEffort::Normal;
}

// A member's samples for the choice of its coding.
struct MemberSamples {
    ArchiveMember* node = nullptr;
    std::vector<uint8_t> head;
    std::vector<uint8_t> audioTrial;
};

// Members are planned in batches of at most this many per piece, whose samples take at most
// about kPlanningBytes.
constexpr size_t kPlannedPerPiece = 4;
constexpr size_t kPlanningBytes = 8 << 20;

// Picks the plans of samples[0, count) and lets their samples go. Several members are planned
// side by side, one per piece at a time; a lone one has every piece for its audio trial. The
// fast setting plans in turn, every piece on each audio trial: its other members cost a look at
// their first bytes, less than a round of the team.
void ChoosePlans(std::vector<MemberSamples>& samples, size_t count, CodingEffort effort,
                 PieceRunner* runner) {
    const auto choose = [&](size_t i, PieceRunner* pieces) {
        MemberSamples& member = samples[i];
        member.node->plan = ChooseMemberCoding(member.head, member.node->entry->fileSize, effort,
                                               member.audioTrial, pieces);
    };
    if (runner == nullptr || count == 1 || effort == CodingEffort::Fast) {
        for (size_t i = 0; i < count; ++i) choose(i, runner);
    } else {
        std::atomic<size_t> next{0};
        runner->Run([&](int) {
            for (size_t i = next++; i < count; i = next++) choose(i, nullptr);
        });
    }
    for (size_t i = 0; i < count; ++i) samples[i] = {};
}

}  // namespace

bool ArchiveWriter::PlanMemberCodings() {
    std::optional<TeamPieces> team = TeamOf(blockCoder);
    PieceRunner* runner = team ? &*team : nullptr;
    std::vector<MemberSamples> samples(runner ? kPlannedPerPiece * runner->Pieces() : 1);
    size_t count = 0;
    size_t bytes = 0;
    // A member an update copies keeps the coding it has.
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        if (node->entry->copy) continue;
        MemberSamples& member = samples[count++];
        member.node = node;
        if (Cancelled() || !ReadMemberSamples(*node, member.head, member.audioTrial)) {
            return false;
        }
        bytes += member.head.size() + member.audioTrial.size();
        if (count == samples.size() || bytes >= kPlanningBytes) {
            ChoosePlans(samples, count, EffortOf(Options()), runner);
            count = 0;
            bytes = 0;
        }
    }
    if (count > 0) ChoosePlans(samples, count, EffortOf(Options()), runner);
    FormGroups();
    bool anyCoder = false;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        anyCoder = anyCoder || (!node->entry->copy && !node->plan.stored &&
                                node->plan.coding != MemberCoding::Blocks);
    }
    currentMember = nullptr;
    if (anyCoder && !header.WideCatalog()) {
        header.version = kExtendedFormatVersion;
        header.versionNeeded = kExtendedFormatVersion;
    }
    return true;
}

namespace {

// Small members the general compressor codes go in groups of members that follow one another,
// coded as one stream: each member then draws on the others, as a text file on others of its
// kind. A group's stream fits the window a reader accepts, so that every match it finds can be
// used, and a member is extracted alone by restoring at most that much.
constexpr int64_t kGroupBytes = int64_t{1} << kGeneralWindowLogMax;

bool Groupable(const ArchiveMember& node) {
    const MemberRecord& entry = *node.entry;
    return !entry.copy && !node.plan.stored && node.plan.coding == MemberCoding::General &&
           entry.fileSize > 0 && entry.fileSize <= kGroupedMemberBytes;
}

}  // namespace

// A run of one member stays a general member, as before groups.
void ArchiveWriter::FormGroups() {
    ArchiveMember* first = nullptr;
    int count = 0;
    int64_t bytes = 0;
    const auto close = [&] {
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

// Reads the member's first bytes, and a recording's trial samples; false after a failure
// (reported, and marked on the member).
bool ArchiveWriter::ReadMemberSamples(ArchiveMember& node, std::vector<uint8_t>& head,
                                      std::vector<uint8_t>& audioTrial) {
    currentMember = &node;
    const MemberRecord& entry = *node.entry;
    const int64_t length = std::min<int64_t>(entry.fileSize, kChoiceSampleBytes);
    head.resize(static_cast<size_t>(length));
    audioTrial.clear();
    int file = files::OpenForReading(entry.path);
    if (file < 0) return FailWrite(Failure::ReadingFile, "Could not open file");
    bool read = files::Read(file, head.data(), length) == length;
    if (const auto layout = RecogniseAudio(head, entry.fileSize); read && layout) {
        const AudioTrial trial = AudioTrialOf(*layout);
        audioTrial.resize(static_cast<size_t>(trial.length));
        read = files::Seek(file, trial.offset) &&
               files::Read(file, audioTrial.data(), trial.length) == trial.length;
    }
    files::Close(file);
    if (!read) return FailWrite(Failure::ReadingFile, "Error while reading file");
    return true;
}

// Starts the member's data with its coding byte, then codes a step of blocks or an audio or
// general member whole. False after a failure (reported) or a stop.
bool ArchiveWriter::WritePlannedMember(MemberRecord& entry) {
    const MemberCoding coding = currentMember->plan.coding;
    if (consumed == 0 && packedBytes == 0) {
        uint8_t byte = static_cast<uint8_t>(coding);
        if (!WriteMemberData(&byte, 1)) {
            return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
        }
        packedBytes = 1;
        entry.packedSize = 1;
    }
    if (coding == MemberCoding::Blocks) return WriteBlocks(entry);
    return CodeThroughCoder(entry);
}

// Leaves the member coded, or with consumed and packedBytes at its size when the coding would
// not be smaller (the caller then stores it). False after a failure (reported) or a stop.
bool ArchiveWriter::CodeThroughCoder(MemberRecord& entry) {
    if (currentMember->groupMembers > 1) return CodeGroup(entry);
    int lastPercent = -1;
    FunctionSource source([&](uint8_t* out, int64_t count) -> int64_t {
        const int64_t n = ReadBuffered(out, count);
        if (n > 0 && PercentOf(consumed, entry.fileSize) != lastPercent) {
            lastPercent = PercentOf(consumed, entry.fileSize);
            SendProgress(consumed, entry.fileSize);
        }
        return n;
    });
    const CoderStatus status = CodeInto(source, entry.fileSize);
    if (status == CoderStatus::Ok && consumed == entry.fileSize) {
        entry.packedSize = packedBytes;
        return true;
    }
    if (Stopped()) return false;
    if (status == CoderStatus::SinkFailed && packedBytes >= entry.fileSize) {
        consumed = entry.fileSize;
        return true;
    }
    return FailWrite(Failure::ReadingFile, "Error while reading file");
}

// Up to `count` of the current member's bytes through its read-ahead; -1 after a failure
// (reported) or a stop.
int64_t ArchiveWriter::ReadBuffered(uint8_t* out, int64_t count) {
    const MemberRecord& entry = *currentMember->entry;
    if (input.AvailableBytes() == 0 && consumed < entry.fileSize && !RefillBuffer()) return -1;
    if (Stopped()) return -1;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, input.AvailableBytes()));
    if (n > 0) std::memcpy(out, input.Available().data(), static_cast<size_t>(n));
    input.Take(n);
    consumed += n;
    return n;
}

// Codes `source`, `bytes` long, with the current member's planned coder into its data.
// SinkFailed with packedBytes at `bytes` when the coding would not be smaller; after a failure
// to write, reported, with packedBytes below it.
CoderStatus ArchiveWriter::CodeInto(ByteSource& source, int64_t bytes) {
    stepBytes.resize(static_cast<size_t>(std::max<int64_t>(kGatherBytes, kBatchRecordBytes)));
    int64_t gathered = 0;
    bool paysNot = false;
    auto flush = [&] {
        if (!WriteStepRecords(static_cast<size_t>(gathered))) return false;
        packedBytes += gathered;
        gathered = 0;
        return true;
    };
    // Compared in 64 bits, and given up as soon as the coding reaches the member's size.
    FunctionSink sink([&](const uint8_t* coded, int64_t count) {
        if (packedBytes + gathered + count >= bytes) {
            paysNot = true;
            return false;
        }
        while (count > 0) {
            const int64_t n = std::min(count, kGatherBytes - gathered);
            std::memcpy(stepBytes.data() + gathered, coded, static_cast<size_t>(n));
            gathered += n;
            coded += n;
            count -= n;
            if (gathered == kGatherBytes && !flush()) return false;
        }
        return true;
    });
    const CodingPlan& plan = currentMember->plan;
    const CodingEffort effort = EffortOf(Options());
    std::optional<TeamPieces> team = TeamOf(blockCoder);
    PieceRunner* runner = team ? &*team : nullptr;
    CoderStatus status = CoderStatus::Ok;
    switch (plan.coding) {
        case MemberCoding::Audio:
            status =
                EncodeAudioMember(plan.layout, source, bytes, sink, AudioEffortFor(effort), runner);
            break;
        case MemberCoding::ShapedAdaptiveAudio:
            status = EncodeAdaptiveAudioMember(plan.layout, source, bytes, sink, runner);
            break;
        default: {
            const bool group = plan.coding == MemberCoding::Group;
            status = EncodeGeneralMember(source, bytes, sink,
                                         group ? GroupLevelFor(effort) : GeneralLevelFor(effort),
                                         team ? team->Pieces() : 1, group);
            break;
        }
    }
    if (paysNot) {
        packedBytes = bytes;
        return CoderStatus::SinkFailed;
    }
    if (status == CoderStatus::Ok && !flush()) return CoderStatus::SinkFailed;
    return status;
}

// Codes the members of the group the current member begins as one stream, reading each after
// the one before; each gets its own CRC. When the stream would not be smaller than the members,
// they are stored one by one instead. False after a failure (reported) or a stop.
bool ArchiveWriter::CodeGroup(MemberRecord& entry) {
    ArchiveMember* const first = currentMember;
    ArchiveMember* reading = first;
    int64_t readBytes = 0;  // of the group, the members before `reading`
    int otherFile = -1;     // of a member after the first, while it is read
    Crc32 crc;
    int lastPercent = -1;
    const auto fail = [&](ArchiveMember* node, const char* text) {
        files::Close(otherFile);
        currentMember = node;
        return FailWrite(Failure::ReadingFile, text);
    };
    bool failed = false;
    FunctionSource source([&](uint8_t* out, int64_t count) -> int64_t {
        int64_t n = 0;
        if (reading == first) {
            n = ReadBuffered(out, count);
            if (n < 0) return -1;
        } else {
            const int64_t left = reading->entry->fileSize - (consumed - readBytes);
            n = std::min(count, left);
            if (Stopped() || files::Read(otherFile, out, n) != n) {
                failed = !Stopped() && !fail(reading, "Error while reading file");
                return -1;
            }
            crc.Update(out, static_cast<size_t>(n));
            consumed += n;
        }
        if (PercentOf(consumed, first->groupBytes) != lastPercent) {
            lastPercent = PercentOf(consumed, first->groupBytes);
            SendProgress(consumed, first->groupBytes);
        }
        if (consumed - readBytes == reading->entry->fileSize && reading->next &&
            reading->next->grouped) {
            if (reading != first) reading->entry->crc = crc.Final();
            files::Close(otherFile);
            readBytes = consumed;
            reading = reading->next;
            crc.Reset();
            otherFile = OpenGroupedMember(*reading->entry);
            if (otherFile < 0) {
                failed = !fail(reading, "Could not open file");
                return -1;
            }
        }
        return n;
    });
    // The first member's bytes are read through the job's read-ahead; `consumed` counts the
    // group's bytes while it is coded.
    const CoderStatus status = CodeInto(source, first->groupBytes);
    if (reading != first) reading->entry->crc = crc.Final();
    files::Close(otherFile);
    if (failed) return false;
    if (status == CoderStatus::Ok && consumed == first->groupBytes) {
        consumed = entry.fileSize;
        entry.packedSize = packedBytes;
        entry.group = GroupPlace{entry.dataOffset,  packedBytes, entry.streamHeader, 0,
                                 first->groupBytes, true};
        groupBeingWritten = entry.group;
        groupBeingWritten->first = false;
        groupBeingWritten->offset = entry.fileSize;
        return true;
    }
    if (Stopped()) return false;
    if (status == CoderStatus::SinkFailed && packedBytes >= first->groupBytes) {
        DissolveGroup(*first);
        consumed = entry.fileSize;
        packedBytes = entry.fileSize;
        return true;
    }
    return fail(first, "Error while reading file");
}

// A member after a group's first, opened for reading; -1 when it cannot be.
int ArchiveWriter::OpenGroupedMember(const MemberRecord& entry) {
    int file = files::OpenForReading(entry.path);
    files::FileIdentity source, output;
    if (file >= 0 && files::IdentityOf(file, source) && files::IdentityOf(archiveFile, output) &&
        source == output) {
        files::Close(file);
        return -1;
    }
    return file;
}

// The group's members are stored one by one, as members whose coding did not pay.
void ArchiveWriter::DissolveGroup(ArchiveMember& first) {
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

// An archive whose members all ended stored holds no coding byte: it is written as the older
// version, which every reader takes. An extended archive needs version 13 or 14 only when a
// member's data is in the adaptive audio coding, and 15 when some members form a group, so that
// older readers take all the others.
void ArchiveWriter::SettleVersion() {
    if (header.WideCatalog()) {
        header.version = std::max(kWideFormatVersion, AdaptiveVersionNeeded());
        for (ArchiveMember* node = members.Head(); node; node = node->next) {
            if (node->entry->group) header.version = kGroupedFormatVersion;
        }
        header.versionNeeded = header.version;
        return;
    }
    if (!header.HasCodingBytes()) return;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        if (node->entry->packedSize > 0) return;
    }
    header.version = kFormatVersion;
    header.versionNeeded = kFormatVersion;
}

// The version the members' adaptive coding needs, 0 when none is in it. A member an update
// copies from a version-13 or 14 archive may be in it: its coding byte is not read, so the
// archive keeps the source's version.
int32_t ArchiveWriter::AdaptiveVersionNeeded() const {
    int32_t needed = 0;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        const MemberRecord& entry = *node->entry;
        if (entry.copy) {
            if (updating && source.versionNeeded >= kAdaptiveFormatVersion) {
                needed = std::max(needed, source.versionNeeded);
            }
        } else if (entry.packedSize > 0 && node->plan.coding == MemberCoding::ShapedAdaptiveAudio) {
            needed = kShapedAdaptiveFormatVersion;
        }
    }
    return needed;
}

}  // namespace quillpak
