/*
 * Builds the runtime's thread pool with one thread per reported processor, using one thread when
 * hardware_concurrency reports 0 and returning the exception text when construction throws.
 */
#include "tarnwell/runtime.hpp"

#include <exception>
#include <thread>

namespace tarnwell {

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    const unsigned processors = std::thread::hardware_concurrency();
    try {
        return std::unique_ptr<Runtime>(new Runtime(processors == 0 ? 1 : processors));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace tarnwell
