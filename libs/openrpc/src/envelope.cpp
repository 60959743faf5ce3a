/*
 * Writes JSON-RPC request text and reads response text into the envelope structs. read_response
 * drives nlohmann's SAX parser with an EnvelopeReader, which builds the document event by event.
 * As it goes, the reader checks member types, duplicates, array length and nesting. TrackedChar
 * iterators keep the reader's cursor current, so each failure names a line and column.
 * read_rpc_result then maps the outcome to the transport's error kinds.
 */
#include "openrpc/envelope.hpp"
#include "openrpc/compact_json.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace mivo::rpc {

using nlohmann::json;

// The method name and the params can each throw on invalid UTF-8, and either becomes a
// Serialization error. Method "ping", empty object params and id 3 give
// {"jsonrpc":"2.0","method":"ping","params":{},"id":3}.
std::expected<std::string, OpenRpcError> write_request(const JsonRpcRequest& request) {
    // Written by hand around the params so that they are not copied into a second document; the
    // member order is fixed on the wire.
    try {
        std::string text = R"({"jsonrpc":"2.0","method":)";
        text += json(request.method).dump();
        text += R"(,"params":)";
        write_compact_json(request.params, text);
        text += R"(,"id":)";
        text += std::to_string(request.id);
        text += '}';
        return text;
    } catch (const json::exception& failure) {
        return std::unexpected(from_json_writer_failure(failure));
    }
}

namespace {

// Deeper nesting than this is refused: copying, printing and comparing the dynamic value recurse
// once per level, and a hostile body could otherwise exhaust the stack.
constexpr std::size_t max_nesting = 128;

// A char iterator that publishes how far the JSON lexer has read, so that the envelope checks can
// name a position the same way the lexer's own syntax errors do.
class TrackedChar {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChar() = default;
    TrackedChar(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    // Each step records the new position in the reader's cursor, so after any event the cursor
    // sits just past what the lexer has consumed.
    TrackedChar& operator++() {
        ++at_;
        *cursor_ = at_;
        return *this;
    }
    TrackedChar operator++(int) {
        TrackedChar before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackedChar& a, const TrackedChar& b) { return a.at_ == b.at_; }

private:
    const char* at_ = nullptr;
    const char** cursor_ = nullptr;
};

// Envelope is the top-level container and ErrorObject the object in its "error" slot. Only these
// two get type and duplicate checks; everything below them, such as result or data, is Other and
// kept as it is.
enum class Role { Envelope, ErrorObject, Other };

// Positional names of the array layout: element 0 fills "jsonrpc", 1 "result", 2 "error", 3 "id".
constexpr std::string_view array_members[] = {"jsonrpc", "result", "error", "id"};

// A signed value passes only when zero or more; -1 and 1.0 both fail.
bool is_u64(const json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Unsigned values pass only up to the signed maximum: 9223372036854775807 passes,
// 9223372036854775808 fails, and floats never pass.
bool is_i64(const json& value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Builds the document from the reader's events (like nlohmann's own DOM builder) while checking
// the envelope's rules at the moment each member arrives, so every failure knows its position.
class EnvelopeReader {
public:
    explicit EnvelopeReader(std::string_view text) : text_(text), cursor_(text.data()) {}

    bool null() { return scalar(nullptr, "null"); }
    bool boolean(bool value) { return scalar(value, "boolean"); }
    bool number_integer(std::int64_t value) { return scalar(value, fmt::format("number {}", value)); }
    bool number_unsigned(std::uint64_t value) { return scalar(value, fmt::format("number {}", value)); }
    bool number_float(double value, const std::string& literal) { return scalar(value, "number " + literal); }
    bool string(std::string& value) { return scalar(std::move(value), "string"); }
    bool binary(json::binary_t&) { return fail("binary value"); }
    bool start_object(std::size_t) { return open(json::object(), "object"); }
    bool start_array(std::size_t) { return open(json::array(), "array"); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Keys are tested against members already placed, which works because each value is placed as
    // soon as it arrives. In Other objects a repeated key is allowed, and place overwrites the
    // earlier value.
    bool key(std::string& name) {
        Frame& frame = frames_.back();
        if (frame.role != Role::Other && frame.node->contains(name)) {
            return fail(fmt::format("duplicate member \"{}\"", name));
        }
        pending_key_ = std::move(name);
        return true;
    }

    // Returning false makes sax_parse stop and return false, and read_response then reports
    // error_.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
        // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest names problem and position.
        std::string_view what = failure.what();
        if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != what.npos) {
            what.remove_prefix(tag_end + 2);
        }
        error_ = what;
        return false;
    }

    const char** cursor() { return &cursor_; }
    json& document() { return root_; }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        json* node;
        Role role;
    };

