/*
 * Creates a private directory under /tmp that is removed with everything in it on destruction, and
 * offers small helpers for tests: writing files and scripts into it, polling a condition until a
 * deadline, checking whether a pid is a live non-zombie process, and reading a whole file.
 */
#include "testing/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mivo::testing {

TempDir::TempDir() {
    std::string pattern = "/tmp/mpd-XXXXXX";
    // mkdtemp replaces the six X characters in place and creates the directory with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write_file(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string TempDir::write_program(const std::string& name, const std::string& text) const {
    write_file(name, text);
    ::chmod(file(name).c_str(), 0755);
    return file(name);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // After the deadline the condition is checked once more, so one that turned true during
        // the last 20 ms sleep still counts.
        if (std::chrono::steady_clock::now() > until) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool process_alive(int pid) {
    // Signal 0 only tests that the pid exists and may be signalled.
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    // A zombie still answers kill(); its state in /proc tells it apart.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name in parentheses; rfind is used because the name
    // itself may contain ')'. If /proc cannot be read the content is empty and the process counts
    // as alive.
    const auto close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace mivo::testing
