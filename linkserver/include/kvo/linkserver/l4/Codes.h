#pragma once
// The transport layer's codes and constants: its result codes, the PDU
// types on the line and the kinds of the messages it hands to the client
// table.

#include <cstdint>

namespace kvo::linkserver {

// Result codes of the transport layer; the link layer's pass through.
namespace l4err {
inline constexpr std::uint32_t kNotStarted = 0x28000201;      // not started, no events or threads
inline constexpr std::uint32_t kNotRegistered = 0x28000203;   // client unknown, or the table is full
inline constexpr std::uint32_t kPending = 0x28000204;         // an answer still awaited, or a disconnect already asked
inline constexpr std::uint32_t kTooLong = 0x28000205;         // data longer than 1020 bytes
inline constexpr std::uint32_t kBadBackoff = 0x28000206;      // L4 back-off retries or time out of range
inline constexpr std::uint32_t kNoDataSlot = 0x28000207;      // no free data-request slot or transaction id
inline constexpr std::uint32_t kNothingToAnswer = 0x28000208;
inline constexpr std::uint32_t kNoMemory = 0x28000209;
inline constexpr std::uint32_t kNoConnectionSlot = 0x2800020A;
inline constexpr std::uint32_t kNoSuchConnection = 0x2800020B;
inline constexpr std::uint32_t kBadReceiver = 0x2800020C;     // receiver id outside 1..223
}  // namespace l4err

// PDU types: the high nibble of a PDU's first byte.
enum PduType : std::uint8_t {
  PDU_DATA_REJECT = 0x00,
  PDU_CONNECT_REJECT = 0x10,
  PDU_CONNECTION_UNKNOWN = 0x20,
  PDU_CONNECTION_ABORT = 0x30,
  PDU_NOT_ACCEPTED = 0x40,  // never valid; dropped
  PDU_DATA_RESPONSE = 0x50,
  PDU_DATA_BUSY = 0x60,
  PDU_DATA_REQUEST = 0x70,
  PDU_DISCONNECT_RESPONSE = 0x80,
  PDU_DISCONNECT_REQUEST = 0x90,
  PDU_CONNDATA_RESPONSE = 0xA0,
  PDU_CONNDATA_REQUEST = 0xB0,
  PDU_CONNECT_REFUSED = 0xC0,
  PDU_CONNECT_ACCEPT = 0xD0,
  PDU_CONNECT_BUSY = 0xE0,
  PDU_CONNECT_REQUEST = 0xF0,
};

// Kinds of ClientMessage, one per callback method.
enum ClientMessageKind : std::int32_t {
  CM_DATA_INDICATION = 1,
  CM_DATA_CONFIRM = 2,
  CM_MANAGEMENT_INDICATION = 3,
  CM_CONNECT_CONFIRM = 4,
  CM_CONNECT_INDICATION = 5,  // never produced: the controller cannot open connections
  CM_DISCONNECT_CONFIRM = 6,
  CM_DISCONNECT_INDICATION = 7,
  CM_DISCONNECTED_INDICATION = 8,
  CM_CONNECTIONDATA_INDICATION = 9,
  CM_CONNECTIONDATA_CONFIRM = 10,
};

// The largest payload of a transport request.
inline constexpr std::size_t kMaxPduPayload = 1020;

}  // namespace kvo::linkserver