    bool fail(std::string problem) {
        const std::string_view read{text_.data(), static_cast<std::size_t>(cursor_ - text_.data())};
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        const std::size_t line_start = read.rfind('\n') == read.npos ? 0 : read.rfind('\n') + 1;
        error_ = fmt::format("{} at line {}, column {}", problem, line, read.size() - line_start);
        return false;
    }

    // The name of the envelope or error member the next value fills, or empty when it is not one.
    std::string_view slot() const {
        if (frames_.empty()) {
            return {};
        }
        const Frame& parent = frames_.back();
        if (parent.role == Role::Other) {
            return {};
        }
        if (parent.node->is_array()) {
            const std::size_t index = parent.node->size();
            return index < std::size(array_members) ? array_members[index] : std::string_view{};
        }
        return pending_key_;
    }

    // Type rules for the members that the envelope reads; anything else is taken as it is.
    bool check(const json& value, std::string_view shown) {
        if (frames_.empty()) {
            if (value.is_object() || value.is_array()) {
                return true;
            }
            return fail(fmt::format("expected a JSON-RPC response object or array, found {}", shown));
        }
        const Frame& parent = frames_.back();
        if (parent.role == Role::Envelope && parent.node->is_array() && parent.node->size() >= 4) {
            return fail("response array has more than 4 elements");
        }
        const std::string_view name = slot();
        if (parent.role == Role::Envelope) {
            if (name == "jsonrpc" && !value.is_string()) {
                return fail(fmt::format("\"jsonrpc\" must be a string, found {}", shown));
            }
            if (name == "id" && !is_u64(value)) {
                return fail(fmt::format("\"id\" must be a non-negative integer within 64 bits, found {}", shown));
            }
            if (name == "error" && !value.is_null() && !value.is_object()) {
                return fail(fmt::format("\"error\" must be an object or null, found {}", shown));
            }
        } else if (parent.role == Role::ErrorObject) {
            if (name == "code" && !is_i64(value)) {
                return fail(fmt::format("\"code\" must be an integer within signed 64 bits, found {}", shown));
            }
            if (name == "message" && !value.is_string()) {
                return fail(fmt::format("\"message\" must be a string, found {}", shown));
            }
        }
        return true;
    }

    // Returns where the value now lives so open can keep it as a frame. A pointer into an array
    // stays valid because the parent gets no other element until that child has closed and left
    // frames_.
    json* place(json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *frames_.back().node;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& member = parent[pending_key_];
        member = std::move(value);
        return &member;
    }

    bool scalar(json value, std::string_view shown) {
        if (!check(value, shown)) {
            return false;
        }
        place(std::move(value));
        return true;
    }

    // The depth test comes first, so any 129th nested container fails. Only the root becomes
    // Envelope, and only an object in its "error" slot becomes ErrorObject; an array there has
    // already failed in check.
    bool open(json container, std::string_view shown) {
        if (frames_.size() >= max_nesting) {
            return fail(fmt::format("nesting deeper than {} levels", max_nesting));
        }
        if (!check(container, shown)) {
            return false;
        }
        Role role = Role::Other;
        if (frames_.empty()) {
            role = Role::Envelope;
        } else if (frames_.back().role == Role::Envelope && slot() == "error" && container.is_object()) {
            role = Role::ErrorObject;
        }
        frames_.push_back({place(std::move(container)), role});
        return true;
    }

