// The device I/O of the backend's test flavour: the device server's, named by the
// environment, connected at the first use and kept for the process's life.
#include "backend/IDeviceIo.h"
#include "kxbridge/BridgeDeviceIo.h"
#include "kxbridge/BridgeEnvironment.h"

IDeviceIo& BackendDeviceIo() {
    // Never destroyed: device objects may outlive static destruction.
    static kxbridge::BridgeDeviceIo* io = [] {
        auto* client = new kxbridge::BridgeClient();
        kxbridge::ConnectFromEnvironment(*client); // when it fails, every request does too
        return new kxbridge::BridgeDeviceIo(*client);
    }();
    return *io;
}
