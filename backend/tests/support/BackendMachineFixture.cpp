#include "BackendMachineFixture.h"

#include <chrono>
#include <cstring>
#include <string>

#include "ConduixDeviceSingleton.h"
#include "appcontext/AppContext.h"

#include <thread>

ConduixDeviceDescriptor MakeBackendDescriptor(uint32_t id, uint32_t productId,
                                              const char16_t* path) {
    ConduixDeviceDescriptor d{};
    d.info.size = sizeof(ConduixDeviceInfo);
    d.info.id = id;
    d.info.vendorId = 0x3A7C;
    d.info.productId = productId;
    const std::u16string p(path);
    std::memcpy(d.functionInterfacePath, p.c_str(), (p.size() + 1) * sizeof(char16_t));
    return d;
}

void KX_CONDUIX_CALL CallbackSink::Receive(void* context, const void* message) {
    auto* self = static_cast<CallbackSink*>(context);
    uint32_t size = 0;
    std::memcpy(&size, message, sizeof(size));
    const auto* bytes = static_cast<const uint8_t*>(message);
    std::lock_guard<std::mutex> guard(self->_mutex);
    self->_messages.emplace_back(bytes, bytes + size);
    self->_arrived.notify_all();
}

bool CallbackSink::WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _arrived.wait_for(lock, std::chrono::seconds(20),
                             [&] { return _messages.size() >= count; });
}

std::vector<std::vector<uint8_t>> CallbackSink::Messages() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _messages;
}

void BackendMachineTest::SetUp() {
    CoreDeviceTest::SetUp();
    ASSERT_TRUE(StartDevice());
    io = std::make_unique<simm::SimDeviceIo>(host);
    io->AddDevice(kSimInterfacePath, device.get());
    simm::InstallBackendDeviceIo(io.get());
    descriptor = MakeBackendDescriptor(0, kTestModelProductId);
}

void BackendMachineTest::TearDown() {
    api.Cleanup(&descriptor);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u) << "device objects left";
    // A close finished by a callback thread ends on that thread.
    EXPECT_TRUE(io->WaitUntilNoHandles(20000)) << "handles left open";
    simm::InstallBackendDeviceIo(nullptr);
    io.reset();
    CoreDeviceTest::TearDown();
}

ConduixStatus BackendMachineTest::Open() {
    ConduixStatus status = api.Init(&descriptor);
    if (status < 0) {
        return status;
    }
    status = api.GetAppId(&descriptor, &appId);
    if (status < 0) {
        return status;
    }
    return api.EnableCallbacks(&descriptor, appId);
}

ConduixDevice* BackendMachineTest::BackendObject() {
    return ConduixDeviceSingleton::Instance().FindDevice(descriptor.info.id);
}

ConduixStatus BackendMachineTest::Simulate(const void* message, uint32_t size) {
    std::vector<uint8_t> request(12 + size);
    const MessageHeader header{12 + size, IM_SIMULATE_CALLBACK, 0};
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + 12, message, size);
    return api.Message(&descriptor, request.data(), nullptr, 0, nullptr);
}

bool BackendMachineTest::WaitUntilParked(long count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        AppContext* context = Model()->AppContexts().ReferenceById(appId);
        if (!context) {
            return false;
        }
        const long parked = context->ParkedCount();
        context->Release();
        if (parked >= count) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}
