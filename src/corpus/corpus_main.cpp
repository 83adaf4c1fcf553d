// bandlvl-corpus: command line, pairs, run or merge, and the exit status.
#include "corpus/corpus_main.h"

#include <csignal>
#include <iostream>
#include <new>
#include <system_error>
#include <unistd.h>

#include "corpus/command_line.h"
#include "corpus/compare_command.h"
#include "corpus/corpus_run.h"
#include "corpus/pairs.h"
#include "files/standard_descriptors.h"

namespace bandlvl {

namespace {

int run_command(int argc, char** argv);

}  // namespace

int corpus_main(int argc, char** argv)
{
    // What no check can foresee (an address-space limit, a thread the system
    // cannot start) ends the run with a message, never with an abort.
    const char* why = nullptr;
    std::string what;
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        why = "out of memory: the run needs more than the process may have";
    } catch (const std::system_error& error) {
        why = "the system refused the run a resource: ";
        what = error.what();
    } catch (const std::exception& error) {
        why = "";
        what = error.what();
    }
    std::cerr << "bandlvl-corpus: " << why << what << '\n';
    return 1;
}

namespace {

int run_command(int argc, char** argv)
{
    // Else the first output opened could take a closed one, and progress would land in the table.
    open_closed_standard_descriptors();
    // A write to a closed pipe or beyond a file size limit fails instead of
    // ending the process, so every row either reaches its file or is reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    if (is_compare_command(args)) return run_compare_command(args, std::cout, std::cerr);
    const corpus_command command = parse_corpus_command(args, std::cout, std::cerr);
    corpus_outcome outcome;
    if (command.what == corpus_command::action::done) return command.status;
    if (command.what == corpus_command::action::merge) {
        outcome = merge_shards(command.run.outputs, command.shards, command.run.quiet, std::cout);
    } else {
        corpus_pairs pairs;
        const std::string error =
            command.list_path.empty()
                ? find_folder_pairs(command.reference_dir, command.processed_dir, command.vad_dir, pairs,
                                    command.without_vad)
                : read_pair_list(command.list_path, pairs);
        if (!error.empty()) {
            outcome = {2, error};
        } else {
            if (!pairs.skipped.empty()) {
                std::cerr << "bandlvl-corpus: " << pairs.skipped.size()
                          << (pairs.skipped.size() == 1 ? " entry" : " entries")
                          << " of the folders skipped:\n";
                for (const std::string& entry : pairs.skipped) std::cerr << "bandlvl-corpus:   " << entry << '\n';
            }
            if (pairs.ignored_files > 0 && !command.run.quiet)
                std::cerr << "bandlvl-corpus: " << pairs.ignored_files
                          << (pairs.ignored_files == 1 ? " file" : " files")
                          << " ignored: neither sound files nor .pcm or .raw\n";
            if (pairs.without_vad > 0 && !command.run.quiet)
                std::cerr << "bandlvl-corpus: " << pairs.without_vad
                          << (pairs.without_vad == 1 ? " pair has" : " pairs have") << " no VAD file in "
                          << command.vad_dir << ": measured without VAD (--vad-missing none)\n";
            outcome = run_corpus(pairs, command.run, std::cout, std::cerr, ::isatty(2) == 1);
        }
    }
    if (!outcome.message.empty()) std::cerr << "bandlvl-corpus: " << outcome.message << '\n';
    std::cout.flush();
    return outcome.status;
}

}  // namespace

}  // namespace bandlvl
