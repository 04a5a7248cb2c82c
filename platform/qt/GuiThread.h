// Running a piece of work on the GUI thread and waiting for it, from any thread. This is the one
// synchronous bridge between a worker and the windows: window messages, message boxes, the beep
// and the key question all go through it.
#pragma once

#include <functional>

namespace quillpak {

// Runs `call` on the GUI thread and returns when it has run. On the GUI thread itself the call
// is direct: a blocking queued call to one's own thread would dead-lock. Returns false, without
// running `call`, when there is no application object or it went away while the call waited.
bool RunOnGuiThread(const std::function<void()>& call);

bool OnGuiThread();

}  // namespace quillpak
