/*
 * Picks the default log root: $HOME if it is set and non-empty, else the password database's home
 * for the real user id, else /tmp. In every case mivo/var/logs is appended to that directory.
 */
#include "core/logger/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mivo::logger {
namespace {

std::string passwd_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. The buffer doubles until it reaches 1 MiB; past that,
    // the error yields an empty home.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

}  // namespace

LoggerConfig LoggerConfig::defaults() {
  LoggerConfig config;
  config.root = default_root();
  return config;
}

std::filesystem::path root_under_home(std::string_view home_env, std::string_view pw_home) {
  std::filesystem::path home = !home_env.empty() ? std::filesystem::path(home_env)
                               : !pw_home.empty() ? std::filesystem::path(pw_home)
                                                  : std::filesystem::path("/tmp");
  return home / "mivo" / "var" / "logs";
}

std::filesystem::path default_root() {
  const char* home = std::getenv("HOME");
  // Checking HOME here skips the password-database lookup whenever HOME is usable.
  if (home != nullptr && *home != '\0') return root_under_home(home, {});
  return root_under_home({}, passwd_home());
}

}  // namespace mivo::logger
