// The pairs of a corpus run: found in two folders, or read from a list.
#pragma once

#include <string>
#include <vector>

namespace bandlvl {

struct corpus_pair {
    std::string id;         // relative path (folders) or the list's id
    std::string reference;  // paths as they are opened
    std::string processed;
    std::string vad;        // empty when none
    std::string mask;       // empty when none
    std::string error;      // set when the pair is known to be bad before reading it
};

// What a folder search does with a pair that has no file in the VAD folder:
// error makes it an error row; none measures it without VAD (its vad stays
// empty, as for a list's empty vad cell).
enum class vad_missing { error, none };

struct corpus_pairs {
    std::vector<corpus_pair> pairs;  // in the run's order
    long ignored_files = 0;          // files in the folders that are neither sound nor PCM
    std::string list_path;           // the list they come from; empty for folders
    std::vector<std::string> skipped;  // folder entries left out, each with why
    long without_vad = 0;              // pairs measured without VAD (vad_missing::none)
};

// Pairs the sound files (recognised as the command line recognises them) and headerless PCM files
// (.pcm, .raw) of two folders by their path relative to each folder, searching
// every subfolder, in the order of the sorted relative paths. A file without its
// counterpart, or whose counterpart is neither kind, becomes a pair with an
// error. With vad_dir, each pair takes the file of vad_dir with the same
// relative path, or the same path with any extension; missing says what a pair
// without one becomes. Returns an empty text, or why the folders cannot be
// searched.
std::string find_folder_pairs(const std::string& reference_dir, const std::string& processed_dir,
                              const std::string& vad_dir, corpus_pairs& found,
                              vad_missing missing = vad_missing::error);

// Reads a tab-separated list with a header line naming the columns id,
// reference, processed and optionally vad and mask (in any order); relative
// paths are taken relative to the list's folder. Returns an empty text, or why
// the list is refused (naming the line).
std::string read_pair_list(const std::string& list_path, corpus_pairs& found);

}  // namespace bandlvl
