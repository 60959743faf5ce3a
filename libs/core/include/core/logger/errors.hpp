#pragma once
// The logger's error kinds, each with a fixed display text.

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace mivo::logger {

class LoggerError {
 public:
  struct InvalidSrc {
    std::string src;
  };
  struct SrcTooDeep {
    std::string src;
    std::uint64_t parts;
  };
  struct Io {
    std::error_code error;
  };
  struct ChannelClosed {};
  struct AlreadyShutdown {};
  struct MessageTooLarge {
    std::uint64_t len;
    std::uint64_t limit;
  };
  struct RateLimited {
    std::string src;
    std::uint32_t retry_after_secs;
  };

  // Alternatives in the order of the error kinds.
  using Variant = std::variant<InvalidSrc, SrcTooDeep, Io, ChannelClosed, AlreadyShutdown,
                               MessageTooLarge, RateLimited>;

  // Built from any one kind, e.g. LoggerError error = LoggerError::ChannelClosed{};
  template <class Kind>
    requires std::is_constructible_v<Variant, Kind&&>
  LoggerError(Kind kind) : kind_(std::move(kind)) {}  // NOLINT: implicit by design

  const Variant& kind() const { return kind_; }
  template <class Kind>
  bool is() const { return std::holds_alternative<Kind>(kind_); }

  // The fixed user-facing message, e.g. "logger channel closed".
  std::string display() const;
  // Kind name plus fields, e.g. SrcTooDeep { src: "a.b.c.d", parts: 4 }.
  std::string debug() const;
  // The underlying operating-system error; only Io has one.
  const std::error_code* cause() const;

 private:
  Variant kind_;
};

}  // namespace mivo::logger
