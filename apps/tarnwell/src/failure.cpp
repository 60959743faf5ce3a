/*
 * Keeps a failure as a vector of messages, outermost first. The constructor seeds one message,
 * context puts a new outer message in front, and render lays the chain out as text with each
 * cause's continuation lines indented under it.
 */
#include "tarnwell/failure.hpp"

#include <fmt/format.h>

#include <utility>

namespace tarnwell {
namespace {

// Appends `message`, putting `indent` in front of every line after the first.
void append_indented(std::string& out, const std::string& message, const std::string& indent) {
    // For example, "a\nb" with a four-space indent is appended as "a\n    b", which keeps a
    // multi-line cause aligned under its own label.
    for (char c : message) {
        out += c;
        if (c == '\n') {
            out += indent;
        }
    }
}

}  // namespace

Failure::Failure(std::string message) { messages_.push_back(std::move(message)); }

// Works on a copy through the rvalue overload, which leaves this failure unchanged.
Failure Failure::context(std::string outer) const& { return Failure(*this).context(std::move(outer)); }

Failure Failure::context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
}

std::string Failure::render() const {
    std::string out = messages_.front();
    const std::size_t causes = messages_.size() - 1;
    if (causes == 0) {
        return out;
    }
    out += "\n\nCaused by:";
    if (causes == 1) {
        out += "\n    ";
        append_indented(out, messages_[1], "    ");
        return out;
    }
    for (std::size_t i = 1; i < messages_.size(); ++i) {
        // The i - 1 numbers causes from 0, and {:>5} right-aligns the number. Two causes print "
        // 0: " and "    1: ", and the seven-space indent lines continuations up after the colon
        // and space.
        out += fmt::format("\n{:>5}: ", i - 1);
        append_indented(out, messages_[i], "       ");
    }
    return out;
}

}  // namespace tarnwell
