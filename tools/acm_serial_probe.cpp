/*
 * Runs the library-only probe and exits with its status.
 */
#include "probes.h"

int main() {
    return run_acm_serial_probe(ACM_PROBE_DEVICE);
}
