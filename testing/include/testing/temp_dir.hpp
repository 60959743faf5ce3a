#pragma once
// A fresh directory under /tmp, removed with everything in it at the end of the test. Paths stay
// short because Unix socket paths are limited to about a hundred bytes.

#include <chrono>
#include <functional>
#include <string>

namespace mivo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes an executable file (a test program) and returns its path.
    std::string write_program(const std::string& name, const std::string& text) const;
    void write_file(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Polls `done` every 20 ms until it holds or `deadline` has passed; returns its last value.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Whether a process with this pid exists and is not a zombie.
bool process_alive(int pid);

std::string read_file(const std::string& path);

}  // namespace mivo::testing
