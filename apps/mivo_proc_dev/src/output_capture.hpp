#pragma once
// Reads one of a managed process's output pipes until it closes and hands each line to the sink.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "output_sink.hpp"
#include "unique_fd.hpp"

namespace mivo::proc_dev {

// Longest line handed on in one piece; longer ones are split (the logger takes at most 2048
// bytes of content per record).
inline constexpr std::size_t max_output_line_bytes = 2048;

// Starts reading `pipe` on the executor. The reading ends by itself at end of file; the sink must
// outlive it.
void capture_output(boost::asio::any_io_executor executor, UniqueFd pipe, std::string action,
                    OutputStream stream, std::shared_ptr<OutputSink> sink);

}  // namespace mivo::proc_dev
