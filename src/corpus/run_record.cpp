// The record of how a table was made: written beside it, read back, compared.
#include "corpus/run_record.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/text_format.h"

namespace bandlvl {

namespace {

using json = nlohmann::ordered_json;

// Writes a JSON record beside a results table, telling which settings, pairs, shard and rows it
// was made from, and reads it back for comparison. Each setting travels as a name with its value
// in JSON text: make_run_record dumps it, record_json parses it into the document and
// read_run_record dumps it again, so settings_difference can compare plain strings. Lists of ids
// are reduced to a count and a digest that depends on their order. The record is built under a
// temporary name and renamed into place at the end.
const char* const made_by = "bandlvl-corpus";

// A write may take just part of the text, so what was taken is dropped and the rest tried again.
// An interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

std::string record_path(const std::string& table_path) { return table_path + ".settings.json"; }

std::string temporary_path(const std::string& path)
{
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".being-written")).string();
}

void ids_digest::add(std::string_view id)
{
    constexpr unsigned long long prime = 0x100000001b3ULL;
    // The cast keeps bytes above 127 from being sign-extended into the upper bits, which would
    // make the digest depend on whether char is signed.
    for (const char c : id) state_ = (state_ ^ static_cast<unsigned char>(c)) * prime;
    state_ = state_ * prime;  // the NUL after each id: "ab","c" differs from "a","bc"
}

std::string ids_digest::text() const
{
    std::string out;
    append_format(out, "%016llx", state_);
    return out;
}

// The pairs digest covers the whole run's pairs in their order, while the rows digest covers just
// the ids passed in. The vad and mask flags turn true as soon as one pair has such a file.
run_record make_run_record(const corpus_run_options& options, const corpus_pairs& pairs,
                           const std::vector<std::string_view>& ids)
{
    run_record record;
    const corpus_settings& settings = options.settings;
    const analysis_settings& s = settings.analysis;
    bool vad = false, mask = false;
    ids_digest all;
    for (const corpus_pair& pair : pairs.pairs) {
        vad = vad || !pair.vad.empty();
        mask = mask || !pair.mask.empty();
        all.add(pair.id);
    }
    std::string delay = "none";
    if (settings.align == corpus_settings::alignment::given) {
        delay = "given, " + std::to_string(settings.delay) + " samples";
    } else if (settings.align == corpus_settings::alignment::estimated) {
        delay.clear();
        append_format(delay, "estimated within %g ms", settings.align_max_ms);
    }
    // Dumping keeps types apart: a number is stored bare, a text with its quotes.
    const auto add = [&](const char* name, const json& value) { record.settings.emplace_back(name, value.dump()); };
    add("version", BANDLVL_VERSION);
    add("rate", settings.rate_given ? json(int(s.Fs)) : json("from the files' headers"));
    add("extended_rates", s.extended_rates);
    // A length that is not positive is recorded as the rule that derives it, not as a number.
    add("frame_length", s.l_frame > 0 ? json(int(s.l_frame)) : json("Fs/50"));
    add("fft_length", s.l_fft > 0 ? json(int(s.l_fft)) : json("frame length"));
    add("band_set", int(s.band_set));
    add("start_band", int(s.start_band));
    add("stop_band", int(s.stop_band));
    add("vad_files", vad);
    add("vad_missing", options.without_vad == vad_missing::none ? "none" : "error");
    add("mask_files", mask);
    add("delay", delay);
    add("strict", settings.strict);
    record.pairs = pairs.pairs.size();
    record.pairs_digest = all.text();
    record.shard = options.shard;
    record.shards = options.shards;
    ids_digest rows;
    for (const std::string_view id : ids) rows.add(id);
    record.rows = ids.size();
    record.rows_digest = rows.text();
    return record;
}

std::string record_json(const run_record& record)
{
    json settings = json::object();
    for (const auto& [name, value] : record.settings) settings[name] = json::parse(value);
    json j = {{"made_by", made_by},
              {"settings", settings},
              {"pairs", {{"count", record.pairs}, {"ids_digest", record.pairs_digest}}},
              {"shard", {{"index", record.shard}, {"of", record.shards}}},
              {"rows", {{"count", record.rows}, {"ids_digest", record.rows_digest}}}};
    // The replace handler substitutes invalid UTF-8, where the default would throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Returns true both for a record that was read and for none at all, which exists tells apart; a
// file that cannot be opened counts as none. On false, record may be partly filled and must not be
// used.
bool read_run_record(const std::string& table_path, run_record& record, bool& exists, std::string& error)
{
    const std::string path = record_path(table_path);
    record = {};
    std::ifstream in(path, std::ios::binary);
    exists = bool(in);
    if (!exists) return true;
    try {
        std::stringstream text;
        text << in.rdbuf();
        const json j = json::parse(text.str());
        // A missing key or a wrong type throws as well, so every malformed record ends in the one
        // message below.
        if (j.at("made_by").get<std::string>() != made_by) throw std::runtime_error("made_by");
        for (const auto& [name, value] : j.at("settings").items()) record.settings.emplace_back(name, value.dump());
        record.pairs = j.at("pairs").at("count").get<std::size_t>();
        record.pairs_digest = j.at("pairs").at("ids_digest").get<std::string>();
        record.shard = j.at("shard").at("index").get<int>();
        record.shards = j.at("shard").at("of").get<int>();
        record.rows = j.at("rows").at("count").get<std::size_t>();
        record.rows_digest = j.at("rows").at("ids_digest").get<std::string>();
    } catch (const std::exception&) {
        error = path + " is not a record of how " + table_path + " was made";
        return false;
    }
    return true;
}

// Removes a leftover of the same name first, since O_EXCL refuses an existing file. The caller
// owns the descriptor and must close it; a negative value means failure, with errno set.
int create_new_file(const std::string& path)
{
    ::unlink(path.c_str());
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_run_record(const std::string& table_path, const run_record& record)
{
    const std::string path = record_path(table_path);
    const std::string temporary = temporary_path(path);
    const int fd = create_new_file(temporary);
    if (fd < 0) return false;
    const bool written = write_all(fd, record_json(record));
    // Closed even after a failed write, so the descriptor does not leak. The result counts because
    // some file systems report a write error only at close.
    const bool closed = ::close(fd) == 0;
    // The rename comes last and replaces the old record in one step, so a reader finds either the
    // old or the complete new one.
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Lists the names of made first, then those found only in now. An empty result means equal
// settings; pairs, shard and rows are not compared here.
std::string settings_difference(const run_record& made, const run_record& now, const std::string& now_name)
{
    std::string out;
    const auto value_in = [](const run_record& r, const std::string& name) -> std::string {
        for (const auto& [n, v] : r.settings)
            if (n == name) return v;
        // Cannot be mistaken for a dumped value, as JSON text would carry quotes.
        return "(none)";
    };
    std::vector<std::string> names;
    for (const auto& [n, v] : made.settings) names.push_back(n);
    for (const auto& [n, v] : now.settings)
        if (value_in(made, n) == "(none)") names.push_back(n);
    for (const std::string& name : names) {
        const std::string a = value_in(made, name), b = value_in(now, name);
        // With now_name "now", a changed frame length reads: frame_length 320 (now: 400).
        if (a != b) out += (out.empty() ? "" : "; ") + name + " " + a + " (" + now_name + ": " + b + ")";
    }
    return out;
}

}  // namespace bandlvl
