#pragma once

#include <string>
#include <vector>

namespace tarnwell {

// A failure as the tool reports it: an outer message wrapping zero or more underlying failures,
// outermost first. Each layer adds its own context around what went wrong below it.
class Failure {
   public:
    explicit Failure(std::string message);

    // Wraps this failure under a new outer message; this failure becomes its first cause.
    [[nodiscard]] Failure context(std::string outer) const&;
    [[nodiscard]] Failure context(std::string outer) &&;

    // The outer message first, then each underlying failure in turn.
    const std::vector<std::string>& messages() const { return messages_; }

    // The chain as printed after "Error: ": the outer message, then, when there are causes, a
    // blank line, "Caused by:" and the causes (indented by four spaces when there is one,
    // numbered from 0 in a five-wide field when there are several).
    std::string render() const;

   private:
    std::vector<std::string> messages_;
};

}  // namespace tarnwell
