// The fuzz targets' scratch folder, and the checks that end a fuzz run when
// the tool misbehaves.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "support/pcm.h"

namespace bandlvl_fuzz {

// A fresh folder, made once per process (the tests' temporary folder). Files
// named with add_fixed() stay; everything else that a run creates there is
// removed by remove_others().
class scratch {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    void write(const std::string& name, const std::string& bytes) const { bandlvl_test::write_bytes(file(name), bytes); }
    void add_fixed(const std::string& name) { fixed_.insert(name); }
    void remove_others() const;

private:
    bandlvl_test::temp_dir dir_;
    std::set<std::string> fixed_;
};

// The bytes of a WAV file of 16-bit samples.
std::string wav_file(int channels, int rate, int frames);

// Ends the process with a message on standard error, so that libFuzzer keeps
// the input that broke the rule.
[[noreturn]] void broken(const char* rule, std::string_view detail = {});

inline void require(bool holds, const char* rule, std::string_view detail = {})
{
    if (!holds) broken(rule, detail);
}

}  // namespace bandlvl_fuzz