    // Count and presence are checked at the close, so the position is the closing bracket. Three
    // elements give "response array has 3 elements, expected 4". An object envelope needs only
    // jsonrpc and id; result and error may both be missing here.
    bool close() {
        const Frame frame = frames_.back();
        if (frame.role == Role::Envelope && frame.node->is_array() && frame.node->size() != 4) {
            return fail(fmt::format("response array has {} elements, expected 4", frame.node->size()));
        }
        if (frame.role == Role::Envelope && frame.node->is_object()) {
            for (const char* required : {"jsonrpc", "id"}) {
                if (!frame.node->contains(required)) {
                    return fail(fmt::format("missing member \"{}\"", required));
                }
            }
        }
        if (frame.role == Role::ErrorObject) {
            for (const char* required : {"code", "message"}) {
                if (!frame.node->contains(required)) {
                    return fail(fmt::format("missing member \"{}\" in \"error\"", required));
                }
            }
        }
        frames_.pop_back();
        return true;
    }

    std::string_view text_;
    const char* cursor_;
    json root_;
    std::vector<Frame> frames_;
    // The last key seen; slot and place read it for the value that follows.
    std::string pending_key_;
    std::string error_;
};

// Missing and null mean the same to the caller; a present value is moved out of the document.
std::optional<json> present(json* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    return std::move(*value);
}

// The reader has required code and message and checked their types, so these lookups find what
// they expect.
JsonRpcError error_from(json& object) {
    JsonRpcError error;
    error.code = object["code"].get<std::int64_t>();
    error.message = object["message"].get<std::string>();
    auto data = object.find("data");
    error.data = present(data == object.end() ? nullptr : &*data);
    return error;
}

}  // namespace

// Both iterators share the reader's cursor. sax_parse is strict by default, so text after the
// envelope is an error. Any exception escaping the parse is returned as its text.
std::expected<JsonRpcResponse, std::string> read_response(std::string_view text) {
    EnvelopeReader reader{text};
    try {
        const TrackedChar first{text.data(), reader.cursor()};
        const TrackedChar last{text.data() + text.size(), reader.cursor()};
        if (!json::sax_parse(first, last, &reader)) {
            return std::unexpected(reader.error());
        }
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }

    // The reader has checked presence and types; only the two layouts remain to be told apart.
    json& document = reader.document();
    // An array envelope always holds four elements once parsing succeeds, so the index is in
    // range. In the object layout a missing member yields null.
    auto member = [&](std::size_t index, const char* name) -> json* {
        if (document.is_array()) {
            return &document[index];
        }
        auto found = document.find(name);
        return found == document.end() ? nullptr : &*found;
    };
    JsonRpcResponse response;
    response.jsonrpc = member(0, "jsonrpc")->get<std::string>();
    response.result = present(member(1, "result"));
    if (json* error = member(2, "error"); error != nullptr && !error->is_null()) {
        response.error = error_from(*error);
    }
    response.id = member(3, "id")->get<std::uint64_t>();
    return response;
}

// The order decides which error wins. Unreadable text is Deserialization, an error object is Rpc
// even beside a result, and only then is a missing result InvalidResponse.
// {"jsonrpc":"2.0","result":null,"id":1} lands in that last case, since present turns the null
// into nothing.
std::expected<json, OpenRpcError> read_rpc_result(std::string_view text) {
    auto response = read_response(text);
    if (!response) {
        return std::unexpected(OpenRpcError::deserialization("Failed to parse response: " + response.error()));
    }
    if (response->error) {
        JsonRpcError& error = *response->error;
        return std::unexpected(OpenRpcError::rpc(error.code, std::move(error.message), std::move(error.data)));
    }
    if (!response->result) {
        return std::unexpected(OpenRpcError::invalid_response("Response contains neither result nor error"));
    }
    return std::move(*response->result);
}

}  // namespace mivo::rpc
