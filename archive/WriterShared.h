// Small pieces the writer's files share.
#pragma once

#include <cstdint>

#include "archive/Job.h"
#include "codec/MemberCoding.h"

namespace quillpak {

// Percent of a member done, for sending progress only when it changes: every message waits for
// the window.
inline int PercentOf(int64_t done, int64_t size) {
    return size > 0 ? static_cast<int>(done * 100 / size) : 100;
}

// Maximum compression wins when a front end sets both.
inline CodingEffort EffortOf(const JobOptions& options) {
    if (options.maximumCompression) return CodingEffort::Strongest;
    return options.fastCompression ? CodingEffort::Fast : CodingEffort::Normal;
}

}  // namespace quillpak
