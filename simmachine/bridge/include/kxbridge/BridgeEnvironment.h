// How a test flavour finds its device server: the port in KX_BRIDGE_PORT.
#pragma once

#include "kxbridge/BridgeClient.h"

namespace kxbridge {

inline constexpr char kBridgePortVariable[] = "KX_BRIDGE_PORT";

// Connects client to the server the environment names; false when none is named or
// it cannot be reached. Under Windows the module that holds this code is pinned first:
// the client's reader thread runs it until the process ends.
bool ConnectFromEnvironment(BridgeClient& client);

} // namespace kxbridge
