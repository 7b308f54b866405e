// The test flavour's one connection to the device server, shared by its device source
// and its device notifications; connected at the first use.
#pragma once

#include "kxbridge/BridgeClient.h"

kxbridge::BridgeClient& BridgeConnection();
