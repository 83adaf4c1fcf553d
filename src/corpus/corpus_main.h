// The bandlvl-corpus driver: the one place that prints a failure and picks the exit status.
#pragma once

namespace bandlvl {

int corpus_main(int argc, char** argv);

}  // namespace bandlvl
