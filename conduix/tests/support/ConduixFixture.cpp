#include "ConduixFixture.h"

std::string ConfigWithBackend(const std::string& backend, uint32_t productId) {
    return "{\"Devices\":[{\"ProductId\":" + std::to_string(productId) + ",\"Backend\":\"" +
           backend + "\"}]}";
}

PresentDevice FixtureDevice(uint32_t productId, const std::u16string& path) {
    PresentDevice device;
    device.vendorId = 0x3A7C;
    device.productId = productId;
    device.productName = u"Fixture amplifier";
    device.usbInterfacePath = u"\\\\?\\usb#vid_3a7c#fixture" + path;
    device.functionInterfacePath = path;
    return device;
}

void ConduixTest::SetUp() {
    ports.Reset();
    FakeBackend().Reset();
    ports.loader.Add("Fake64.dll", FakeBackendApi());
}

void ConduixTest::TearDown() {
    // Every Init this test made is matched.
    while (api.Cleanup() == 0) {
    }
    EXPECT_EQ(ports.loader.Loaded(), 0) << "backend libraries left loaded";
    EXPECT_EQ(FakeBackend().live.load(), 0) << "backend devices left initialised";
    ports.Reset();
}

void ConduixTest::InitWithFakeDevice() {
    ports.configuration.SetText(ConfigWithBackend("Fake"));
    ports.devices.devices = {FixtureDevice()};
    ASSERT_EQ(api.Init(), 0);
}
