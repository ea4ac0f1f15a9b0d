#pragma once
// The rows of the service's state machine (drawn in jdbc_bridge_service.h):
// for each RPC, the states it may run in, the text it is refused with
// elsewhere and the state it moves to. The handlers check and move by these
// rows; the tests walk them over the socket. Only the generated messages are
// needed, so that a client-side test can read the rows too.

#include <array>
#include <cstddef>
#include <optional>

#include "proto.h"

namespace okt::duvovezar::rud::jdbc {

// The RPCs of JDBCBridge, in the order of the schema.
enum class BridgeRpc : std::size_t {
    heartbeat,
    set_configuration,
    connect,
    query,
    columns_info,
    fetch_status,
    close,
    id_quote_char,
    value_wrap,
    incremental_query_wrap,
    interval_query_wrap,
    delta_query_wrap,
    shutdown,
};

// A set of ApplicationState values, one bit per value.
using StateSet = unsigned;

[[nodiscard]] constexpr StateSet state_set(proto::ApplicationState state) noexcept {
    return 1U << static_cast<unsigned>(state);
}

inline constexpr StateSet every_state =
    state_set(proto::Void) | state_set(proto::Connected) | state_set(proto::Querying) | state_set(proto::Finished);

// One row of the state machine.
struct StateRule {
    BridgeRpc rpc;
    StateSet allowed;                                 // states the RPC may run in
    const char* refusal;                              // FAILED_PRECONDITION text elsewhere; nullptr: never refused
    std::optional<proto::ApplicationState> moves_to;  // state after success; empty: the state is left as it is
};

inline constexpr std::array<StateRule, 13> state_rules{{
    {BridgeRpc::heartbeat, every_state, nullptr, std::nullopt},
    {BridgeRpc::set_configuration, state_set(proto::Void),
     "Configuration can be changed only during startup/reset application state", std::nullopt},
    {BridgeRpc::connect, state_set(proto::Void),
     "Connections can be performed only during startup/reset application state", proto::Connected},
    {BridgeRpc::query, state_set(proto::Connected) | state_set(proto::Finished),
     "Sending queries available only after connection made", proto::Querying},
    {BridgeRpc::columns_info, state_set(proto::Querying) | state_set(proto::Finished),
     "Getting columns info available only after query made", std::nullopt},
    {BridgeRpc::fetch_status, state_set(proto::Querying) | state_set(proto::Finished),
     "JDBC Bridge is currently not fetching any data", std::nullopt},
    {BridgeRpc::close, every_state, nullptr, proto::Void},
    // The SQL dialect helpers need no connection.
    {BridgeRpc::id_quote_char, every_state, nullptr, std::nullopt},
    {BridgeRpc::value_wrap, every_state, nullptr, std::nullopt},
    {BridgeRpc::incremental_query_wrap, every_state, nullptr, std::nullopt},
    {BridgeRpc::interval_query_wrap, every_state, nullptr, std::nullopt},
    {BridgeRpc::delta_query_wrap, every_state, nullptr, std::nullopt},
    // Asks the process to stop; the state is not changed.
    {BridgeRpc::shutdown, state_set(proto::Void), "Shutdown available only during startup/reset application state",
     std::nullopt},
}};

[[nodiscard]] constexpr const StateRule& state_rule(BridgeRpc rpc) noexcept {
    return state_rules[static_cast<std::size_t>(rpc)];
}

// The state a successful `rpc` leaves behind when it ran in `state`: its
// row's moves_to, or `state` itself. Every handler's transition goes through
// here.
[[nodiscard]] constexpr proto::ApplicationState state_after(BridgeRpc rpc, proto::ApplicationState state) noexcept {
    return state_rule(rpc).moves_to.value_or(state);
}

// The text `rpc` is refused with in `state`, or nullptr where it may run.
// A value outside the four states is refused wherever a refusal exists.
[[nodiscard]] constexpr const char* state_refusal(BridgeRpc rpc, proto::ApplicationState state) noexcept {
    const StateRule& rule = state_rule(rpc);
    const bool known = state >= proto::Void && state <= proto::Finished;
    return known && (rule.allowed & state_set(state)) != 0 ? nullptr : rule.refusal;
}

// state_rule() looks rows up by position, and a row that restricts its RPC
// must say why.
[[nodiscard]] constexpr bool state_rules_are_sound() noexcept {
    for (std::size_t i = 0; i < state_rules.size(); ++i) {
        const StateRule& rule = state_rules[i];
        if (static_cast<std::size_t>(rule.rpc) != i || (rule.allowed != every_state && rule.refusal == nullptr)) {
            return false;
        }
    }
    return state_rules.size() == static_cast<std::size_t>(BridgeRpc::shutdown) + 1;
}
static_assert(state_rules_are_sound());

}  // namespace okt::duvovezar::rud::jdbc
