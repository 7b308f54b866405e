/*
 * Builds two constant tables from the slot lists, one for client messages and one for AVStream
 * messages, and searches them by id. Nothing here checks capabilities; callers do that where it
 * applies.
 */
#include "device/MessageSlots.h"

namespace {

struct MessageSlot {
    ULONG id;
    MessageOperation operation;
};

struct AvsmSlot {
    ULONG id;
    AvsmOperation operation;
};

// Serves both tables, because both structs hold the id first and the operation second. Keep that
// order when changing either struct.
#define KX_MESSAGE_SLOT_ENTRY(name, id) {id, &UsbDeviceRoot::name},
constexpr MessageSlot kMessageSlots[] = {KX_MESSAGE_SLOT_LIST(KX_MESSAGE_SLOT_ENTRY)};
constexpr AvsmSlot kAvsmSlots[] = {KX_AVSM_SLOT_LIST(KX_MESSAGE_SLOT_ENTRY)};
#undef KX_MESSAGE_SLOT_ENTRY

} // namespace

// Walks the table from the start and returns the first match, so the ids need not be sorted or
// contiguous. Callers must test for null before calling through the result.
MessageOperation FindMessageOperation(ULONG id) {
    for (const MessageSlot& slot : kMessageSlots) {
        if (slot.id == id)
            return slot.operation;
    }
    return nullptr;
}

// Searches the AVStream table alone, so an id known just to the client table yields null here.
AvsmOperation FindAvsmOperation(ULONG id) {
    for (const AvsmSlot& slot : kAvsmSlots) {
        if (slot.id == id)
            return slot.operation;
    }
    return nullptr;
}
