// Corpus runs on worker threads, with rows written in pair order; resume and merge.
#include "corpus/corpus_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "app/output_file.h"
#include "corpus/progress.h"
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

// One table output (CSV or JSON lines): the rows it already holds when
// resuming, and the file the new rows are appended to.
struct table_output {
    bool csv = false;
    std::string path;
    table_file held;
    std::unordered_map<std::string, std::size_t> held_ids;
    output_file file;

    bool wanted() const { return !path.empty(); }
    bool holds(const std::string& id) const { return held_ids.count(id) != 0; }
};

corpus_outcome refused(std::string message) { return {2, std::move(message)}; }
corpus_outcome write_failed(const std::string& path) { return {1, "cannot write " + path}; }

// Reads what a resumed output holds, cuts a torn last row off, and opens it for
// appending; a new run replaces the file. The CSV header is written when the
// file has none.
corpus_outcome open_output(table_output& output, bool resume, const std::string& header)
{
    if (!output.wanted()) return {};
    if (resume) {
        std::string error;
        const bool read = output.csv ? read_csv_table(output.path, output.held, error)
                                     : read_jsonl_table(output.path, output.held, error);
        if (!read) return refused(error + " (resume needs a file this tool wrote)");
        if (output.csv && !output.held.header.empty() && output.held.header != header)
            return refused(output.path + " has other columns than this run writes: resume it with its own options");
        if (output.held.torn) {
            std::error_code ec;
            std::filesystem::resize_file(output.path, output.held.whole_bytes, ec);
            if (ec) return {1, "cannot cut the torn last row off " + output.path + ": " + ec.message()};
        }
        for (std::size_t i = 0; i < output.held.rows.size(); ++i)
            output.held_ids.emplace(output.held.rows[i].id, i);
    }
    // A new run empties the file first; every row is then an append of its own,
    // whole or taken back.
    const bool empty_first = !(resume && output.held.exists);
    if ((empty_first && !output.file.open(output.path, output_file::mode::replace)) ||
        (empty_first && !output.file.close()) || !output.file.open(output.path, output_file::mode::append))
        return {1, "cannot open " + output.path + " for writing"};
    if (output.csv && output.held.header.empty() && !output.file.write(header))
        return write_failed(output.path);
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

bool write_summary_file(const std::string& path, const corpus_summary& summary)
{
    output_file file;
    return file.open(path, output_file::mode::replace) && file.append_and_close(summary_json(summary));
}

corpus_outcome finish_run(const summary_builder& builder, const std::string& summary_path, bool quiet,
                          std::ostream& out)
{
    const corpus_summary summary = builder.finish();
    if (!summary_path.empty() && !write_summary_file(summary_path, summary)) return write_failed(summary_path);
    if (!quiet) out << '\n' << summary_text(summary) << std::flush;
    return {summary.failed == 0 ? 0 : 1, {}};
}

}  // namespace

