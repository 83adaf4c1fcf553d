// Corpus runs on worker threads, with rows written in pair order; resume and merge.
#include "corpus/corpus_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "corpus/output_guard.h"
#include "files/output_file.h"
#include "corpus/progress.h"
#include "corpus/run_record.h"
#include "corpus/summary.h"
#include "corpus/table.h"

namespace bandlvl {

std::string shard_path(const std::string& path, int shard, int shards)
{
    const std::filesystem::path p(path);
    const std::string tag = "." + std::to_string(shard) + "-of-" + std::to_string(shards);
    return (p.parent_path() / (p.stem().string() + tag + p.extension().string())).string();
}

namespace {

// An output owned for the whole run: locked from the start, so that a second
// run on it is refused; removed again when this run created it and then
// stopped before writing anything.
struct owned_output {
    std::string path;
    std::unique_ptr<output_file> file = std::make_unique<output_file>();
    bool created = false;
    bool written = false;
    bool regular = false;  // a regular file (else /dev/null, a pipe ...: no record, never emptied)
    off_t size = 0;        // its bytes when it was opened

    bool wanted() const { return !path.empty(); }
    ~owned_output()
    {
        if (created && !written && file->is_open()) ::unlink(path.c_str());
    }
};

// One table output (CSV or JSON lines): the rows it already holds when
// resuming, and the file the new rows are appended to.
struct table_output : owned_output {
    bool csv = false;
    table_file held;
    std::unordered_map<std::string, std::size_t> held_ids;
    // Where the held rows stand in the pair order, in the file's order; with
    // reorder, the rows appended after them too (the table is rewritten in
    // pair order at the end).
    std::vector<std::size_t> held_positions;
    bool reorder = false;
    std::vector<std::pair<std::size_t, std::string>> appended;

