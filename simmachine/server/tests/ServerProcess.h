// One device server per test: started with a port file and a shared-memory folder of
// its own, stopped by closing its input; its log is printed when the test failed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kxbridge/BridgeClient.h"

class ServerProcess {
  public:
    // Product ids (hex) to plug at start.
    explicit ServerProcess(const std::vector<std::string>& plug = {"A361"});
    ~ServerProcess();

    bool Running() const { return _pid > 0 && _port != 0; }
    // Closes the server's input and waits for its exit; its exit status (-1 on a signal).
    int Stop();
    bool Connect(kxbridge::BridgeClient& client) const;
    const std::string& SharedMemoryFolder() const { return _shm; }
    uint16_t Port() const { return _port; }
    std::string Log() const;

  private:
    pid_t _pid = -1;
    int _input = -1;
    uint16_t _port = 0;
    int _status = -1;
    std::string _folder;
    std::string _shm;
};
