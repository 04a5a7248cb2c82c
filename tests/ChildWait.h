// Waiting for a child program with a deadline. A child that hangs fails its test, with what the
// system says of its threads, instead of stopping the whole run until CTest or CI gives up.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quillpak::testing_support {

// The lines of /proc/PID/FILE that start with one of `keys`, or all of them.
inline std::string ProcLines(const std::filesystem::path& file,
                             std::initializer_list<std::string_view> keys = {}) {
    std::ifstream in(file);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        bool wanted = keys.size() == 0;
        for (std::string_view key : keys) wanted = wanted || line.starts_with(key);
        if (wanted) text += "  " + line + "\n";
    }
    return text;
}

// Where each thread of `pid` waits, and which signals it has blocked or pending.
inline std::string DescribeThreads(pid_t pid) {
    namespace fs = std::filesystem;
    const fs::path process = "/proc/" + std::to_string(pid);
    std::ostringstream out;
    out << ProcLines(process / "status",
                     {"State", "SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt"});
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
        out << "thread " << task.path().filename().string() << ":\n"
            << ProcLines(task.path() / "comm") << ProcLines(task.path() / "wchan")
            << ProcLines(task.path() / "status", {"State", "SigPnd", "SigBlk"})
            << ProcLines(task.path() / "stack");
    }
    return out.str();
}

// The child's exit status, or 128 and the signal that ended it. A child still running after
// `patience` is described, killed and reported as a failure of the test; then -1.
inline int WaitForChild(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(300)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "child " << pid << " still runs after " << patience.count() << " s:\n"
                          << DescribeThreads(pid);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace quillpak::testing_support
