// Pair discovery: two folders searched recursively, or a tab-separated list.
#include "corpus/pairs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <cerrno>

#include "files/input_file.h"

namespace bandlvl {

namespace fs = std::filesystem;

namespace {

enum class file_kind { measurable, other };

bool has_pcm_extension(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pcm" || ext == ".raw";
}

// Headerless PCM by its name; a sound file as the command line recognises one
// (one that the decoder refuses is still a sound file, whose error its pair
// then reports). A file that cannot be opened is kept too, so that its pair
// tells why.
file_kind classify(const fs::path& path)
{
    if (has_pcm_extension(path)) return file_kind::measurable;
    input_file file;
    if (!file.open(path.string(), true)) return file_kind::measurable;
    return file.is_sound() ? file_kind::measurable : file_kind::other;
}

// What a folder search leaves out, by kind, each with its path.
const char* special_kind(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Searches folder and its subfolders; ancestors: the device and inode of the
// folders from the top one down to folder's parent.
void search_folder(const fs::path& root, const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& ancestors,
                   std::map<std::string, file_kind>& files, std::vector<std::string>& skipped)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return;
    const std::pair<dev_t, ino_t> self(info.st_dev, info.st_ino);
    if (!ancestors.insert(self).second) {
        skipped.push_back(folder.string() + " (a link loop: a folder that holds it)");
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (::stat(path.c_str(), &info) != 0) {
            skipped.push_back(path.string() + " (" + std::error_code(errno, std::generic_category()).message() + ")");
        } else if (S_ISDIR(info.st_mode)) {
            search_folder(root, path, ancestors, files, skipped);
        } else if (S_ISREG(info.st_mode)) {
            files.emplace(path.lexically_relative(root).generic_string(), classify(path));
        } else {
            skipped.push_back(path.string() + " (" + special_kind(info.st_mode) + ")");
        }
    }
    if (ec) skipped.push_back(folder.string() + " (cannot be searched: " + ec.message() + ")");
    ancestors.erase(self);
}

// Every regular file under root, by its relative path, with its kind.
// Links are followed, to folders too, as find -L does: a link to a folder
// that holds it (a loop) is not. What cannot be searched or is no regular
// file is left out and named in skipped; only the top folder itself must be
// searchable.
std::string list_folder(const std::string& root, std::map<std::string, file_kind>& files,
                        std::vector<std::string>& skipped)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return root + " is not a folder";
    fs::directory_iterator probe(root, ec);
    if (ec) return "cannot search " + root + ": " + ec.message();
    std::set<std::pair<dev_t, ino_t>> ancestors;
    search_folder(fs::path(root), fs::path(root), ancestors, files, skipped);
    return {};
}

std::string join(const std::string& dir, const std::string& rel)
{
    return (fs::path(dir) / fs::path(rel)).string();
}

std::string without_extension(const std::string& rel)
{
    fs::path p(rel);
    return (p.parent_path() / p.stem()).generic_string();
}

// The VAD file of each relative path: the same path, or failing that the only
// file with the same path less its extension.
struct vad_index {
    std::set<std::string> exact;
    std::map<std::string, std::vector<std::string>> by_stem;

    std::string find(const std::string& rel, std::string& error) const
    {
        if (exact.count(rel)) return rel;
        const auto it = by_stem.find(without_extension(rel));
        if (it == by_stem.end()) {
            error = "no VAD file for " + rel;
            return {};
        }
        if (it->second.size() > 1) {
            error = "more than one VAD file for " + rel + ": " + it->second[0] + ", " + it->second[1];
            return {};
        }
        return it->second.front();
    }
};

}  // namespace

