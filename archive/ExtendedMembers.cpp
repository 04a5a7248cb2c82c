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
#include "archive/GroupedMembers.h"
#include "archive/ParallelBlockCoder.h"
#include "archive/WriterShared.h"
#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"
#include "platform/core/Files.h"

namespace quillpak {

// A member's samples for the choice of its coding, or why they could not be read.
struct MemberSamples {
    ArchiveMember* node = nullptr;
    std::vector<uint8_t> head;
    std::vector<uint8_t> audioTrial;
    const char* failure = nullptr;
    files::SystemFailure reason;
};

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

// Members are planned in batches whose samples take at most about kPlanningBytes: at most
// kPlannedPerPiece per piece of members large enough to fill it, more of small ones, whose
// reads would otherwise cost a round of the team each few files.
constexpr size_t kPlannedPerPiece = 4;
constexpr size_t kSmallPlannedPerPiece = 64;
constexpr int64_t kSmallPlannedBytes = 64 << 10;
constexpr int64_t kPlanningBytes = 8 << 20;

// A small member read whole may keep its bytes for its group, up to this much in a job.
constexpr int64_t kKeptBytes = 64 << 20;

// Reads the member's first bytes, and a recording's trial samples. No member may be the file
// `output`.
void ReadSamples(MemberSamples& member, const std::optional<files::FileIdentity>& output) {
    const MemberRecord& entry = *member.node->entry;
    const int64_t length = std::min<int64_t>(entry.fileSize, kChoiceSampleBytes);
    member.head.resize(static_cast<size_t>(length));
    member.audioTrial.clear();
    files::FileIdentity identity;
    int file = files::OpenForReading(entry.path, &identity);
    if (file < 0) {
        member.failure = "Could not open file";
        member.reason = files::LastSystemFailure();
        return;
    }
    // A file that appeared under the temporary name.
    if (output && identity == *output) {
        files::Close(file);
        member.failure = "The file is the archive being written";
        member.reason = {};
        return;
    }
    bool read = files::Read(file, member.head.data(), length) == length;
    if (const auto layout = RecogniseAudio(member.head, entry.fileSize); read && layout) {
        const AudioTrial trial = AudioTrialOf(*layout);
        member.audioTrial.resize(static_cast<size_t>(trial.length));
        read = files::Seek(file, trial.offset) &&
               files::Read(file, member.audioTrial.data(), trial.length) == trial.length;
    }
    if (!read) {
        member.failure = "Error while reading file";
        member.reason = files::LastSystemFailure();
    }
    files::Close(file);
}

// Runs `work` for each of 0 ... count - 1, the runner's pieces taking the next one as they finish.
void SideBySide(PieceRunner& runner, size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    runner.Run([&](int) {
        for (size_t i = next++; i < count; i = next++) work(i);
    });
}

// Reads the samples of samples[0, count), side by side when a team is lent. Under a test's armed
// faults they are read here, in order, so the Nth transfer is the same every run.
void ReadAllSamples(std::vector<MemberSamples>& samples, size_t count, PieceRunner* runner,
                    const std::optional<files::FileIdentity>& output) {
    if (runner == nullptr || count == 1 || files::SeamsArmedHere()) {
        for (size_t i = 0; i < count; ++i) ReadSamples(samples[i], output);
        return;
    }
    SideBySide(*runner, count, [&](size_t i) { ReadSamples(samples[i], output); });
}

// Picks the plans of samples[0, count). Several members are planned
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
        SideBySide(*runner, count, [&](size_t i) { choose(i, nullptr); });
    }
}

// The version a reader needs for a member planned in `coding`, when the compact catalog's is not
// enough; 0 otherwise.
int32_t VersionNeededFor(MemberCoding coding) {
    switch (WrittenCoding(coding)) {
        case MemberCoding::CompactSteppedAdaptiveAudio:
            return kSteppedAdaptiveVersion;
        case MemberCoding::Jpeg:
            return kJpegFormatVersion;
        default:
            return 0;
    }
}

}  // namespace

