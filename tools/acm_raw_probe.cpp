/*
 * Turns core dumps off, then exits with the raw probe's status.
 */
#include "probes.h"
#include "base/fileio.h"

int main() {
    disable_core_dumps();
    return run_acm_raw_probe(ACM_PROBE_DEVICE);
}
