// The standard descriptors of a process that runs on files.
#pragma once

namespace bandlvl {

// A standard descriptor (0, 1 or 2) that the caller left closed would be taken
// by the first file the process opens, and console text would then land in
// that file: each one closed is opened on /dev/null. Call it first thing in
// main, before any file is opened.
void open_closed_standard_descriptors();

// Whether open_closed_standard_descriptors found standard output closed (and
// put /dev/null there): data for standard output would then be lost.
bool standard_output_closed_at_start();

}  // namespace bandlvl
