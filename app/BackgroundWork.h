// Work the list does without holding up the window: folder scans and catalog loads run on a job
// worker while the window goes on drawing and answering input.
#pragma once

#include <QString>
#include <functional>

#include "archive/Job.h"
#include "platform/qt/JobWorker.h"

class QWidget;

namespace quillpak {

// Runs `work` on a worker thread and returns once that thread is joined. Meanwhile the window's
// events are served; after half a second a small window over `owner` says what is being done
// (`describe` is asked again ten times a second) and offers Cancel, which sets `cancel`. The
// work's reports and questions are shown over `owner` and waited for.
JobResult RunInBackground(QWidget* owner, CancelToken& cancel, const JobWorker::Job& work,
                          const std::function<QString()>& describe);

}  // namespace quillpak
