// The module's documentation: the texts help() shows.
#pragma once

namespace bandlvl::python {

extern const char* const module_doc;
extern const char* const measure_doc;
extern const char* const measure_files_doc;
extern const char* const analyzer_doc;
extern const char* const analyzer_init_doc;
extern const char* const estimate_delay_doc;
extern const char* const delay_estimate_doc;

}  // namespace bandlvl::python
