#pragma once
// The loopback port the receiver listens on unless told otherwise; the native-messaging host and the
// edition's registry value name the same one.
namespace quillet {

inline constexpr unsigned short DEFAULT_RECEIVER_PORT = 32112;

}  // namespace quillet