bool ArchiveWriter::PlanMemberCodings() {
    std::optional<TeamPieces> team = TeamOf(blockCoder);
    PieceRunner* runner = team ? &*team : nullptr;
    const size_t pieces = runner ? static_cast<size_t>(runner->Pieces()) : 1;
    std::vector<MemberSamples> samples(kSmallPlannedPerPiece * pieces);
    size_t count = 0;
    size_t large = 0;
    int64_t bytes = 0;
    files::FileIdentity output;
    if (files::IdentityOf(archiveFile, output)) outputIdentity = output;
    keptBytesLeft = kKeptBytes;
    // A member an update copies keeps the coding it has.
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        if (node->entry->copy) continue;
        samples[count++].node = node;
        const int64_t head = std::min<int64_t>(node->entry->fileSize, kChoiceSampleBytes);
        bytes += head;
        if (head > kSmallPlannedBytes) ++large;
        if (count == samples.size() || large == kPlannedPerPiece * pieces ||
            bytes >= kPlanningBytes) {
            if (!PlanBatch(samples, count, runner)) return false;
            count = 0;
            large = 0;
            bytes = 0;
        }
    }
    if (count > 0 && !PlanBatch(samples, count, runner)) return false;
    FormGroups();
    bool anyCoder = false;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        const bool coded = !node->entry->copy && !node->plan.stored;
        anyCoder = anyCoder || (coded && node->plan.coding != MemberCoding::Blocks);
        if (coded && VersionNeededFor(node->plan.coding) > header.version) {
            header.version = VersionNeededFor(node->plan.coding);
            header.versionNeeded = header.version;
        }
    }
    currentMember = nullptr;
    if (anyCoder && !header.WideCatalog()) {
        header.version = kExtendedFormatVersion;
        header.versionNeeded = kExtendedFormatVersion;
    }
    return true;
}

// Reads and plans a batch of members; false after a stop, or a failure reported for the first
// member in order whose samples could not be read.
bool ArchiveWriter::PlanBatch(std::vector<MemberSamples>& samples, size_t count,
                              PieceRunner* runner) {
    if (Cancelled()) return false;
    ReadAllSamples(samples, count, runner, outputIdentity);
    for (size_t i = 0; i < count; ++i) {
        if (samples[i].failure == nullptr) continue;
        currentMember = samples[i].node;
        files::RestoreSystemFailure(samples[i].reason);
        return FailWrite(Failure::ReadingFile, samples[i].failure);
    }
    ChoosePlans(samples, count, EffortOf(Options()), runner);
    for (size_t i = 0; i < count; ++i) {
        KeepWholeSample(samples[i]);
        samples[i] = {};
    }
    return true;
}

// For many small files, opening each again costs more than coding it: a member its group may
// take keeps the bytes it was planned on, when they are all of it, while the job's allowance
// lasts.
void ArchiveWriter::KeepWholeSample(MemberSamples& member) {
    ArchiveMember& node = *member.node;
    const auto size = static_cast<int64_t>(member.head.size());
    if (!Groupable(node) || size != node.entry->fileSize || size > keptBytesLeft) return;
    keptBytesLeft -= size;
    node.keptBytes = std::move(member.head);
}

// Starts the member's data with its coding byte, then codes a step of blocks or an audio or
// general member whole. False after a failure (reported) or a stop.
bool ArchiveWriter::WritePlannedMember(MemberRecord& entry) {
    const MemberCoding coding = currentMember->plan.coding;
    if (consumed == 0 && packedBytes == 0) {
        uint8_t byte = static_cast<uint8_t>(WrittenCoding(coding));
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
    // A photo is read whole before its coding starts: coded ahead, it keeps another processor
    // busy. One that could not be read ahead is read here, and reported.
    if (CodingAhead::CodedAhead(*currentMember)) {
        std::optional<CodedGroup> coded = TakeCodedAhead(entry.fileSize);
        if (Stopped()) return false;
        if (coded && coded->status != CoderStatus::SourceFailed) {
            return WriteCodedAhead(entry, *coded);
        }
    }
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
            status = EncodeAudioMember(plan.layout, source, bytes, sink, AudioEffortFor(effort),
                                       runner, HeaderForm::Compact);
            break;
        case MemberCoding::ShapedAdaptiveAudio:
            status = EncodeAdaptiveAudioMember(plan.layout, source, bytes, sink, runner,
                                               HeaderForm::Compact,
                                               AdaptiveFormOf(WrittenCoding(plan.coding)));
            break;
        case MemberCoding::Jpeg:
            status = EncodeJpegMember(source, bytes, sink, GeneralLevelFor(effort));
            break;
        default: {
            const bool group = plan.coding == MemberCoding::Group;
            const int pieces = team ? team->Pieces() : 1;
            // The fast setting's groups find matches in its level's own window: the search over
            // the whole group costs it a sixth of its time on many small files.
            const bool farMatches = group && effort != CodingEffort::Fast;
            status = EncodeGeneralMember(source, bytes, sink,
                                         group ? GroupLevelFor(effort) : GeneralLevelFor(effort),
                                         group ? GroupWorkers(effort, pieces) : pieces, farMatches);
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

}  // namespace quillpak
