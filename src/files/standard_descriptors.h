// The standard descriptors of a process that runs on files.
#pragma once

namespace bandlvl {

// A standard descriptor (0, 1 or 2) that the caller left closed would be taken
// by the first file the process opens, and console text would then land in
// that file: each one closed is opened on /dev/null. Call it first thing in
// main, before any file is opened.
void open_closed_standard_descriptors();

}  // namespace bandlvl
