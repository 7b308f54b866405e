#include "BridgeConnection.h"

#include "kxbridge/BridgeEnvironment.h"

kxbridge::BridgeClient& BridgeConnection() {
    // Never destroyed: its reader runs until the process ends.
    static kxbridge::BridgeClient* client = [] {
        auto* c = new kxbridge::BridgeClient();
        kxbridge::ConnectFromEnvironment(*c); // when it fails, nothing is listed
        return c;
    }();
    return *client;
}
