// Entry points of the device probes: each runs against the device path it is given and
// returns the program's exit status.
#pragma once

inline constexpr const char* USB_SERIAL_PROBE_DEVICE = "/dev/ttyUSB0";
inline constexpr const char* ACM_PROBE_DEVICE = "/dev/ttyACM0";

// Library collection of 1024 bytes with a TrueRNG record.
int run_usb_serial_probe(const char* device_path);
// Library collection of 1024 bytes with a SwiftRNG record.
int run_acm_serial_probe(const char* device_path);
// A direct read of 16 bytes without the library, then a library collection of 64 bytes.
int run_acm_raw_probe(const char* device_path);
