// kx-device-server: the device driver on a simulated machine, served on loopback TCP.
//
//   kx-device-server --port-file F [--shm DIR] [--plug PID]... [--script FILE] [--stdin]
//
// Loads the driver, plugs a device of each --plug product id (hex), runs the control
// lines of the script, writes the port to F and serves until a "quit" line (from the
// script, from standard input with --stdin, or from a client). Control lines:
//   plug PID          plug a device; answers its number
//   unplug N          orderly removal; surprise N: surprise removal
//   list              the devices, one a line
//   parked N          waits until every other process with device N open has a callback
//                     request parked there (while none has it open, for one to open it)
//   sent N ID K       waits until K messages of id ID have been sent to device N; the count
//   clients           the number of connected clients
//   drain N           waits until at most N clients are connected; the ended processes
//   peek ADDR N       N bytes at ADDR of a mapping in the sender's process (hex answer)
//   poke ADDR HEX     writes them there
//   callback N HEX    delivers the callback message HEX (its header first) to the parked
//                     callback request of every other process with device N open
//   rendered N clear  starts device N's render sink over (what its OUT endpoint received)
//   rendered N sine F fits a sine of nominal frequency F Hz to each render channel of
//                     device N since the clear: leading and trailing zeros trimmed, 0.1 s
//                     more dropped at the start and 0.5 s at the end, one fit over the
//                     rest, and one of each second of it from every half second and of its
//                     last second. One line a channel, "channel C
//                     frames F frequency HZ amplitude A snr S windows S1,S2,..." (A of full
//                     scale, S in dB), or "channel C frames F no fit" (under 0.5 s, or no fit:
//                     refused); then "sink packets P gaps G repeats R misaligned M
//                     oversized O empty E late L" (L: the bus's transfers since the
//                     clear that started after their first frame had passed)
//   break-rule        reports a verifier violation (checks the verifier's sink)
//   quit
// Exits 1 when a platform rule was broken, the driver's unload checks included.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceServer.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kx-device-server --port-file FILE [--shm DIR] [--plug PID]... "
                         "[--script FILE] [--stdin]\n");
    return 2;
}

bool WritePort(const std::string& file, uint16_t port) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary);
        out << port << "\n";
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string portFile, shm, script;
    std::vector<std::string> plugs;
    bool controlFromStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port-file" && hasValue)
            portFile = argv[++i];
        else if (a == "--shm" && hasValue)
            shm = argv[++i];
        else if (a == "--plug" && hasValue)
            plugs.push_back(argv[++i]);
        else if (a == "--script" && hasValue)
            script = argv[++i];
        else if (a == "--stdin")
            controlFromStdin = true;
        else
            return Usage();
    }
    if (portFile.empty())
        return Usage();
    signal(SIGPIPE, SIG_IGN);

    int exitCode = 0;
    {
        kxserver::DeviceServer server(shm);
        if (!server.Start()) {
            std::fprintf(stderr, "kx-device-server: the driver's entry failed\n");
            return 1;
        }
        bool ok = true;
        for (const std::string& pid : plugs) {
            const std::string text = server.Command("plug " + pid, nullptr, &ok);
            std::fprintf(stderr, "kx-device-server: plug %s: %s\n", pid.c_str(), text.c_str());
            if (!ok)
                exitCode = 1;
        }
        if (!script.empty()) {
            std::ifstream in(script);
            if (!in) {
                std::fprintf(stderr, "kx-device-server: cannot read %s\n", script.c_str());
                return 1;
            }
            std::string line;
            while (std::getline(in, line))
                if (!line.empty() && line[0] != '#')
                    std::fprintf(stderr, "kx-device-server: %s: %s\n", line.c_str(),
                                 server.Command(line, nullptr, &ok).c_str());
        }
        const uint16_t port = server.Listen();
        if (port == 0 || !WritePort(portFile, port)) {
            std::fprintf(stderr, "kx-device-server: cannot listen on 127.0.0.1\n");
            return 1;
        }
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        std::thread control;
        if (controlFromStdin)
            control = std::thread([&server] {
                std::string line;
                bool done = false;
                while (!server.Stopping() && std::getline(std::cin, line)) {
                    std::printf("%s\n", server.Command(line, nullptr, &done).c_str());
                    std::fflush(stdout);
                }
                server.Stop();
            });
        if (!server.Stopping())
            server.Serve();
        if (control.joinable())
            control.detach(); // may still wait for input
    }
    if (exitCode == 0 && kxserver::DeviceServer::Violations() != 0)
        exitCode = 1;
    std::fflush(stderr);
    // Not through exit: the input thread may still be blocked in its read.
    std::_Exit(exitCode);
}
