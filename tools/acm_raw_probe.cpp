#include "probes.h"

int main() {
    return run_acm_raw_probe(ACM_PROBE_DEVICE);
}
