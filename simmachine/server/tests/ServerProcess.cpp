/*
 * Runs the device server as a child process for one test. The constructor makes two temporary
 * folders, starts the server with its stdin and stdout on pipes and its stderr in a log file, then
 * blocks until the first line of output gives the port. Connect finds the server through the port
 * file in the same folder. Closing the stdin pipe is what ends the server, so Stop does that
 * before it waits; the destructor stops the server first, then keeps the log of a failed test and
 * deletes the folders.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// mkdtemp overwrites the X's in place, so it works on a copy of the pattern. An empty result means
// failure.
std::string MakeFolder(const char* pattern) {
    std::string path = pattern;
    return mkdtemp(path.data()) != nullptr ? path : std::string();
}

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& plug)
    : _folder(MakeFolder("/tmp/kx-server-XXXXXX")), _shm(MakeFolder("/dev/shm/kx-server-XXXXXX")) {
    int input[2], output[2];
    // Close-on-exec matters for input[1]: a copy left open in the server would keep its stdin from
    // ever reaching end of file.
    if (_folder.empty() || _shm.empty() || pipe2(input, O_CLOEXEC) != 0 ||
        pipe2(output, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args = {KX_DEVICE_SERVER, "--port-file", _folder + "/port",
                                      "--shm", _shm, "--stdin"};
    for (const std::string& p : plug) {
        args.push_back("--plug");
        args.push_back(p);
    }
    const std::string log = _folder + "/server.log";
    _pid = fork();
    if (_pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. The pipe closes without a line, so _port stays 0 and
        // Running() is false.
        _exit(127);
    }
    // With the parent's write end of the output pipe closed, the read loop ends if the server dies
    // early.
    close(input[0]);
    close(output[1]);
    _input = input[1];
    // The server's first line says it listens.
    std::string line;
    char c = 0;
    while (read(output[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(output[0]);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &port) == 1)
        _port = static_cast<uint16_t>(port);
}

ServerProcess::~ServerProcess() {
    Stop();
    if (::testing::Test::HasFailure()) {
        // Kept beside the test binary, named after the test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test != nullptr
                               ? std::string(test->test_suite_name()) + "." + test->name()
                               : std::string("unknown");
        for (char& c : name)
            if (c == '/')
                c = '_';
        const std::string kept = "device-server-" + name + ".log";
        std::ofstream(kept) << Log();
        std::fprintf(stderr, "device server log kept in %s:\n%s", kept.c_str(), Log().c_str());
    }
    std::remove((_folder + "/server.log").c_str());
    std::remove((_folder + "/port").c_str());
    rmdir(_folder.c_str());
    rmdir(_shm.c_str());
}

int ServerProcess::Stop() {
    // A repeated call, as from the destructor after a test's own Stop, returns the stored status.
    if (_pid <= 0)
        return _status;
    close(_input);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return _status;
}

bool ServerProcess::Connect(kxbridge::BridgeClient& client) const {
    return Running() && client.ConnectFromPortFile(_folder + "/port");
}

std::string ServerProcess::Log() const {
    std::ifstream in(_folder + "/server.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
