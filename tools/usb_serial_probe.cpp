#include "probes.h"
#include "base/fileio.h"

int main() {
    disable_core_dumps();
    return run_usb_serial_probe(USB_SERIAL_PROBE_DEVICE);
}
