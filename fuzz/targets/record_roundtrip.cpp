// The record codec: every supervisor record that reads from the fuzzed JSON is written again,
// and that text must read back to an equal record and write to the same text.
//
// One documented exception: a float64 that is not finite (a "temperature" of 1e999 reads as
// infinity) is written as null, so it reads back absent.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "mivo_proc_sdk/json_codec.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"

namespace {

using namespace mivo::proc;
using mivo::fuzz::check;

template <class T>
T as_written(T record) {
    return record;
}

ActionSpec as_written(ActionSpec record) {
    if (record.ai_config && record.ai_config->temperature && !std::isfinite(*record.ai_config->temperature)) {
        record.ai_config->temperature.reset();
    }
    return record;
}

ActionSetInput as_written(ActionSetInput record) {
    record.spec = as_written(std::move(record.spec));
    return record;
}

template <class T>
void round_trip(const nlohmann::json& value) {
    auto first = read_record<T>(value);
    if (!first) {
        check(!first.error().empty(), "a refused record comes without a reason");
        return;
    }
    const std::string text = to_json_text(*first);
    const auto reparsed = nlohmann::json::parse(text, nullptr, false);
    check(!reparsed.is_discarded(), "written record is not JSON");
    auto second = read_record<T>(reparsed);
    check(second.has_value(), "written record does not read back");
    check(*second == as_written(*first), "record read back differs");
    check(to_json_text(*second) == text, "record written twice differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    const auto value = nlohmann::json::parse(input, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    round_trip<ServiceSetOutput>(value);
    round_trip<ActionSetOutput>(value);
    round_trip<ServiceStopOutput>(value);
    round_trip<ServiceRestartOutput>(value);
    round_trip<ServiceStatusOutput>(value);
    round_trip<ActionSpec>(value);
    round_trip<ServiceConfig>(value);
    round_trip<ServiceSetInput>(value);
    round_trip<ActionSetInput>(value);
    round_trip<ServiceStopInput>(value);
    round_trip<ServiceStatusInput>(value);
    round_trip<ServiceRestartInput>(value);
    return 0;
}