    bool holds(const std::string& id) const { return held_ids.count(id) != 0; }
    void index_held()
    {
        held_ids.clear();
        for (std::size_t i = 0; i < held.rows.size(); ++i) held_ids.emplace(held.rows[i].id, i);
    }
};

corpus_outcome refused(std::string message) { return {2, std::move(message)}; }
corpus_outcome write_failed(const std::string& path) { return {3, "cannot write " + path}; }

// Opens and locks every output before any is read or written.
corpus_outcome own_outputs(std::initializer_list<owned_output*> outputs)
{
    std::string in_use;
    for (owned_output* output : outputs) {
        if (!output->wanted()) continue;
        struct stat info {};
        output->created = ::stat(output->path.c_str(), &info) != 0;
        long holder = 0;
        const output_file::claim claim = output->file->open_owned(output->path, holder);
        if (claim == output_file::claim::failed)
            return {3, output->file->refusal().empty() ? "cannot open " + output->path + " for writing"
                                                       : output->file->refusal()};
        if (claim == output_file::claim::in_use) {
            output->created = false;
            in_use += (in_use.empty() ? "" : ", ") + output->path;
            if (holder > 0) in_use += " (process " + std::to_string(holder) + ")";
            continue;
        }
        if (::stat(output->path.c_str(), &info) == 0) {
            output->regular = S_ISREG(info.st_mode);
            output->size = info.st_size;
        }
    }
    if (!in_use.empty())
        return {3, "another run is writing " + in_use + ": wait for it to end, or give other outputs"};
    return {};
}

// Replaces the table's file by one that holds its header and records, in a
// way that a kill at any moment leaves either the old file or the new one:
// the new file is written beside it, locked, and renamed over it.
corpus_outcome rewrite_table(table_output& output, const std::string& header,
                             const std::vector<const std::string*>& records)
{
    // A table that is a link is replaced where the link points.
    std::error_code error;
    std::string target = std::filesystem::canonical(output.path, error).string();
    if (error) target = output.path;
    const std::string temporary = temporary_path(target);
    auto next = std::make_unique<output_file>();
    long holder = 0;
    const int created = create_new_file(temporary);
    if (created >= 0) ::close(created);
    const output_file::claim claim =
        created >= 0 ? next->open_owned(temporary, holder) : output_file::claim::failed;
    if (claim == output_file::claim::failed || claim == output_file::claim::in_use)
        return {3, "cannot write " + temporary + " (to replace " + output.path + ")"};
    bool written = !output.csv || next->write(header);
    for (std::size_t i = 0; written && i < records.size(); ++i) written = next->write(*records[i]);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return {3, "cannot write " + temporary + " (to replace " + output.path + ")"};
    }
    output.file = std::move(next);
    return {};
}

// Reads what a resumed output holds and checks that it can be resumed by this
// run; a new run's output must be empty, or given up with --overwrite.
// Nothing is changed yet.
corpus_outcome check_output(table_output& output, const corpus_run_options& options, const std::string& header,
                            const run_record& now)
{
    if (!output.wanted()) return {};
    if (!options.resume) {
        if (output.regular && output.size > 0 && !options.overwrite)
            return refused(output.path + " is not empty: give --resume to finish its table, or --overwrite to "
                                         "measure every pair anew");
        return {};
    }
    std::string text, error;
    if (!output.file->read_all(text)) return {3, "cannot read " + output.path};
    const bool read = output.csv ? read_csv_text(text, output.path, output.held, error)
                                 : read_jsonl_text(text, output.path, output.held, error);
    output.held.exists = !output.created;
    if (!read) return refused(error + " (resume needs a file this tool wrote)");
    run_record made;
    bool has_record = false;
    if (!output.held.rows.empty() || !output.held.header.empty()) {
        if (!read_run_record(output.path, made, has_record, error)) return refused(error);
    }
    const std::string difference = has_record ? settings_difference(made, now, "this run") : std::string();
    if (output.csv && !output.held.header.empty() && output.held.header != header)
        return refused(output.path + " has other columns than this run writes" +
                       (difference.empty() ? "" : " (made with " + difference + ")") +
                       ": resume it with its own options");
    for (std::size_t i = 0; i < output.held.rows.size(); ++i)
        if (!output.held_ids.emplace(output.held.rows[i].id, i).second)
            return refused(output.path + " holds the id \"" + output.held.rows[i].id + "\" twice (rows " +
                           std::to_string(output.held_ids[output.held.rows[i].id] + 1) + " and " +
                           std::to_string(i + 1) + "): two runs wrote it; it cannot be resumed");
    if (output.held.rows.empty()) return {};
    if (!has_record)
        return refused(output.path + " has no record of how it was made (" + record_path(output.path) +
                       "): resume needs a table that this version wrote; --overwrite measures it anew");
    if (!difference.empty())
        return refused(output.path + " was made with other settings: " + difference +
                       ": resume it with its own options, or measure it anew with --overwrite");
    return {};
}

// Makes a checked output ready for the run's rows: a torn last row cut off,
// rows of pairs no longer in the run dropped (counted on err), error rows
// dropped to be measured again (unless keep_errors), the rest kept in pair
// order; a new run's output emptied. Then the record of this run beside it
// and, for a CSV without one, the header. Temporary files that a killed run
// left beside the table are removed.
corpus_outcome prepare_output(table_output& output, const corpus_run_options& options, const std::string& header,
                              const run_record& now,
                              const std::unordered_map<std::string, std::size_t>& positions, std::ostream& err)
{
    if (!output.wanted()) return {};
    output.written = true;
    // What a run killed while replacing the table or its record left; the lock
    // on the table keeps any other run from writing them.
    if (output.regular) {
        std::error_code error;
        const std::string target = std::filesystem::canonical(output.path, error).string();
        for (const std::string& left : {temporary_path(error ? output.path : target),
                                        temporary_path(record_path(output.path))})
            ::unlink(left.c_str());
    }
    if (!options.resume) {
        if (!output.file->cut_to(0)) return {3, "cannot empty " + output.path};
    } else {
        if (output.held.torn && !output.file->cut_to(off_t(output.held.whole_bytes)))
            return {3, "cannot cut the torn last row off " + output.path};
        std::vector<std::size_t> kept;
        std::size_t dropped = 0, errors = 0;
        for (std::size_t i = 0; i < output.held.rows.size(); ++i) {
            if (positions.count(output.held.rows[i].id) == 0) {
                ++dropped;
            } else if (!output.held.rows[i].ok && !options.keep_errors) {
                ++errors;
            } else {
                kept.push_back(i);
            }
        }
        const auto position = [&](std::size_t i) { return positions.at(output.held.rows[i].id); };
        if (dropped + errors > 0) {
            std::stable_sort(kept.begin(), kept.end(),
                             [&](std::size_t a, std::size_t b) { return position(a) < position(b); });
            std::vector<const std::string*> records;
            for (std::size_t i : kept) records.push_back(&output.held.records[i]);
            if (corpus_outcome rewritten = rewrite_table(output, header, records); rewritten.status != 0)
                return rewritten;
            table_file held;
            held.exists = true;
            held.header = output.held.header;
            for (std::size_t i : kept) {
                held.records.push_back(std::move(output.held.records[i]));
                held.rows.push_back(std::move(output.held.rows[i]));
            }
            output.held = std::move(held);
            output.index_held();
        }
        if (dropped > 0)
            err << "bandlvl-corpus: " << output.path << ": " << dropped << (dropped == 1 ? " row" : " rows")
                << " of pairs no longer in the run dropped\n";
        if (errors > 0 && !options.quiet)
            err << "bandlvl-corpus: " << output.path << ": " << errors << (errors == 1 ? " pair" : " pairs")
                << " that failed measured again (--keep-errors keeps their rows)\n";
        for (const row_values& row : output.held.rows) output.held_positions.push_back(positions.at(row.id));
    }
    if (output.regular && !write_run_record(output.path, now))
        return {3, "cannot write " + record_path(output.path)};
    if (output.csv && output.held.header.empty() && !output.file->write(header)) return write_failed(output.path);
    return {};
}

// The held rows and the appended ones, rewritten in pair order.
corpus_outcome put_in_pair_order(table_output& output, const std::string& header)
{
    std::vector<std::pair<std::size_t, const std::string*>> order;
    for (std::size_t i = 0; i < output.held.records.size(); ++i)
        order.emplace_back(output.held_positions[i], &output.held.records[i]);
    for (const auto& [position, record] : output.appended) order.emplace_back(position, &record);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const std::string*> records;
    for (const auto& each : order) records.push_back(each.second);
    return rewrite_table(output, header, records);
}

// Empties the summary of an earlier run before the tables change, so that no
// table stands beside a summary of another run.
corpus_outcome empty_summary(owned_output& summary)
{
    if (!summary.wanted() || summary.created || !summary.regular) return {};
    summary.written = true;
    if (!summary.file->cut_to(0)) return {3, "cannot empty " + summary.path};
    return {};
}

// The measured pairs, handed from the workers to the writer in pair order.
// A worker takes a pair only when it lies within a window of the next one to
// write, so outcomes waiting to be written stay few.
class outcome_queue {
public:
    outcome_queue(std::size_t count, std::size_t window) : slots_(count), window_(window) {}

