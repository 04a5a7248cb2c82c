// Gathering the members of a new archive: the planner's findings as qpak's lines on stderr.
#include "cli/Gathering.h"

#include <cstdio>

#include "archive/JobPlan.h"

namespace quillpak {

bool GatherMembers(const GatherRequest& request, Entries& entries) {
    PlanOptions options;
    options.output = request.archive;
    options.extendedFormat = request.extendedFormat;
    JobPlan plan = PlanOperands(request.paths, options);
    for (const Finding& finding : plan.findings) {
        if (finding.IsProblem() || !request.quiet) {
            std::fprintf(stderr, "qpak: %s\n", finding.text.c_str());
        }
    }
    if (!plan.Accepted()) return false;
    entries = plan.TakeMembers();
    return true;
}

}  // namespace quillpak