corpus_outcome run_corpus(const corpus_pairs& pairs, const corpus_run_options& options,
                          std::ostream& out, std::ostream& err, bool err_is_terminal)
{
    const auto name = [&](const std::string& path) {
        return options.sharded && !path.empty() ? shard_path(path, options.shard, options.shards) : path;
    };
    table_output csv, jsonl;
    csv.csv = true;
    csv.path = name(options.outputs.csv_path);
    jsonl.path = name(options.outputs.jsonl_path);
    const std::string summary_path = name(options.outputs.summary_path);
    if (options.resume && !csv.wanted() && !jsonl.wanted())
        return refused("--resume needs the table to resume: --csv or --jsonl");

    const int n_bands = count_bands(options.settings.analysis.band_set);
    const bool with_delay = options.settings.align != corpus_settings::alignment::none;
    const std::string header = csv_header(n_bands, with_delay);
    for (table_output* output : {&csv, &jsonl})
        if (corpus_outcome opened = open_output(*output, options.resume, header); opened.status != 0)
            return opened;

    // The pairs of this shard, and among them those that an output lacks.
    std::vector<std::size_t> shard_pairs;
    for (std::size_t i = std::size_t(options.shard); i < pairs.pairs.size(); i += std::size_t(options.shards))
        shard_pairs.push_back(i);
    const auto needed = [&](const corpus_pair& pair) {
        return (!csv.wanted() && !jsonl.wanted()) || (csv.wanted() && !csv.holds(pair.id)) ||
               (jsonl.wanted() && !jsonl.holds(pair.id));
    };
    std::vector<std::size_t> jobs;
    for (std::size_t i : shard_pairs)
        if (needed(pairs.pairs[i])) jobs.push_back(i);

    const std::size_t n_workers =
        std::min<std::size_t>(std::size_t(std::max(options.jobs, 1)), std::max<std::size_t>(jobs.size(), 1));
    outcome_queue queue(jobs.size(), 4 * n_workers + 16);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < n_workers && !jobs.empty(); ++w) {
        workers.emplace_back([&] {
            analyzer a;
            std::size_t job;
            while (queue.take(job)) queue.put(job, measure_pair(pairs.pairs[jobs[job]], options.settings, a));
        });
    }

    progress_meter progress(err, err_is_terminal, options.quiet, long(shard_pairs.size()));
    summary_builder summary;
    corpus_outcome result;
    std::size_t next_job = 0;
    for (std::size_t i : shard_pairs) {
        const corpus_pair& pair = pairs.pairs[i];
        if (!needed(pair)) {
            const row_values& held = csv.holds(pair.id) ? csv.held.rows[csv.held_ids.at(pair.id)]
                                                        : jsonl.held.rows[jsonl.held_ids.at(pair.id)];
            summary.add(held);
            progress.pair_held(held.ok);
            continue;
        }
        std::unique_ptr<pair_outcome> outcome;
        while (!(outcome = queue.wait_for(next_job, std::chrono::milliseconds(200)))) progress.show();
        if (csv.wanted() && !csv.holds(pair.id) && !csv.file.write(csv_row(pair, *outcome, n_bands, with_delay))) {
            result = write_failed(csv.path);
            break;
        }
        if (jsonl.wanted() && !jsonl.holds(pair.id) &&
            !jsonl.file.write(jsonl_record(pair, *outcome, with_delay))) {
            result = write_failed(jsonl.path);
            break;
        }
        queue.written(next_job++);
        summary.add(values_of(pair, *outcome));
        progress.pair_done(outcome->ok, outcome->audio_seconds);
        progress.show();
    }
    queue.stop();
    for (std::thread& worker : workers) worker.join();
    if (result.status != 0) return result;
    for (table_output* output : {&csv, &jsonl})
        if (output->wanted() && !output->file.close()) return write_failed(output->path);
    progress.finish();
    return finish_run(summary, summary_path, options.quiet, out);
}

corpus_outcome merge_shards(const table_outputs& outputs, int shards, bool quiet, std::ostream& out)
{
    if (outputs.csv_path.empty() && outputs.jsonl_path.empty())
        return refused("merge needs the table to merge: --csv or --jsonl");
    summary_builder summary;
    bool summarised = false;
    for (const bool csv : {true, false}) {
        const std::string& path = csv ? outputs.csv_path : outputs.jsonl_path;
        if (path.empty()) continue;
        std::vector<table_file> parts(static_cast<std::size_t>(shards));
        std::size_t total = 0;
        for (int k = 0; k < shards; ++k) {
            const std::string part = shard_path(path, k, shards);
            table_file& t = parts[std::size_t(k)];
            std::string error;
            if (!(csv ? read_csv_table(part, t, error) : read_jsonl_table(part, t, error)))
                return refused(error + " (merge needs the shards this tool wrote)");
            if (!t.exists) return {1, "no shard file " + part};
            if (t.torn) return {1, part + " ends in a torn row: resume that shard first"};
            if (csv && t.header != parts[0].header) return {1, part + " has other columns than " + shard_path(path, 0, shards)};
            total += t.rows.size();
        }
        // Shard k holds the pairs k, k + N, k + 2N ...: complete shards differ
        // by at most one row, the first ones holding the extra rows.
        for (int k = 0; k < shards; ++k) {
            const std::size_t expected = (total + std::size_t(shards - 1 - k)) / std::size_t(shards);
            if (parts[std::size_t(k)].rows.size() != expected)
                return {1, shard_path(path, k, shards) + " has " + std::to_string(parts[std::size_t(k)].rows.size()) +
                               " rows where a complete shard of " + std::to_string(total) + " has " +
                               std::to_string(expected) + ": is every shard finished?"};
        }
        output_file file;
        if (!file.open(path, output_file::mode::replace)) return {1, "cannot open " + path + " for writing"};
        if (csv && !file.write(parts[0].header)) return write_failed(path);
        for (std::size_t i = 0; i < total; ++i) {
            const table_file& t = parts[i % std::size_t(shards)];
            const std::size_t r = i / std::size_t(shards);
            if (!file.write(t.records[r])) return write_failed(path);
            if (!summarised) summary.add(t.rows[r]);
        }
        if (!file.close()) return write_failed(path);
        summarised = true;
    }
    return finish_run(summary, outputs.summary_path, quiet, out);
}

}  // namespace bandlvl
