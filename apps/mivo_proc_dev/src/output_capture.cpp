/*
 * Turns a pipe descriptor into a detached coroutine that reads it in chunks, splits the bytes into
 * lines of at most max_output_line_bytes and hands each line to the sink, tagged with the action
 * name and the stream.
 */
#include "output_capture.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "line_splitter.hpp"

namespace mivo::proc_dev {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> read_lines(asio::posix::stream_descriptor pipe, std::string action,
                                 OutputStream stream, std::shared_ptr<OutputSink> sink) {
    // The callback captures sink by reference to the coroutine's parameter, which lives in the
    // coroutine frame for the whole read.
    LineSplitter splitter(max_output_line_bytes, [&](std::string_view line) {
        sink->process_line(action, stream, line);
    });
    std::array<char, 4096> chunk{};
    for (;;) {
        boost::system::error_code error;
        const std::size_t got = co_await pipe.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        // Bytes are fed before the error is looked at, since one read can return data and an error
        // together.
        if (got > 0) {
            splitter.feed(std::string_view(chunk.data(), got));
        }
        if (error) {
            break;  // end of file once every writer has closed, or the descriptor was closed
        }
    }
    // Runs once after the loop, for whatever the splitter still holds without a line end.
    splitter.finish();
}

}  // namespace

void capture_output(asio::any_io_executor executor, UniqueFd pipe, std::string action,
                    OutputStream stream, std::shared_ptr<OutputSink> sink) {
    // release hands the descriptor to the stream_descriptor, which then owns it and closes it when
    // the coroutine ends.
    asio::posix::stream_descriptor descriptor(executor, pipe.release());
    asio::co_spawn(executor,
                   read_lines(std::move(descriptor), std::move(action), stream, std::move(sink)),
                   asio::detached);
}

}  // namespace mivo::proc_dev
