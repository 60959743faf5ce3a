/*
 * Out-of-line bodies of the conversion overloads declared with the records. Each to_rpc_json
 * passes its params record to write_record, and each from_rpc_json passes the result JSON to
 * read_record for the tagged type, returning the decoded record or the error string. Because they
 * are defined here, the header includes only nlohmann/json_fwd.hpp rather than json_codec.hpp.
 */
#include "mivo_proc_sdk/openrpc_client.hpp"

#include "mivo_proc_sdk/json_codec.hpp"

namespace mivo::proc {

nlohmann::ordered_json to_rpc_json(const ServiceSetInput& params) {
    // The returned ordered_json keeps the key order in which write_record inserts.
    return write_record(params);
}

nlohmann::ordered_json to_rpc_json(const ActionSetInput& params) {
    return write_record(params);
}

nlohmann::ordered_json to_rpc_json(const ServiceStopInput& params) {
    return write_record(params);
}

nlohmann::ordered_json to_rpc_json(const ServiceStatusInput& params) {
    return write_record(params);
}

nlohmann::ordered_json to_rpc_json(const ServiceRestartInput& params) {
    return write_record(params);
}

std::expected<ServiceSetOutput, std::string> from_rpc_json(const nlohmann::json& result,
                                                           std::type_identity<ServiceSetOutput>) {
    // The type_identity argument only selects this overload; the body never reads it.
    return read_record<ServiceSetOutput>(result);
}

std::expected<ActionSetOutput, std::string> from_rpc_json(const nlohmann::json& result,
                                                          std::type_identity<ActionSetOutput>) {
    return read_record<ActionSetOutput>(result);
}

std::expected<ServiceStopOutput, std::string> from_rpc_json(
    const nlohmann::json& result, std::type_identity<ServiceStopOutput>) {
    return read_record<ServiceStopOutput>(result);
}

std::expected<ServiceRestartOutput, std::string> from_rpc_json(
    const nlohmann::json& result, std::type_identity<ServiceRestartOutput>) {
    return read_record<ServiceRestartOutput>(result);
}

std::expected<ServiceStatusOutput, std::string> from_rpc_json(
    const nlohmann::json& result, std::type_identity<ServiceStatusOutput>) {
    return read_record<ServiceStatusOutput>(result);
}

}  // namespace mivo::proc
