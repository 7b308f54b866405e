// The device server's wire protocol, spoken over a loopback TCP connection.
//
// A frame is a u32 body length (8 to kMaxFrameBody) and the body: u32 type, u32 tag,
// then the payload. All numbers are little-endian; a string is a u32 count of code units
// followed by them (UTF-16 for paths and device texts, UTF-8 for commands and files).
//
//   client request (type)     payload                                  reply payload
//   List        (1)           -                                        u32 n, n x DeviceEntry
//   Open        (2)           str16 path                               u32 status, u32 handle
//   Ioctl       (3)           u32 handle, u32 code, u32 outputLength,  u32 status, u32 information,
//                             u32 n, n input bytes                     u32 n, n output bytes
//   Cancel      (4)           u32 tag of a pending Ioctl               (none; the Ioctl completes)
//   Close       (5)           u32 handle                               u32 status
//   Mappings    (6)           -                                        u32 n, n x (u64 address,
//                                                                       u64 size, u64 file offset,
//                                                                       str8 file)
//   Control     (7)           str8 command line                        u32 status, str8 text
//
// Open takes a function interface path, optionally followed by a backslash and a file name; Close
// and a dropped connection cancel what the handle still has pending. Control lines are
// the server's (see its Main.cpp); peek and poke reach only mappings of the sender's
// own process.
//
// A reply has the request's type with the top bit set and the request's tag; an Ioctl
// is answered when the driver completes it, so replies may come in any order. The server
// also sends Notify (0x100, tag 0): u32 event (0 arrival, 1 removal), DeviceEntry.
//
// DeviceEntry: u32 number, u16 vendor id, u16 product id, u32 USB device instance,
// u32 function device instance (a child of the USB one), u32 parent instance of the USB
// device, str16 hardware ids (zero-separated, ending in two zeros), str16 description,
// str16 USB interface path, str16 function interface path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxbridge {

inline constexpr uint32_t kMaxFrameBody = 4u << 20;
// The largest output an Ioctl may ask for.
inline constexpr uint32_t kMaxIoLength = 1u << 20;
inline constexpr uint32_t kReplyBit = 0x80000000u;

enum class MessageType : uint32_t {
    List = 1,
    Open = 2,
    Ioctl = 3,
    Cancel = 4,
    Close = 5,
    Mappings = 6,
    Control = 7,
    Notify = 0x100,
};

// Statuses the server answers itself with (the driver's own pass through).
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
inline constexpr uint32_t kStatusNoSuchDevice = 0xC000000E;
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr uint32_t kStatusCancelled = 0xC0000120;
inline constexpr uint32_t kStatusDeviceRemoved = 0xC00002B6;
// A rule of the platform was broken while the request ran (the server logs which).
inline constexpr uint32_t kStatusVerifierFailure = 0xC0000183;

struct DeviceEntry {
    uint32_t number = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t usbDevInst = 0;
    uint32_t functionDevInst = 0;
    uint32_t parentDevInst = 0;
    std::u16string hardwareIds;
    std::u16string description;
    std::u16string usbPath;
    std::u16string functionPath;
};

struct MappingEntry {
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t fileOffset = 0;
    std::string file;
};

// A request from a client, as parsed.
struct ClientMessage {
    MessageType type = MessageType::List;
    uint32_t tag = 0;
    std::u16string path;       // Open
    uint32_t handle = 0;       // Ioctl, Close
    uint32_t code = 0;         // Ioctl
    uint32_t outputLength = 0; // Ioctl
    std::vector<uint8_t> input;
    uint32_t target = 0;       // Cancel
    std::string command;       // Control
};

// A message from the server, as parsed.
struct ServerMessage {
    uint32_t type = 0;
    uint32_t tag = 0;
    uint32_t status = 0;
    uint32_t handle = 0;      // Open
    uint32_t information = 0; // Ioctl
    std::vector<uint8_t> output;
    std::vector<DeviceEntry> devices; // List; Notify holds one
    uint32_t event = 0;               // Notify
    std::vector<MappingEntry> mappings;
    std::string text; // Control
};

// Builds frames.
class FrameWriter {
  public:
    FrameWriter(uint32_t type, uint32_t tag);
    FrameWriter& U16(uint16_t v);
    FrameWriter& U32(uint32_t v);
    FrameWriter& U64(uint64_t v);
    FrameWriter& Bytes(const void* data, size_t size); // u32 count, then the bytes
    FrameWriter& Str8(const std::string& s);
    FrameWriter& Str16(const std::u16string& s);
    FrameWriter& Device(const DeviceEntry& d);
    // The whole frame, length first.
    std::vector<uint8_t> Finish();

  private:
    std::vector<uint8_t> _bytes;
};

// Splits a byte stream into frame bodies.
class FrameSplitter {
  public:
    // False when the stream is malformed (a length out of range); the stream is then lost.
    bool Append(const uint8_t* data, size_t size);
    // The next complete body; false when none is complete yet.
    bool Next(std::vector<uint8_t>* body);

  private:
    std::vector<uint8_t> _pending;
    size_t _start = 0;
    bool _broken = false;
};

// False with a reason for a body that is not a well-formed client request.
bool ParseClientMessage(const uint8_t* body, size_t size, ClientMessage* out, std::string* error);
bool ParseServerMessage(const uint8_t* body, size_t size, ServerMessage* out, std::string* error);

// Bytes as the control lines carry them: two lower-case hex digits a byte.
std::string HexText(const void* data, size_t size);

} // namespace kxbridge
