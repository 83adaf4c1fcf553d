// The module's tables: Result.to_row, measure_corpus and corpus_summary over
// the corpus runner's in-process API (bandlvl/corpus.h).
#include "corpus.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "arguments.h"
#include "bandlvl/corpus.h"
#include "errors.h"
#include "results.h"

namespace bandlvl::python {

namespace {

// Turns corpus table rows into Python dicts and back, and runs the corpus runner on behalf of
// Python. result_row and measure_corpus both end in row_dict, so one Result and a whole run give
// cells of the same types. corpus_summary goes the other way: cell_text prints each value back,
// the runner's summary is built from those cells, and its JSON is parsed into Python objects.
// Arguments are read and checked while the interpreter lock is held; the long computations run
// without it, and the progress callback takes it back for each call. bind_corpus comes last, once
// the module already has its Result class.
py::object text_value(const std::string& text)
{
    // Names keep their bytes: what is not UTF-8 comes as os.fsdecode gives it.
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A cell as Python takes it: text as str, integers as int, numbers as the float
// that the printed value reads back to; an empty number cell is None.
py::object cell_value(const corpus::field& f)
{
    // Text is tested before emptiness, so an empty text cell stays the str "" and only an empty
    // number cell becomes None.
    if (f.kind == corpus::value_kind::text) return text_value(f.value);
    if (f.value.empty()) return py::none();
    // Python parses the digits itself, so an integer of any length keeps all of them.
    if (f.kind == corpus::value_kind::integer)
        return py::reinterpret_steal<py::object>(PyLong_FromString(f.value.c_str(), nullptr, 10));
    return py::float_(std::strtod(f.value.c_str(), nullptr));
}

// A dict keeps insertion order, so the keys follow the table's column order, which a DataFrame
// built from the rows then shows. If a column name came twice, the later cell would replace the
// earlier one.
py::dict row_dict(const corpus::row& row)
{
    py::dict d;
    for (const corpus::field& f : row) d[text_value(f.column)] = cell_value(f);
    return d;
}

// A Python value back as its cell: None empty, a float printed to read back
// to itself, a str with its bytes.
std::string cell_text(py::handle value, const std::string& column)
{
    if (value.is_none()) return {};
    // bool is a subclass of int in Python, so this test must come before the int test; otherwise
    // True would be taken as an integer.
    if (PyBool_Check(value.ptr()))
        throw py::type_error("column " + column + " holds a bool; rows hold str, int, float or None");
    // fsencode undoes the decoding in text_value, so bytes of a name that are not UTF-8 come back
    // unchanged.
    if (PyUnicode_Check(value.ptr()))
        return py::bytes(py::module_::import("os").attr("fsencode")(value));
    if (PyLong_Check(value.ptr())) return py::str(value);
    if (PyFloat_Check(value.ptr())) {
        const double v = PyFloat_AsDouble(value.ptr());
        // NaN and the infinities are spelled here in forms that strtod reads back, so they survive
        // the way through cell_value again.
        if (std::isnan(v)) return "nan";
        if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
        return py::repr(value);
    }
    throw py::type_error("column " + column + " holds " + type_name(value) +
                         "; rows hold str, int, float or None");
}

// Python's own parser builds the result: JSON objects become dicts and null becomes None. It needs
// the interpreter lock.
py::object parse_summary(const std::string& json)
{
    return py::module_::import("json").attr("loads")(py::str(json));
}

double milliseconds_argument(py::handle value, const char* name)
{
    // The type is tested before converting because float() would also parse a str such as "500".
    // bool is refused by name since it passes the index test like any int; NaN gets through here,
    // so the caller's range test has to catch it.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr())))
        throw py::type_error(std::string(name) + " must be a number of milliseconds, not " + type_name(value));
    return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
}

}  // namespace

// Rebuilds from a Result the pair and measurement that the runner's row_of takes, so the columns
// and their formatting come from the same code as a corpus run rather than from a second copy
// here.
py::dict result_row(const py_result& r, py::object id)
{
    // A None path, as for a signal given as an array, becomes an empty string.
    const auto name = [](const py::object& o) { return o.is_none() ? std::string() : path_argument(o); };
    // The members are filled by position, so their order matters. An id can be any object, since
    // str() is applied to it: 7 names the row "7".
    corpus::measured_pair pair{id.is_none() ? name(r.evaluated) : std::string(py::str(id)), name(r.reference),
                               name(r.evaluated), name(r.vad), name(r.mask), r.delay_option};
    files_result measured;
    measured.analysis = r.result;
    // An estimate is tested first, so it wins even if a delay option is set as well.
    measured.delay = r.delay_estimated ? delay_found::estimated
                     : r.delay_option  ? delay_found::given
                                       : delay_found::none;
    measured.delay_peak = r.delay_peak;
    measured.samples_reference = r.samples_reference;
    measured.samples_evaluated = r.samples_evaluated;
    for (const auto& [token, text] : r.warnings) {
        warning_kind kind{};
        // A token that warning_kind_of does not know leaves no warning in the row.
        if (warning_kind_of(token, kind)) measured.warnings.push_back({kind, text});
    }
    return row_dict(corpus::row_of(pair, measured));
}

// Checks the whole request first (pair source, settings, delay, jobs, pandas), so a refused
// argument raises before any pair is measured. Then it runs the runner without the lock and
// converts its rows once the lock is back.
py::object measure_corpus(py::object reference_dir, py::object processed_dir, py::object pair_list,
                          py::object vad_dir, const std::string& vad_missing, py::object fs, py::object jobs,
                          bool as_frame, py::object progress, py::object frame_length, py::object fft_length,
                          py::object band_set, py::object start_band, py::object stop_band, py::object delay,
                          py::object align, bool extended_rates)
{
    corpus::pair_source source;
    if (!pair_list.is_none()) {
        if (!reference_dir.is_none() || !processed_dir.is_none() || !vad_dir.is_none())
            throw py::value_error("give pair_list or the folders (reference_dir, processed_dir, vad_dir), not both");
        source.list_path = path_argument(pair_list);
    } else {
        if (reference_dir.is_none() || processed_dir.is_none())
            throw py::value_error("no pairs: give reference_dir and processed_dir, or pair_list");
        source.reference_dir = path_argument(reference_dir);
        source.processed_dir = path_argument(processed_dir);
        if (!vad_dir.is_none()) source.vad_dir = path_argument(vad_dir);
    }
    if (vad_missing != "error" && vad_missing != "none")
        throw py::value_error("vad_missing must be \"error\" or \"none\", not \"" + vad_missing + "\"");
    source.measure_without_vad = vad_missing == "none";

    corpus::run_settings run;
    run.rate_given = !fs.is_none();
    if (run.rate_given && (PyBool_Check(fs.ptr()) || !(PyFloat_Check(fs.ptr()) || PyIndex_Check(fs.ptr()))))
        throw py::type_error("fs must be a number of Hz or None, not " + type_name(fs));
    // With fs None, 16000 Hz lets the settings be built and checked, while rate_given stays false
    // to tell the runner that no rate was asked for.
    const double fs_value = run.rate_given ? py::cast<double>(py::float_(fs)) : 16000.0;
    // Filled by position. The fixed 1 is the thread count: the frames of a pair are measured on
    // one thread, and the parallel work comes from jobs.
    const python_settings given = make_settings(
        {fs_value, frame_length, fft_length, band_set, start_band, stop_band, delay, py::int_(1), extended_rates},
        false, false);
    run.analysis = given.settings;
    if (const analysis_error checked = check_settings(run.analysis); !checked.ok())
        raise_analysis_error(checked, given);
    // A delay of 0 counts as no delay, so delay=0 with align=500 is accepted, while delay=160 with
    // align=500 raises below.
    if (run.analysis.delay != 0) {
        run.align = delay_found::given;
        run.delay = run.analysis.delay;
    }
    if (!align.is_none()) {
        if (run.align != delay_found::none) throw py::value_error("delay and align cannot both be given");
        run.align = delay_found::estimated;
        run.align_max_ms = milliseconds_argument(align, "align");
        // Written as a negated range so that NaN is refused too: each comparison with NaN is
        // false, which makes the whole condition true.
        if (!(run.align_max_ms > 0.0 && run.align_max_ms <= delay_max_ms_limit))
            throw py::value_error("align: the search range must lie above 0 and at most 5000 ms, not " +
                                  std::string(py::str(align)) + " ms");
    }
    python_settings job_count;
    run.jobs = jobs.is_none() ? 0 : integer_argument<int>(jobs, "jobs", "jobs", job_count);
    if (run.jobs < 0) throw py::value_error("jobs must be 0 (one per core) or more, not " + std::string(py::str(jobs)));

    // Called only for its ImportError: without pandas the call fails here, not after a long run.
    pandas_module_for(as_frame);
    // Progress: an object with update(n) (a tqdm bar) or a callable, given the
    // pairs finished since the last call; a bar without a total gets one.
    const bool has_update = !progress.is_none() && py::hasattr(progress, "update");
    // An update method is preferred over calling the object itself. With progress None, report is
    // None too, and the callback does not call it.
    const py::object report = has_update ? progress.attr("update") : progress;
    long reported = 0;
    // Called as each row is ready, also without progress: Ctrl-C stops the
    // run there (KeyboardInterrupt), with the rows so far dropped.
    const corpus::progress_callback callback = [&](long done, long total) {
        // The run is started with the lock released, so it must be taken before any Python object
        // is touched.
        py::gil_scoped_acquire locked;
        try {
            if (!progress.is_none()) {
                if (done == 0 && has_update && py::hasattr(progress, "total") && progress.attr("total").is_none())
                    progress.attr("total") = total;
                // The runner gives running totals and the bar wants increments: done at 3 and then
                // 5 reports 3 and then 2. A call with done 0 reports nothing.
                if (done > reported) report(done - reported);
                reported = done;
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        } catch (py::error_already_set& e) {
            // The exception is put back as pending on the thread that runs the callback. The check
            // after the run finds it only if that is the thread that called measure_corpus.
            e.restore();  // raised once the run has stopped
            return false;
        }
        return true;
    };
    corpus::run_result result;
    corpus::run_error error;
    {
        // The inner scope ends the release, so the lock is held again before the error check and
        // the row conversion.
        py::gil_scoped_release unlocked;
        error = corpus::run(source, run, callback, result);
    }
    // Tested before the runner's own error, so that Ctrl-C or an exception from progress reaches
    // the caller as itself and not as a ValueError about a stopped run.
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!error.ok()) throw py::value_error(error.message.empty() ? "the run stopped" : error.message);

    py::list rows;
    for (const corpus::row& row : result.rows) rows.append(row_dict(row));
    if (!as_frame) return rows;
    return pandas_module_for(true).attr("DataFrame")(rows);
}

// Returns an empty module object when as_frame is false, which callers must not use.
py::module_ pandas_module_for(bool as_frame)
{
    if (!as_frame) return {};
    try {
        return py::module_::import("pandas");
    } catch (py::error_already_set& e) {
        // Only a failed import gets the message below; other exceptions, such as
        // KeyboardInterrupt, pass unchanged.
        if (!e.matches(PyExc_ImportError)) throw;
        throw py::import_error("as_frame=True needs pandas, which cannot be imported (" +
                               std::string(py::str(e.value())) +
                               "); install it (python3-pandas) or take the rows as a list of dicts");
    }
}

py::object corpus_summary(py::iterable rows, int group_by)
{
    std::vector<corpus::row> table;
    for (py::handle item : rows) {
        if (!PyDict_Check(item.ptr()))
            throw py::type_error("corpus_summary takes rows as measure_corpus returns them (dicts), not " +
                                 type_name(item));
        corpus::row row;
        for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(item)) {
            const std::string column = py::str(key);
            // Each cell is marked as text whatever its Python type was; its printed value carries
            // the number, so 3 becomes "3" and None becomes an empty cell.
            row.push_back({column, cell_text(value, column), corpus::value_kind::text});
        }
        table.push_back(std::move(row));
    }
    if (group_by < 0) throw py::value_error("group_by must be 0 (no groups) or a folder level above 0");
    std::string json, error;
    bool ok = false;
    {
        // The table and both output strings are plain C++ data by now, so no Python object is
        // touched while the lock is released.
        py::gil_scoped_release unlocked;
        ok = corpus::summary_of(table, group_by, json, error);
    }
    if (!ok) throw py::value_error("rows that no corpus run writes: " + error);
    return parse_summary(json);
}

const char* const to_row_doc =
    "to_row(self, id=None)\n--\n\n"
    "to_row(id=None) -> dict\n\n"
    "The Result as one row of bandlvl-corpus's CSV table: the same column names\n"
    "(band_K_db, band_K_sum_ref, band_K_sum_eval for each band of the band set)\n"
    "and values (text as str, counts as int, numbers as the float the printed\n"
    "value reads back to, an empty cell as None). id names the row (default: the\n"
    "processed file's path; empty for arrays). The delay columns are there when a\n"
    "delay was given (not 0) or estimated, as with bandlvl-corpus --delay/--align.";

// The parameter names and defaults stand twice in this text and once more in bind_corpus. Nothing
// ties them together, so change all of them at once.
const char* const measure_corpus_doc =
    "measure_corpus(reference_dir=None, processed_dir=None, *, pair_list=None, vad_dir=None, "
    "vad_missing='error', fs=None, jobs=0, as_frame=False, progress=None, frame_length=None, "
    "fft_length=None, band_set=1, start_band=0, stop_band=24, delay=0, align=None, extended_rates=False)\n"
    "--\n\n"
    "measure_corpus(reference_dir=None, processed_dir=None, *, pair_list=None,\n"
    "               vad_dir=None, vad_missing='error', fs=None, jobs=0,\n"
    "               as_frame=False, progress=None, frame_length=None,\n"
    "               fft_length=None, band_set=1, start_band=0, stop_band=24,\n"
    "               delay=0, align=None, extended_rates=False) -> list of dict\n\n"
    "Runs bandlvl-corpus's runner in this process: the pairs of two folders\n"
    "(matched by relative path, every subfolder searched; VAD files from vad_dir)\n"
    "or of a tab-separated pair_list (columns id, reference, processed, optionally\n"
    "vad and mask), measured on jobs threads (0: one per core) without the\n"
    "interpreter lock. Returns one dict per pair in the run's order, with the CSV\n"
    "table's column names and values (see Result.to_row); a pair that failed is a\n"
    "row with status 'error' and its message in error. as_frame=True returns a\n"
    "pandas DataFrame of the rows. progress: a tqdm bar (its update(n) is called,\n"
    "and its total set when None) or a callable, given the number of pairs\n"
    "finished since the last call. Folders or a list that cannot give pairs, and\n"
    "refused settings, raise ValueError. For the command line: bandlvl-corpus.";

const char* const corpus_summary_doc =
    "corpus_summary(rows, *, group_by=0)\n--\n\n"
    "corpus_summary(rows, *, group_by=0) -> dict\n\n"
    "The summary that bandlvl-corpus writes (--summary) for rows as\n"
    "measure_corpus returns them: pairs, ok, failed, the statistics of\n"
    "weighted_snr, lsd_bin_mean and lsd_band_mean (count, mean, std, median,\n"
    "p5, p95, min, max; None where there is none) and the bands pooled over the\n"
    "pairs; group_by as --group-by. Rows that no run writes raise ValueError.";

void bind_corpus(py::module_& m)
{
    // Raises AttributeError when Result is not in the module yet, so the class must be bound
    // before this function is called.
    const py::object result_class = m.attr("Result");
    // The method is attached by hand to the finished class: is_method makes the first argument
    // self, and sibling chains it to a to_row that already exists instead of hiding it.
    result_class.attr("to_row") = py::cpp_function(&result_row, py::name("to_row"), py::is_method(result_class),
                                                   py::sibling(py::getattr(result_class, "to_row", py::none())),
                                                   py::arg("id") = py::none(), to_row_doc);
    m.def("measure_corpus", &measure_corpus, measure_corpus_doc, py::arg("reference_dir") = py::none(),
          py::arg("processed_dir") = py::none(), py::kw_only(), py::arg("pair_list") = py::none(),
          py::arg("vad_dir") = py::none(), py::arg("vad_missing") = "error", py::arg("fs") = py::none(),
          py::arg("jobs") = 0, py::arg("as_frame") = false, py::arg("progress") = py::none(),
          py::arg("frame_length") = py::none(), py::arg("fft_length") = py::none(), py::arg("band_set") = 1,
          py::arg("start_band") = 0, py::arg("stop_band") = 24, py::arg("delay") = 0,
          py::arg("align") = py::none(), py::arg("extended_rates") = false);
    m.def("corpus_summary", &corpus_summary, corpus_summary_doc, py::arg("rows"), py::kw_only(),
          py::arg("group_by") = 0);
}

}  // namespace bandlvl::python
