/*
 * Checks the two lookups that turn a message id into a member function of UsbDeviceRoot. Listed
 * ids must resolve, several are compared with the exact operation, and ids outside a lookup's set
 * must give null.
 */
#include <gtest/gtest.h>

#include "device/MessageSlots.h"

namespace {

TEST(MessageSlots, EveryListedIdHasItsOwnOperation) {
    // The slot list expands to its ids here, so an entry added to it is covered without changing
    // the test.
    const ULONG ids[] = {
#define KX_ID_OF(name, id) id,
        KX_MESSAGE_SLOT_LIST(KX_ID_OF)
#undef KX_ID_OF
    };
    for (ULONG id : ids)
        EXPECT_NE(FindMessageOperation(id), nullptr) << id;
    EXPECT_EQ(FindMessageOperation(IM_USB_CONTROL_PACKET), &UsbDeviceRoot::OnUsbControlPacket);
    EXPECT_EQ(FindMessageOperation(IM_ASIO_GET_LATENCIES), &UsbDeviceRoot::OnAsioGetLatencies);
    EXPECT_EQ(FindMessageOperation(IM_ASIO_SET_PREFERRED_BUFFER_SIZE),
              &UsbDeviceRoot::OnAsioSetPreferredBufferSize);
}

TEST(MessageSlots, IdsWithoutAMessageHaveNoOperation) {
    for (ULONG id : {IM_CALLBACK_TERMINATE, IM_CALLBACK_DEBUG, IM_ASIO_CALLBACK, IM_HID_SEND_REPORT,
                     520u, 1216u})
        EXPECT_EQ(FindMessageOperation(id), nullptr) << id;
}

TEST(MessageSlots, AvStreamIdsMapToTheSixOperationsInOrder) {
    EXPECT_EQ(FindAvsmOperation(AVSM_SET_FORMAT), &UsbDeviceRoot::OnAvsmSetFormat);
    EXPECT_EQ(FindAvsmOperation(AVSM_GET_PID), &UsbDeviceRoot::OnAvsmGetPid);
    EXPECT_EQ(FindAvsmOperation(AVSM_GET_PID + 1), nullptr);
    EXPECT_EQ(FindAvsmOperation(IM_ASIO_START), nullptr);
}

} // namespace
