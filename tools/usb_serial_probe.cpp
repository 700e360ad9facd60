#include "probes.h"

int main() {
    return run_usb_serial_probe(USB_SERIAL_PROBE_DEVICE);
}