    // The next pair to measure, or false when there is none (or the run stopped).
    bool take(std::size_t& job)
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stopped_ || next_job_ >= slots_.size() || next_job_ < written_ + window_; });
        if (stopped_ || next_job_ >= slots_.size()) return false;
        job = next_job_++;
        return true;
    }
    void put(std::size_t job, pair_outcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            slots_[job] = std::make_unique<pair_outcome>(std::move(outcome));
        }
        ready_.notify_all();
    }
    // Waits up to timeout for the outcome of job; null when it has not come.
    std::unique_ptr<pair_outcome> wait_for(std::size_t job, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return slots_[job] != nullptr; });
        return std::move(slots_[job]);
    }
    void written(std::size_t job)
    {
        {
            std::lock_guard lock(mutex_);
            written_ = job + 1;
        }
        space_.notify_all();
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        space_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::vector<std::unique_ptr<pair_outcome>> slots_;
    std::size_t window_;
    std::size_t next_job_ = 0;
    std::size_t written_ = 0;
    bool stopped_ = false;
};

corpus_outcome finish_run(const summary_builder& builder, owned_output& summary_file, bool quiet,
                          std::ostream& out)
{
    const corpus_summary summary = builder.finish();
    if (summary_file.wanted()) {
        summary_file.written = true;
        if (!summary_file.file->cut_to(0) || !summary_file.file->append_and_close(summary_json(summary)))
            return write_failed(summary_file.path);
    }
    if (!quiet) out << '\n' << summary_text(summary) << std::flush;
    return {summary.failed == 0 ? 0 : 1, {}};
}

