// bandlvl: band energy ratios, segmental SNR and log-spectral distance of a
// processed signal against its reference.
#include "app/run.h"

int main(int argc, char** argv) { return bandlvl::run(argc, argv); }
