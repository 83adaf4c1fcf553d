// How a table was made, kept beside it: the settings that change its numbers,
// the pair list it was measured over, the shard and the ids its rows must have.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/corpus_run.h"
#include "corpus/pairs.h"

namespace bandlvl {

// Read back, a record compares equal to the one written, field for field.
struct run_record {
    // (name, value as JSON text): the tool version, the rate rule, frame and
    // window lengths, band set and bands, VAD and mask use, the delay rule.
    std::vector<std::pair<std::string, std::string>> settings;
    std::size_t pairs = 0;        // the run's whole pair list
    std::string pairs_digest;     // of its ids in order
    int shard = 0, shards = 1;    // the table holds the pairs shard, shard + shards, ...
    std::size_t rows = 0;         // the pairs of the table, when it is complete
    std::string rows_digest;      // of their ids in order
};

// The record's file: the table's path with ".settings.json" added.
std::string record_path(const std::string& table_path);

// A digest of ids in order (64-bit FNV-1a over each id and a NUL, in hex):
// the same ids in the same order give the same text on every machine.
class ids_digest {
public:
    void add(std::string_view id);
    std::string text() const;

private:
    unsigned long long state_ = 0xcbf29ce484222325ULL;
};

// The record of a run with options over pairs, whose table holds the pairs
// of ids (the shard's, in pair order).
run_record make_run_record(const corpus_run_options& options, const corpus_pairs& pairs,
                           const std::vector<std::string_view>& ids);

std::string record_json(const run_record& record);

// Reads the record of the table at table_path. exists is false when there is
// none; false with error (naming the file) for a file that is not a record.
bool read_run_record(const std::string& table_path, run_record& record, bool& exists, std::string& error);

// Writes the record beside the table: to a temporary file in the same folder,
// renamed over the old record, so that it is never half written.
bool write_run_record(const std::string& table_path, const run_record& record);

// The settings in which made and now differ, as "frame_length 320 (now_name:
// 160)", joined with "; "; empty when they are the same.
std::string settings_difference(const run_record& made, const run_record& now, const std::string& now_name);

// A file name in the folder of path, for writing what then replaces path.
std::string temporary_path(const std::string& path);

// Makes path a new, empty file of this process: what stood there is removed
// first, and the file is created only when nothing stands there then, so that
// a link put there by another user of a shared folder (/tmp) is never
// followed. A descriptor open for writing, or -1.
int create_new_file(const std::string& path);

}  // namespace bandlvl
