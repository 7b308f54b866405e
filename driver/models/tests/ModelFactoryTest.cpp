// The driver's factory: a device of every product id on the simulated machine gets its
// model class with the format of its record; other ids get no device object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <kx/KxMessageIds.h>

#include "ModelClasses.h"
#include "ModelView.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "simmachine/Machine.h"

namespace {

// The same key serves both directions: one test reads back what the device start wrote, another
// seeds a value before plugging in.
const std::u16string kKey = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");

class ModelFactory : public ::testing::Test {
  protected:
    // Each test gets its own machine, so a registry value set in one test cannot reach the next.
    // The driver has to be loaded before PlugIn can yield a model.
    void SetUp() override {
        machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Null after a refused plug-in, or when the test has already removed its device. Removal
        // comes before the driver unload, and the machine goes last because both steps still need
        // it.
        if (device)
            device->Remove();
        device.reset();
        machine->UnloadDriver();
        machine.reset();
    }

    // Plugs in a device of productId; the model, or null.
    ModelView PlugIn(USHORT productId, bool highSpeed, NTSTATUS* status = nullptr) {
        auto usb = simm::VirtualUsbDevice::ForProduct(productId);
        // The speed has to be set before the machine receives the device, because the driver
        // starts during the plug-in.
        usb->Descriptors().highSpeed = highSpeed;
        NTSTATUS ignored;
        device = machine->PlugIn(usb, status != nullptr ? status : &ignored);
        if (!device)
            return nullptr;
        // Every device object of this factory is a model.
        return ModelView(GetDeviceContext(device->Node().Handle())->device);
    }

    std::unique_ptr<simm::Machine> machine;
    std::unique_ptr<simm::Device> device;
};

// The expected format and scheduling for one product id. highSpeed is an input to PlugIn; the
// other fields after id are compared with the started model. packetsForTwoFrames depends on the
// packet interval: two 1 ms frames hold 16 packets at one per 125 us microframe, but 2 at one per
// millisecond.
struct FactoryCase {
    USHORT id;
    const char* className;
    LONG channels;
    ULONG bitDepth;
    LONG packetsPerQuantum;
    bool highSpeed;
    ULONG packetsForTwoFrames;
    ULONG transfers;
};

// WithParamInterface adds only the parameter, since ModelFactory already brings the single
// ::testing::Test base.
class EveryGroup : public ModelFactory, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(EveryGroup, StartsItsModelWithTheFormatOfItsRecord) {
    const FactoryCase& c = GetParam();
    ModelView model = PlugIn(c.id, c.highSpeed);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Record().productId, c.id);
    EXPECT_STREQ(ModelClassName(model->Record().modelClass), c.className);
    EXPECT_EQ(model->CaptureChannels(), c.channels);
    EXPECT_EQ(model->RenderChannels(), c.channels);
    EXPECT_EQ(model->DeviceFormat().bitDepth, c.bitDepth);
    EXPECT_EQ(model->DeviceFormat().sampleRate, 48000.0f);
    // Without a registry value: the model's default, written back at start.
    EXPECT_EQ(model->GetPacketsPerQuantum(), c.packetsPerQuantum);
    EXPECT_EQ(machine->Registry().GetDword(kKey, u"PacketsPerQuantum"),
              static_cast<uint32_t>(c.packetsPerQuantum));
    EXPECT_EQ(model->PacketsForFrames(2), c.packetsForTwoFrames);
    EXPECT_EQ(model->GetTransfersInFlight(), c.transfers);
    for (ULONG id : kModelMessageIds)
        EXPECT_EQ(model->IsMessageSupported(id), 0) << id;
    // The counterpart to the loop above: a model that refused every message would pass the loop
    // but fail here.
    EXPECT_NE(model->IsMessageSupported(IM_GET_DRIVER_VERSION), 0);
}

// Test names must be unique within the suite, so each product id may appear in one case only.
// 0xA361 becomes "A361"; four digits and the terminator fit the buffer for any USHORT.
std::string IdName(const ::testing::TestParamInfo<FactoryCase>& info) {
    char text[8];
    snprintf(text, sizeof text, "%04X", info.param.id);
    return text;
}

// 0xA361 and 0xA366 share a class but differ in speed, giving 16 packets with 3 transfers against
// 2 packets with 4.
INSTANTIATE_TEST_SUITE_P(Groups, EveryGroup,
                         ::testing::Values(FactoryCase{0xA361, "DeviceA361", 2, 24, 2, true, 16, 3},
                                           FactoryCase{0xA366, "DeviceA361", 2, 24, 2, false, 2, 4},
                                           FactoryCase{0x964E, "Device964E", 4, 24, 2, true, 2, 4},
                                           FactoryCase{0xA374, "Device9656", 4, 24, 2, true, 2, 4},
                                           FactoryCase{0x9653, "Device9646", 8, 24, 2, true, 16, 3},
                                           FactoryCase{0x964B, "Device9647", 4, 24, 2, true, 16, 3},
                                           FactoryCase{0xA36D, "DeviceA368", 2, 16, 1, false, 2, 6},
                                           FactoryCase{0xC584, "DeviceC581", 2, 16, 1, false, 2,
                                                       6}),
                         IdName);

TEST_F(ModelFactory, EveryProductIdOfTheTableGetsItsRecord) {
    ULONG count = 0;
    const ModelRecord* records = ModelRecords(&count);
    for (ULONG k = 0; k < count; ++k) {
        ModelView model = PlugIn(records[k].productId, true);
        ASSERT_NE(model, nullptr) << std::hex << records[k].productId;
        // Compares addresses, not contents: the model must refer to the table entry itself, so an
        // equal copy would fail.
        EXPECT_EQ(&model->Record(), &records[k]);
        // The next id is plugged in only after this device is gone; TearDown then finds a null
        // pointer.
        device->Remove();
        device.reset();
    }
}

TEST_F(ModelFactory, AnUnknownIdGetsNoDeviceObject) {
    // 0xA367 lies between 0xA366 and 0xA368, which both get a model, so a near match must not be
    // enough.
    for (USHORT id : {0xA367, 0x9650, 0xC585}) {
        NTSTATUS status = STATUS_SUCCESS;
        EXPECT_EQ(PlugIn(id, true, &status), nullptr) << std::hex << id;
        EXPECT_EQ(status, STATUS_NO_MEMORY);
    }
}

TEST_F(ModelFactory, C581OutputLevelsStartQuietAndTheRegistryStillRules) {
    // Set before the plug-in so that the value is present when the model starts. Suffix 03
    // corresponds to renderLevel[3], the one entry expected to differ from the default.
    machine->Registry().SetDword(kKey, u"outChannelLevels03", 1234);
    ModelView model = PlugIn(0xC581, false);
    ASSERT_NE(model, nullptr);
    const ChannelLevels levels = model->Levels();
    for (ULONG k = 0; k < kChannelCount; ++k)
        EXPECT_EQ(levels.renderLevel[k], k == 3 ? 1234 : -900000) << k;
}

TEST_F(ModelFactory, OtherModelsStartAtLevelZero) {
    ModelView model = PlugIn(0xA368, false);
    ASSERT_NE(model, nullptr);
    for (LONG level : model->Levels().renderLevel)
        EXPECT_EQ(level, 0);
}

} // namespace
