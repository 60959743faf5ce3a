/*
 * Checks the display text, debug form and cause of every LoggerError kind, and the escaping the
 * debug form applies to strings.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/logger/errors.hpp"

namespace mivo::logger {
namespace {

struct ErrorCase {
  LoggerError error;
  const char* display;
  const char* debug;
};

TEST(LoggerErrorTest, DisplayAndDebugFormsOfEveryKind) {
  const ErrorCase cases[] = {
      {LoggerError::InvalidSrc{""}, "invalid log src ''", "InvalidSrc(\"\")"},
      {LoggerError::InvalidSrc{"a/b"}, "invalid log src 'a/b'", "InvalidSrc(\"a/b\")"},
      {LoggerError::SrcTooDeep{"a.b.c.d", 4}, "log src 'a.b.c.d' has 4 parts, max is 3",
       "SrcTooDeep { src: \"a.b.c.d\", parts: 4 }"},
      {LoggerError::ChannelClosed{}, "logger channel closed", "ChannelClosed"},
      {LoggerError::AlreadyShutdown{}, "logger already shut down", "AlreadyShutdown"},
      {LoggerError::MessageTooLarge{4096, 2048}, "log message too large: 4096 bytes (max 2048)",
       "MessageTooLarge { len: 4096, limit: 2048 }"},
      {LoggerError::RateLimited{"x", 30}, "log source 'x' rate-limited (retry after 30s)",
       "RateLimited { src: \"x\", retry_after_secs: 30 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Only Io carries an underlying error, so every kind listed here must report a null cause.
    EXPECT_EQ(c.error.cause(), nullptr) << c.display;
  }
}

TEST(LoggerErrorTest, IoCarriesTheSystemErrorAsItsCause) {
  std::error_code denied(EACCES, std::system_category());
  LoggerError error = LoggerError::Io{denied};
  // The display form adds the system category's message for the stored code.
  EXPECT_EQ(error.display(), "logger I/O error: Permission denied");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(*error.cause(), denied);
  // The debug form shows the numeric code, its category and its message, so the 13 here is
  // EACCES's value on the platform.
  EXPECT_EQ(error.debug(),
            "Io(Os { code: 13, category: \"system\", message: \"Permission denied\" })");
  EXPECT_TRUE(error.is<LoggerError::Io>());
}

TEST(LoggerErrorTest, DebugFormEscapesQuotesAndControls) {
  LoggerError error = LoggerError::InvalidSrc{"a\"b\n\x01"};
  EXPECT_EQ(error.debug(), "InvalidSrc(\"a\\\"b\\n\\u{1}\")");
}

}  // namespace
}  // namespace mivo::logger
