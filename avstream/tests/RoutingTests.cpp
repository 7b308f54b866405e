// Which requests the routing hook hands down to the device driver and which to kernel
// streaming.
#include <kx/KxIoctl.h>

#include "support/AvStreamFixture.h"

namespace {

constexpr uint32_t kCreates = 0x1000 + IRP_MJ_CREATE;
constexpr uint32_t kCleanups = 0x1000 + IRP_MJ_CLEANUP;
constexpr uint32_t kCloses = 0x1000 + IRP_MJ_CLOSE;

TEST(RoutingNames, PrefixIgnoresCaseAndNeedsSevenCharacters) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"\\ConduixDevice", true}, {u"\\CONDUIXDEVICE", true}, {u"\\condui", true},
        {u"\\condu", false},        {u"\\GLOBAL", false},       {u"", false},
        {u"condui\\x", false},
    };
    for (auto [text, expected] : cases) {
        UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                            text.data()};
        EXPECT_EQ(IsDeviceDriverFileName(&name), expected);
    }
    EXPECT_FALSE(IsDeviceDriverFileName(nullptr));
    UNICODE_STRING noBuffer{14, 14, nullptr};
    EXPECT_FALSE(IsDeviceDriverFileName(&noBuffer));
}

TEST_F(AvStreamTest, DeviceDriverFilesGoDownOthersToKernelStreaming) {
    simm::AvStreamStack* s = OnDouble(0xA361);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimProcess app("app");
    NTSTATUS status;
    auto upper = s->Open(&app, u"\\CONDUIXDEVICE", &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(s->Double()->Received(kCreates), 1u);
    EXPECT_EQ(s->Open(&app, u"\\condu", &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    auto filter = s->Open(&app, u"\\GLOBAL", &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(filter, nullptr);
    EXPECT_NE(ksim::SimKs::FilterOf(*filter), nullptr);
    EXPECT_EQ(s->Double()->Received(kCreates), 1u);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    // A request without a file object is kernel streaming's.
    auto irp = s->Stack().Send(nullptr, nullptr, {}, 0, [](PIO_STACK_LOCATION l) {
        l->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        l->Parameters.DeviceIoControl.IoControlCode = KX_IOCTL_DEV_CAPS;
    });
    irp->Wait();
    EXPECT_EQ(irp->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(s->Double()->Received(KX_IOCTL_DEV_CAPS), 0u);
    upper->Close();
    EXPECT_EQ(s->Double()->Received(kCleanups), 1u);
    EXPECT_EQ(s->Double()->Received(kCloses), 1u);
}

TEST_F(AvStreamTest, AfterSurpriseRemovalOnlyCleanupAndCloseGoDown) {
    simm::AvStreamStack* s = OnDouble(0xA361);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimProcess app("app");
    auto handle = s->Open(&app, u"\\ConduixDevice");
    ASSERT_NE(handle, nullptr);
    s->Double()->SetCodeAnswer(KX_IOCTL_DEV_CAPS,
                               simm::LowerDeviceDouble::Reply(simm::LowerDeviceDouble::Kind::Immediate));
    EXPECT_EQ(handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156).status, STATUS_SUCCESS);
    s->SurpriseRemove();
    EXPECT_EQ(handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(s->Double()->Received(KX_IOCTL_DEV_CAPS), 1u);
    NTSTATUS status;
    EXPECT_EQ(s->Open(&app, u"\\ConduixDevice", &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
    handle->Close();
    EXPECT_EQ(s->Double()->Received(kCleanups), 1u);
    EXPECT_EQ(s->Double()->Received(kCloses), 1u);
    s->Remove();
}

TEST_F(AvStreamTest, DeviceDriverRequestOfAnUnknownDeviceCompletesOnceRefused) {
    OnDouble(0xA361); // a device in the table, but not the one asked
    DRIVER_OBJECT other{};
    other.MajorFunction[IRP_MJ_DEVICE_CONTROL] = IrpRouteHook;
    PDEVICE_OBJECT stranger = nullptr;
    ASSERT_EQ(IoCreateDevice(&other, 0, nullptr, 0x22, 0, FALSE, &stranger), STATUS_SUCCESS);
    std::u16string name = u"\\ConduixDevice";
    FILE_OBJECT file{};
    file.FileName = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                     name.data()};
    PIRP irp = IoAllocateIrp(stranger->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = &file;
    static int completions;
    completions = 0;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS {
            ++completions;
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        nullptr, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stranger, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_INVALID_DEVICE_REQUEST);
    IoFreeIrp(irp);
    IoDeleteDevice(stranger);
}

} // namespace
