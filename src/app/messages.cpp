// The command line's own console texts: banner and warnings.
#include "app/messages.h"

#include "app/run_config.h"
#include "base/text_format.h"

namespace bandlvl {

// A const pointer at namespace scope would be local to its source file; the extern declaration in
// the header is what makes it visible to start_up.
const char* const banner_text =
    "===================================================================\n"
    "Levmeter, V1.0\n"
    "-------------------------------------\n"
    "Copyright (c) 2026 The bandlvl developers. All rights reserved.\n"
    "This software is provided \"as is\", without warranty of any kind,\n"
    "express or implied, including but not limited to the warranties of\n"
    "merchantability and fitness for a particular purpose. In no event shall\n"
    "the authors be liable for any claim, damages or other liability.\n"
    "===================================================================\n";

// The text carries no line feed of its own, unlike worst_case_warning. The cast makes the argument
// match %d whatever integer type the constant has.
std::string length_capped_warning(const char* name)
{
    std::string text;
    append_format(text, "Warning!!: %s has been set to its maximum allowed length of %d samples!", name,
                  int(max_length_samples));
    return text;
}

// One flag picks both the word and the limit, so the two cannot disagree. start_up sets the length
// to that same limit before it prints this.
std::string worst_case_warning(bool maximum)
{
    std::string text;
    append_format(text, "Warning!!: Worst Case Computation Length Set to %s of %i Frames!\n",
                  maximum ? "Maximum" : "Minimum", maximum ? max_worst_case_len : min_worst_case_len);
    return text;
}

}  // namespace bandlvl