std::string find_folder_pairs(const std::string& reference_dir, const std::string& processed_dir,
                              const std::string& vad_dir, corpus_pairs& found, vad_missing missing)
{
    std::map<std::string, file_kind> reference, processed, vad;
    std::string error = list_folder(reference_dir, reference, found.skipped);
    if (error.empty()) error = list_folder(processed_dir, processed, found.skipped);
    if (error.empty() && !vad_dir.empty()) error = list_folder(vad_dir, vad, found.skipped);
    if (!error.empty()) return error;

    vad_index vads;
    for (const auto& [rel, kind] : vad) {
        vads.exact.insert(rel);
        vads.by_stem[without_extension(rel)].push_back(rel);
    }

    // Every relative path that is measurable on at least one side, sorted.
    std::set<std::string> ids;
    for (const auto* side : {&reference, &processed})
        for (const auto& [rel, kind] : *side) {
            if (kind == file_kind::measurable) {
                ids.insert(rel);
            }
        }
    for (const auto* side : {&reference, &processed})
        for (const auto& [rel, kind] : *side)
            if (kind == file_kind::other && !ids.count(rel)) ++found.ignored_files;

    // A file missing on one side may be there under another extension (a FLAC
    // reference, a WAV output): its error names the file of the same stem.
    std::map<std::string, std::vector<std::string>> stems[2];
    for (int side = 0; side < 2; ++side)
        for (const auto& [rel, kind] : side == 0 ? reference : processed)
            if (kind == file_kind::measurable) stems[side][without_extension(rel)].push_back(rel);
    const auto same_stem = [&](int side, const std::string& rel, const std::string& dir) {
        const auto it = stems[side].find(without_extension(rel));
        if (it == stems[side].end()) return std::string();
        return " (" + join(dir, it->second.front()) +
               " has the same name with another extension: pair such files with --list)";
    };

    for (const std::string& rel : ids) {
        corpus_pair pair;
        pair.id = rel;
        pair.reference = join(reference_dir, rel);
        pair.processed = join(processed_dir, rel);
        const auto ref = reference.find(rel);
        const auto proc = processed.find(rel);
        if (ref == reference.end()) {
            pair.error = "no reference file " + pair.reference + same_stem(0, rel, reference_dir);
        } else if (proc == processed.end()) {
            pair.error = "no processed file " + pair.processed + same_stem(1, rel, processed_dir);
        } else if (ref->second == file_kind::other) {
            pair.error = pair.reference + " is neither a sound file nor .pcm or .raw";
        } else if (proc->second == file_kind::other) {
            pair.error = pair.processed + " is neither a sound file nor .pcm or .raw";
        }
        if (!vad_dir.empty()) {
            std::string vad_error;
            const std::string vad_rel = vads.find(rel, vad_error);
            if (!vad_rel.empty()) {
                pair.vad = join(vad_dir, vad_rel);
            } else if (missing == vad_missing::none && !vads.by_stem.count(without_extension(rel))) {
                // No file at all (two candidates stay an error): measured without VAD.
                if (pair.error.empty()) ++found.without_vad;
                vad_error.clear();
            }
            if (pair.error.empty()) pair.error = vad_error;
        }
        found.pairs.push_back(std::move(pair));
    }
    return {};
}

namespace {

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos) return fields;
        begin = tab + 1;
    }
}

}  // namespace

std::string read_pair_list(const std::string& list_path, corpus_pairs& found)
{
    std::ifstream in(list_path, std::ios::binary);
    if (!in) return "cannot open the list " + list_path;
    found.list_path = list_path;
    const fs::path base = fs::path(list_path).parent_path();
    const auto resolve = [&](const std::string& path) {
        if (path.empty() || fs::path(path).is_absolute()) return path;
        return (base / path).string();
    };

    std::string line;
    std::map<std::string, int> column;
    std::set<std::string> ids;
    const auto refuse = [&](long number, const std::string& why) {
        return list_path + " line " + std::to_string(number) + ": " + why;
    };
    for (long number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
        if (line.find('\0') != std::string::npos)
            return refuse(number, "a NUL byte in the line (a path cannot hold one)");
        const std::vector<std::string> fields = split_tabs(line);
        if (number == 1) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::string& name = fields[i];
                if (name != "id" && name != "reference" && name != "processed" && name != "vad" &&
                    name != "mask")
                    return refuse(number, "unknown column \"" + name + "\" (id, reference, processed, vad, mask)");
                if (!column.emplace(name, int(i)).second)
                    return refuse(number, "column \"" + name + "\" given twice");
            }
            for (const char* needed : {"id", "reference", "processed"})
                if (!column.count(needed))
                    return refuse(number, std::string("no column \"") + needed + "\"");
            continue;
        }
        if (line.empty()) continue;
        if (fields.size() != column.size())
            return refuse(number, std::to_string(fields.size()) + " fields, the header has " +
                                      std::to_string(column.size()));
        const auto get = [&](const char* name) {
            const auto it = column.find(name);
            return it == column.end() ? std::string() : fields[std::size_t(it->second)];
        };
        corpus_pair pair;
        pair.id = get("id");
        if (pair.id.empty()) return refuse(number, "empty id");
        if (!ids.insert(pair.id).second) return refuse(number, "id \"" + pair.id + "\" given before");
        pair.reference = resolve(get("reference"));
        pair.processed = resolve(get("processed"));
        if (pair.reference.empty() || pair.processed.empty())
            return refuse(number, "empty reference or processed path");
        pair.vad = resolve(get("vad"));
        pair.mask = resolve(get("mask"));
        // A FIFO or a device would block the run or never end: an error row.
        for (const std::string* path : {&pair.reference, &pair.processed, &pair.vad, &pair.mask}) {
            struct stat info {};
            if (pair.error.empty() && !path->empty() && ::stat(path->c_str(), &info) == 0 &&
                !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                pair.error = *path + " is " + special_kind(info.st_mode) + ", not a sound file";
        }
        found.pairs.push_back(std::move(pair));
    }
    if (in.bad()) return "cannot read the list " + list_path;
    if (column.empty()) return list_path + " is empty: it needs a header line";
    return {};
}

}  // namespace bandlvl