std::vector<run_file> outputs_of(const owned_output& csv, const owned_output& jsonl, const owned_output& summary)
{
    std::vector<run_file> files;
    for (const auto& [role, output] : {std::pair{"--csv", &csv}, std::pair{"--jsonl", &jsonl},
                                       std::pair{"--summary", &summary}})
        if (output->wanted()) files.push_back({role, output->path});
    return files;
}

}  // namespace

corpus_outcome run_corpus(const corpus_pairs& pairs, const corpus_run_options& options,
                          std::ostream& out, std::ostream& err, bool err_is_terminal)
{
    const auto name = [&](const std::string& path) {
        return options.sharded && !path.empty() ? shard_path(path, options.shard, options.shards) : path;
    };
    table_output csv, jsonl;
    owned_output summary_file;
    csv.csv = true;
    csv.path = name(options.outputs.csv_path);
    jsonl.path = name(options.outputs.jsonl_path);
    summary_file.path = name(options.outputs.summary_path);
    if (options.resume && !csv.wanted() && !jsonl.wanted())
        return refused("--resume needs the table to resume: --csv or --jsonl");
    if (const std::string why = shared_output(files_read(pairs), outputs_of(csv, jsonl, summary_file)); !why.empty())
        return refused(why);
    if (corpus_outcome owned = own_outputs({&csv, &jsonl, &summary_file}); owned.status != 0) return owned;
    std::string unlocked;
    for (const owned_output* output : std::initializer_list<const owned_output*>{&csv, &jsonl, &summary_file})
        if (output->wanted() && output->file->locks_unavailable())
            unlocked += (unlocked.empty() ? "" : " and ") + output->path;
    if (!unlocked.empty())
        err << "bandlvl-corpus: warning: the file system of " << unlocked
            << " has no locks: a second run on these outputs would not be refused\n";

    const int n_bands = count_bands(options.settings.analysis.band_set);
    const bool with_delay = options.settings.align != corpus_settings::alignment::none;
    const std::string header = csv_header(n_bands, with_delay);

    // The pairs of this shard, and where each stands in their order.
    std::vector<std::size_t> shard_pairs;
    for (std::size_t i = std::size_t(options.shard); i < pairs.pairs.size(); i += std::size_t(options.shards))
        shard_pairs.push_back(i);
    std::unordered_map<std::string, std::size_t> positions;
    std::vector<std::string_view> shard_ids;
    for (std::size_t p = 0; p < shard_pairs.size(); ++p) {
        positions.emplace(pairs.pairs[shard_pairs[p]].id, p);
        shard_ids.push_back(pairs.pairs[shard_pairs[p]].id);
    }
    const run_record now = make_run_record(options, pairs, shard_ids);
    for (table_output* output : {&csv, &jsonl})
        if (corpus_outcome checked = check_output(*output, options, header, now); checked.status != 0)
            return checked;
    if (corpus_outcome emptied = empty_summary(summary_file); emptied.status != 0) return emptied;
    for (table_output* output : {&csv, &jsonl})
        if (corpus_outcome prepared = prepare_output(*output, options, header, now, positions, err);
            prepared.status != 0)
            return prepared;

    // Among the shard's pairs, those that an output lacks.
    const auto needed = [&](const corpus_pair& pair) {
        return (!csv.wanted() && !jsonl.wanted()) || (csv.wanted() && !csv.holds(pair.id)) ||
               (jsonl.wanted() && !jsonl.holds(pair.id));
    };
    std::vector<std::size_t> jobs;
    for (std::size_t i : shard_pairs)
        if (needed(pairs.pairs[i])) jobs.push_back(i);
    // An output whose held rows are out of pair order, or that lacks a pair
    // before its last held one, is rewritten in pair order at the end.
    for (table_output* output : {&csv, &jsonl}) {
        if (!output->wanted() || output->held_positions.empty()) continue;
        const std::size_t last_held = *std::max_element(output->held_positions.begin(), output->held_positions.end());
        bool lacks_earlier = false;
        for (std::size_t p = 0; p < last_held && !lacks_earlier; ++p)
            lacks_earlier = !output->holds(pairs.pairs[shard_pairs[p]].id);
        output->reorder =
            lacks_earlier || !std::is_sorted(output->held_positions.begin(), output->held_positions.end());
    }

    const std::size_t n_workers =
        std::min<std::size_t>(std::size_t(std::max(options.jobs, 1)), std::max<std::size_t>(jobs.size(), 1));
    outcome_queue queue(jobs.size(), 4 * n_workers + 16);
    std::vector<std::thread> workers;
    // Whatever ends the run (an exception too), no worker outlives it.
    const struct stop_workers {
        outcome_queue& queue;
        std::vector<std::thread>& workers;
        ~stop_workers()
        {
            queue.stop();
            for (std::thread& worker : workers)
                if (worker.joinable()) worker.join();
        }
    } stopping{queue, workers};
    // A worker that cannot have its memory (or another resource) ends, never
    // the process: before its first pair it leaves the pairs to the others
    // (fewer workers); with a pair taken, whose outcome is then lost, it stops
    // the run, with the rows before written. Nothing here allocates.
    enum { nothing_lost, memory_lost, resource_lost };
    std::atomic<int> lost{nothing_lost};
    std::atomic<std::size_t> running{0};
    const auto work = [&] {
        bool taken = false;
        int kind = nothing_lost;
        try {
            analyzer a;
            std::size_t job;
            while ((taken = queue.take(job))) {
                queue.put(job, measure_pair(pairs.pairs[jobs[job]], options.settings, a));
                taken = false;
            }
        } catch (const std::bad_alloc&) {
            kind = memory_lost;
        } catch (const std::exception&) {
            kind = resource_lost;
        }
        if (taken) lost = kind;
        --running;
    };
    // Fewer workers when the system cannot start as many threads (an
    // address-space or process limit); none at all is the run's failure.
    std::string not_started;
    for (std::size_t w = 0; w < n_workers && !jobs.empty(); ++w) {
        ++running;
        try {
            workers.emplace_back(work);
        } catch (const std::exception& error) {
            --running;
            not_started = error.what();
            break;
        }
    }
    if (workers.empty() && !jobs.empty()) return {3, "cannot start a worker thread: " + not_started};
    if (!not_started.empty() && !options.quiet)
        err << "bandlvl-corpus: " << workers.size() << " of " << n_workers
            << " workers started (the system refused more threads: " << not_started << ")\n";

    progress_meter progress(err, err_is_terminal, options.quiet, long(shard_pairs.size()));
    summary_builder summary(options.outputs.group_by);
    corpus_outcome result;
    std::size_t next_job = 0;
    // Writes the pair's row to an output that lacks it; false when it did not reach the file.
    const auto write_row = [&](table_output& output, std::size_t position, std::string row) {
        if (!output.wanted() || output.holds(pairs.pairs[shard_pairs[position]].id)) return true;
        if (!output.file->write(row)) return false;
        if (output.reorder) output.appended.emplace_back(position, std::move(row));
        return true;
    };
    for (std::size_t p = 0; p < shard_pairs.size(); ++p) {
        const corpus_pair& pair = pairs.pairs[shard_pairs[p]];
        if (!needed(pair)) {
            const row_values& held = csv.holds(pair.id) ? csv.held.rows[csv.held_ids.at(pair.id)]
                                                        : jsonl.held.rows[jsonl.held_ids.at(pair.id)];
            summary.add(held);
            progress.pair_held(held.ok);
            continue;
        }
        std::unique_ptr<pair_outcome> outcome;
        while (!(outcome = queue.wait_for(next_job, std::chrono::milliseconds(200)))) {
            // (An outcome put before the last worker ended is there now.)
            if (lost != nothing_lost || running == 0) {
                outcome = queue.wait_for(next_job, std::chrono::milliseconds(0));
                break;
            }
            progress.show();
        }
        if (!outcome) {
            result = {3, std::string(lost == resource_lost ? "the system refused a worker a resource"
                                                           : "out of memory in the workers") +
                             " at pair \"" + pair.id +
                             "\": the rows before it are written; resume with fewer workers (-j) or more memory"};
            break;
        }
        if (!write_row(csv, p, csv.wanted() ? csv_row(pair, *outcome, n_bands, with_delay) : std::string())) {
            result = write_failed(csv.path);
            break;
        }
        if (!write_row(jsonl, p, jsonl.wanted() ? jsonl_record(pair, *outcome, with_delay) : std::string())) {
            result = write_failed(jsonl.path);
            break;
        }
        if (options.row_sink && !options.row_sink(pair, *outcome)) {
            result = {1, "stopped"};
            break;
        }
        queue.written(next_job++);
        summary.add(values_of(pair, *outcome));
        progress.pair_done(outcome->ok, outcome->audio_seconds);
        progress.show();
    }
    queue.stop();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    if (result.status != 0) return result;
    for (table_output* output : {&csv, &jsonl}) {
        if (!output->wanted()) continue;
        if (output->reorder)
            if (corpus_outcome reordered = put_in_pair_order(*output, header); reordered.status != 0) return reordered;
        if (!output->file->close()) return write_failed(output->path);
    }
    progress.finish();
    return finish_run(summary, summary_file, options.quiet, out);
}

