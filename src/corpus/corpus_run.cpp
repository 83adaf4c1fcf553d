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
    output_file file;
    bool created = false;
    bool written = false;

    bool wanted() const { return !path.empty(); }
    ~owned_output()
    {
        if (created && !written && file.is_open()) ::unlink(path.c_str());
    }
};

// One table output (CSV or JSON lines): the rows it already holds when
// resuming, and the file the new rows are appended to.
struct table_output : owned_output {
    bool csv = false;
    table_file held;
    std::unordered_map<std::string, std::size_t> held_ids;

    bool holds(const std::string& id) const { return held_ids.count(id) != 0; }
};

corpus_outcome refused(std::string message) { return {2, std::move(message)}; }
corpus_outcome write_failed(const std::string& path) { return {1, "cannot write " + path}; }

// Opens and locks every output before any is read or written.
corpus_outcome own_outputs(std::initializer_list<owned_output*> outputs)
{
    std::string in_use;
    for (owned_output* output : outputs) {
        if (!output->wanted()) continue;
        struct stat info {};
        output->created = ::stat(output->path.c_str(), &info) != 0;
        long holder = 0;
        const output_file::claim claim = output->file.open_owned(output->path, holder);
        if (claim == output_file::claim::failed)
            return {1, output->file.refusal().empty() ? "cannot open " + output->path + " for writing"
                                                      : output->file.refusal()};
        if (claim == output_file::claim::in_use) {
            output->created = false;
            in_use += (in_use.empty() ? "" : ", ") + output->path;
            if (holder > 0) in_use += " (process " + std::to_string(holder) + ")";
        }
    }
    if (!in_use.empty())
        return {3, "another run is writing " + in_use + ": wait for it to end, or give other outputs"};
    return {};
}

// Reads what a resumed output holds, cuts a torn last row off; a new run
// empties the file. The CSV header is written when the file has none.
corpus_outcome open_output(table_output& output, bool resume, const std::string& header)
{
    if (!output.wanted()) return {};
    if (resume) {
        std::string text, error;
        if (!output.file.read_all(text)) return {1, "cannot read " + output.path};
        const bool read = output.csv ? read_csv_text(text, output.path, output.held, error)
                                     : read_jsonl_text(text, output.path, output.held, error);
        output.held.exists = !output.created;
        if (!read) return refused(error + " (resume needs a file this tool wrote)");
        if (output.csv && !output.held.header.empty() && output.held.header != header)
            return refused(output.path + " has other columns than this run writes: resume it with its own options");
        for (std::size_t i = 0; i < output.held.rows.size(); ++i)
            if (!output.held_ids.emplace(output.held.rows[i].id, i).second)
                return refused(output.path + " holds the id \"" + output.held.rows[i].id + "\" twice (rows " +
                               std::to_string(output.held_ids[output.held.rows[i].id] + 1) + " and " +
                               std::to_string(i + 1) + "): two runs wrote it; it cannot be resumed");
        if (output.held.torn && !output.file.cut_to(off_t(output.held.whole_bytes)))
            return {1, "cannot cut the torn last row off " + output.path};
    } else if (!output.file.cut_to(0)) {
        return {1, "cannot empty " + output.path};
    }
    output.written = true;
    if (output.csv && output.held.header.empty() && !output.file.write(header)) return write_failed(output.path);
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
        if (!summary_file.file.cut_to(0) || !summary_file.file.append_and_close(summary_json(summary)))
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
        if (output->wanted() && output->file.locks_unavailable())
            unlocked += (unlocked.empty() ? "" : " and ") + output->path;
    if (!unlocked.empty())
        err << "bandlvl-corpus: warning: the file system of " << unlocked
            << " has no locks: a second run on these outputs would not be refused\n";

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
    if (workers.empty() && !jobs.empty()) return {1, "cannot start a worker thread: " + not_started};
    if (!not_started.empty() && !options.quiet)
        err << "bandlvl-corpus: " << workers.size() << " of " << n_workers
            << " workers started (the system refused more threads: " << not_started << ")\n";

    progress_meter progress(err, err_is_terminal, options.quiet, long(shard_pairs.size()));
    summary_builder summary(options.outputs.group_by);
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
        while (!(outcome = queue.wait_for(next_job, std::chrono::milliseconds(200)))) {
            // (An outcome put before the last worker ended is there now.)
            if (lost != nothing_lost || running == 0) {
                outcome = queue.wait_for(next_job, std::chrono::milliseconds(0));
                break;
            }
            progress.show();
        }
        if (!outcome) {
            result = {1, std::string(lost == resource_lost ? "the system refused a worker a resource"
                                                           : "out of memory in the workers") +
                             " at pair \"" + pair.id +
                             "\": the rows before it are written; resume with fewer workers (-j) or more memory"};
            break;
        }
        if (csv.wanted() && !csv.holds(pair.id) && !csv.file.write(csv_row(pair, *outcome, n_bands, with_delay))) {
            result = write_failed(csv.path);
            break;
        }
        if (jsonl.wanted() && !jsonl.holds(pair.id) &&
            !jsonl.file.write(jsonl_record(pair, *outcome, with_delay))) {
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
    for (table_output* output : {&csv, &jsonl})
        if (output->wanted() && !output->file.close()) return write_failed(output->path);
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

    summary_builder summary(outputs.group_by);
    bool summarised = false;
    for (table_output* output : {&csv, &jsonl}) {
        if (!output->wanted()) continue;
        const std::string& path = output->path;
        std::vector<table_file> parts(static_cast<std::size_t>(shards));
        std::size_t total = 0;
        for (int k = 0; k < shards; ++k) {
            const std::string part = shard_path(path, k, shards);
            table_file& t = parts[std::size_t(k)];
            std::string error;
            if (const long holder = lock_holder(part); holder != 0)
                return {1, part + " is still being written (process " + std::to_string(holder) +
                               "): merge when every shard has finished"};
            if (!(output->csv ? read_csv_table(part, t, error) : read_jsonl_table(part, t, error)))
                return refused(error + " (merge needs the shards this tool wrote)");
            if (!t.exists) return {1, "no shard file " + part};
            if (t.torn) return {1, part + " ends in a torn row: resume that shard first"};
            if (output->csv && t.header != parts[0].header)
                return {1, part + " has other columns than " + shard_path(path, 0, shards)};
            total += t.rows.size();
        }
        // Shard k holds the pairs k, k + N, k + 2N ...: complete shards hold
        // the most rows up to the last shard that has them, one less after
        // it. A shard with fewer is unfinished (the first such is named).
        std::size_t most = 0, last_with_most = 0;
        for (const table_file& part : parts) most = std::max(most, part.rows.size());
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (parts[k].rows.size() == most) last_with_most = k;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::size_t expected = k <= last_with_most ? most : most - 1;
            if (parts[k].rows.size() != expected)
                return {1, shard_path(path, int(k), shards) + " has " + std::to_string(parts[k].rows.size()) +
                               " rows where a complete shard of " + std::to_string(total) + " has " +
                               std::to_string(expected) + ": is every shard finished?"};
        }
        output_file& file = output->file;
        output->written = true;
        if (!file.cut_to(0)) return {1, "cannot empty " + path};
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
