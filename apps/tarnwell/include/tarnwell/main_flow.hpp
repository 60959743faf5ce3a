#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "tarnwell/failure.hpp"

namespace tarnwell {

// The exit status the run ends with (0 or 2), or the failure the entry reports with status 1.
using FlowOutcome = std::expected<int, Failure>;

// One whole run after the runtime exists: create the logger, read the flags, reach the
// supervisor and start or stop the service.
boost::asio::awaitable<FlowOutcome> main_flow(int argc, const char* const* argv);

}  // namespace tarnwell