corpus_outcome merge_shards(const table_outputs& outputs, int shards, bool quiet, std::ostream& out)
{
    if (outputs.csv_path.empty() && outputs.jsonl_path.empty())
        return refused("merge needs the table to merge: --csv or --jsonl");
    table_output csv, jsonl;
    owned_output summary_file;
    csv.csv = true;
    csv.path = outputs.csv_path;
    jsonl.path = outputs.jsonl_path;
    summary_file.path = outputs.summary_path;
    std::vector<run_file> shard_files;
    for (const table_output* table : {&csv, &jsonl})
        for (int k = 0; table->wanted() && k < shards; ++k)
            shard_files.push_back({"shard", shard_path(table->path, k, shards)});
    if (const std::string why = shared_output(shard_files, outputs_of(csv, jsonl, summary_file)); !why.empty())
        return refused(why);
    if (corpus_outcome owned = own_outputs({&csv, &jsonl, &summary_file}); owned.status != 0) return owned;

    // Every shard of every table is checked before anything is written.
    struct merge_input {
        table_output* output;
        std::vector<table_file> parts;
        run_record first;
        std::size_t total = 0;
    };
    std::vector<merge_input> inputs;
    for (table_output* output : {&csv, &jsonl}) {
        if (!output->wanted()) continue;
        const std::string& path = output->path;
        merge_input& input = inputs.emplace_back(merge_input{output, std::vector<table_file>(std::size_t(shards)), {}});
        std::vector<table_file>& parts = input.parts;
        run_record& first = input.first;
        std::size_t& total = input.total;
        for (int k = 0; k < shards; ++k) {
            const std::string part = shard_path(path, k, shards);
            const std::string shard_option = " (--shard " + std::to_string(k) + "/" + std::to_string(shards) + " --resume)";
            table_file& t = parts[std::size_t(k)];
            std::string error;
            if (const long holder = lock_holder(part); holder != 0)
                return {3, part + " is still being written (process " + std::to_string(holder) +
                               "): merge when every shard has finished"};
            if (struct stat info {}; ::stat(part.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
                return {3, part + " is not a file: it cannot hold a shard" + shard_option};
            if (!(output->csv ? read_csv_table(part, t, error) : read_jsonl_table(part, t, error)))
                return refused(error + " (merge needs the shards this tool wrote)");
            if (!t.exists) return {3, "no shard file " + part + ": is every shard finished?"};
            if (t.torn) return {3, part + " ends in a torn row: resume that shard first" + shard_option};
            run_record made;
            bool has_record = false;
            if (!read_run_record(part, made, has_record, error)) return refused(error);
            if (!has_record && t.rows.empty()) return {3, part + " holds no rows: is every shard finished?"};
            if (!has_record)
                return refused(part + " has no record of how it was made (" + record_path(part) +
                               "): merge needs shards that this version wrote");
            if (made.shard != k || made.shards != shards)
                return refused(part + " holds shard " + std::to_string(made.shard) + "/" +
                               std::to_string(made.shards) + " by its record, not " + std::to_string(k) + "/" +
                               std::to_string(shards));
            const std::string shard_0 = shard_path(path, 0, shards);
            if (k == 0) {
                first = made;
            } else if (const std::string difference = settings_difference(first, made, part); !difference.empty()) {
                return refused(part + " was made with other settings than " + shard_0 + ": " + difference);
            } else if (made.pairs != first.pairs || made.pairs_digest != first.pairs_digest) {
                return refused(part + " was measured over another pair list than " + shard_0 + " (" +
                               std::to_string(made.pairs) + " pairs, " + std::to_string(first.pairs) + " in " +
                               shard_0 + ")");
            }
            ids_digest rows;
            for (const row_values& row : t.rows) rows.add(row.id);
            if (t.rows.size() != made.rows || rows.text() != made.rows_digest)
                return {3, part + " is incomplete: it holds " + std::to_string(t.rows.size()) + " of its " +
                               std::to_string(made.rows) + " rows" +
                               (t.rows.size() == made.rows ? ", not the ones of its record in their order" : "") +
                               ": resume that shard" + shard_option};
            if (output->csv && t.header != parts[0].header)
                return refused(part + " has other columns than " + shard_0);
            total += t.rows.size();
        }
    }
    if (corpus_outcome emptied = empty_summary(summary_file); emptied.status != 0) return emptied;
    summary_builder summary(outputs.group_by);
    bool summarised = false;
    for (merge_input& input : inputs) {
        table_output* output = input.output;
        const std::string& path = output->path;
        const std::vector<table_file>& parts = input.parts;
        const std::size_t total = input.total;
        run_record merged = input.first;
        merged.shard = 0;
        merged.shards = 1;
        merged.rows = total;
        ids_digest ids;
        for (std::size_t i = 0; i < total; ++i)
            ids.add(parts[i % std::size_t(shards)].rows[i / std::size_t(shards)].id);
        merged.rows_digest = ids.text();
        output_file& file = *output->file;
        output->written = true;
        if (!file.cut_to(0)) return {3, "cannot empty " + path};
        if (output->regular && !write_run_record(path, merged)) return {3, "cannot write " + record_path(path)};
        if (output->csv && !file.write(parts[0].header)) return write_failed(path);
        for (std::size_t i = 0; i < total; ++i) {
            const table_file& t = parts[i % std::size_t(shards)];
            const std::size_t r = i / std::size_t(shards);
            if (!file.write(t.records[r])) return write_failed(path);
            if (!summarised) summary.add(t.rows[r]);
        }
        if (!file.close()) return write_failed(path);
        summarised = true;
    }
    return finish_run(summary, summary_file, quiet, out);
}

}  // namespace bandlvl
