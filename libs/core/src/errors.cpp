/*
 * Turns a LoggerError into text in two ways. display gives a readable sentence for each kind.
 * debug gives a structured form whose string fields are escaped by quoted, so empty or
 * control-laden values stay visible. Both dispatch on the variant kind_ through Overloaded, with
 * one lambda per alternative, and cause exposes the wrapped std::error_code only for the Io kind.
 */
#include "core/logger/errors.hpp"
#include "overloaded.hpp"

#include <cstdio>
#include <string_view>

namespace mivo::logger {
namespace {

// A string as a quoted literal with escapes, so empty and odd values stay visible.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string LoggerError::display() const {
  return std::visit(
      Overloaded{
          [](const InvalidSrc& e) { return "invalid log src '" + e.src + "'"; },
          [](const SrcTooDeep& e) {
            // The maximum of three parts is fixed in this text and is not read from the error
            // itself.
            return "log src '" + e.src + "' has " + std::to_string(e.parts) + " parts, max is 3";
          },
          [](const Io& e) { return "logger I/O error: " + e.error.message(); },
          [](const ChannelClosed&) { return std::string("logger channel closed"); },
          [](const AlreadyShutdown&) { return std::string("logger already shut down"); },
          [](const MessageTooLarge& e) {
            return "log message too large: " + std::to_string(e.len) + " bytes (max " +
                   std::to_string(e.limit) + ")";
          },
          [](const RateLimited& e) {
            return "log source '" + e.src + "' rate-limited (retry after " +
                   std::to_string(e.retry_after_secs) + "s)";
          },
      },
      kind_);
}

std::string LoggerError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidSrc& e) { return "InvalidSrc(" + quoted(e.src) + ")"; },
          [](const SrcTooDeep& e) {
            return "SrcTooDeep { src: " + quoted(e.src) + ", parts: " + std::to_string(e.parts) +
                   " }";
          },
          [](const Io& e) {
            // Shows the raw value and the category name next to the message, so equal numbers from
            // different categories can be told apart.
            return "Io(Os { code: " + std::to_string(e.error.value()) +
                   ", category: " + quoted(e.error.category().name()) +
                   ", message: " + quoted(e.error.message()) + " })";
          },
          [](const ChannelClosed&) { return std::string("ChannelClosed"); },
          [](const AlreadyShutdown&) { return std::string("AlreadyShutdown"); },
          [](const MessageTooLarge& e) {
            return "MessageTooLarge { len: " + std::to_string(e.len) +
                   ", limit: " + std::to_string(e.limit) + " }";
          },
          [](const RateLimited& e) {
            return "RateLimited { src: " + quoted(e.src) +
                   ", retry_after_secs: " + std::to_string(e.retry_after_secs) + " }";
          },
      },
      kind_);
}

// Points into this error's own variant, so the pointer is valid only while this LoggerError lives
// unchanged. It is null for every kind but Io.
const std::error_code* LoggerError::cause() const {
  if (const auto* io = std::get_if<Io>(&kind_)) return &io->error;
  return nullptr;
}

}  // namespace mivo::logger
