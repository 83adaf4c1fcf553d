// The module's bindings: the Python names of the verbs, the Result, Band
// and Frames classes and the Analyzer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "base/text_format.h"
#include "corpus.h"
#include "docs.h"
#include "errors.h"
#include "measure.h"
#include "results.h"

namespace py = pybind11;

// Builds the Python face of the module when it is imported: the classes that carry values out, the
// functions that measure or estimate a delay, and the incremental Analyzer. The result classes are
// thin read-only views whose getters reach into the C++ structures, while the work itself is done
// by functions defined elsewhere. A Result holds its Band lines and, when asked for, a Frames
// object, and the first two can be turned into dictionaries, as can Frames. An Analyzer is used in
// order: construct, feed, then finish for the Result. Names, defaults and docstrings given here
// are what Python callers depend on.
PYBIND11_MODULE(_bandlvl, m)
{
    using namespace bandlvl;
    using namespace bandlvl::python;
    // The options object is scoped: its choices apply to each binding made while it lives and are
    // undone by its destructor. It therefore has to stay a named local that lasts to the end of
    // the module body.
    py::options options;
    // With generated signatures off, the docstrings supply their own. A text that opens with
    // "name(arguments)", then "--" and a blank line, is split by CPython, which offers the first
    // part as __text_signature__ and the rest as __doc__. Changing that opening shape would break
    // what inspect.signature shows.
    options.disable_function_signatures();

    m.doc() = module_doc;
    m.attr("__version__") = BANDLVL_VERSION;
    // Whether this build reads sound files (WAV, FLAC ...) or headerless PCM only.
    m.attr("_sound_files") = bool(BANDLVL_WITH_SNDFILE);
    // The class is made during import and kept as a module attribute, so Python code can name it
    // in a warnings filter.
    m.attr("MeasurementWarning") = make_measurement_warning();

    // No constructor is bound, so Python code cannot build a Band directly; besides those handed
    // out by the module, one can come from unpickling. is_operator makes a comparison with a
    // foreign type return NotImplemented, so band == 3 is False instead of a TypeError. Defining
    // __eq__ without __hash__ also makes pybind11 mark the class unhashable, so a Band cannot be a
    // set member or a dictionary key. The same holds for Frames and Result. band_state and
    // band_from_state have to agree on the tuple's layout.
    py::class_<band_values>(m, "Band", "One line of the per-band report.")
        .def_readonly("band", &band_values::band, "band index")
        .def_readonly("lower_hz", &band_values::lower_hz, "lower band edge, Hz")
        .def_readonly("upper_hz", &band_values::upper_hz, "upper band edge, Hz")
        .def_readonly("ratio_db", &band_values::ratio_db, "energy ratio Out/In, dB")
        .def_readonly("ratio_percent", &band_values::ratio_percent, "energy ratio Out/In as a change in percent")
        .def_readonly("sum_ref", &band_values::sum_ref, "band energy sum of the reference")
        .def_readonly("sum_eval", &band_values::sum_eval, "band energy sum of the processed signal")
        .def("to_dict", &band_dict,
             "to_dict(self)\n--\n\nto_dict() -> dict\n\nThe band as the JSON line writes it: band, lower_hz, upper_hz,\n"
             "ratio_db, ratio_percent, sum_ref, sum_eval.")
        .def("__eq__", [](const band_values& a, const band_values& b) { return same_band(a, b); }, py::is_operator())
        .def(py::pickle([](const band_values& b) { return band_state(b); },
                        [](const py::tuple& t) { return band_from_state(t); }))
        .def("__repr__", [](const band_values& b) {
            // Seventeen significant digits let a double be read back exactly, at the price of
            // texts such as 0.10000000000000001 for 0.1. The percentage and the two energy sums
            // are left out of the text, so two unequal bands can print alike.
            std::string text;
            append_format(text, "Band(band=%d, lower_hz=%.17g, upper_hz=%.17g, ratio_db=%.17g)", b.band,
                          b.lower_hz, b.upper_hz, b.ratio_db);
            return text;
        });

    // The length is the size of the frame column alone, which stands for the others because each
    // has one element per frame. The attributes are bound read-only, so a column cannot be
    // replaced by assignment from Python.
    py::class_<py_frames>(m, "Frames",
                          "Per-frame values, one element per frame that both signals delivered\n"
                          "(the columns of the command line's --frames file). The four measures\n"
                          "are NaN for frames the mask skipped. The arrays are read-only.")
        .def_readonly("frame", &py_frames::frame, "frame index (int64)")
        .def_readonly("start_s", &py_frames::start_s, "start time of the frame in the reference, s (float64)")
        .def_readonly("evaluated_start_s", &py_frames::evaluated_start_s,
                      "start time of the frame in the processed signal, s (float64): start_s plus the\n"
                      "delay's duration")
        .def_readonly("vad_flag", &py_frames::vad_flag, "VAD flag (int16; 1 without VAD)")
        .def_readonly("mask_flag", &py_frames::mask_flag, "first mask value (int16; 1 without mask)")
        .def_readonly("measured", &py_frames::measured, "the mask selected the frame (bool)")
        .def_readonly("frame_level", &py_frames::frame_level, "frame level, dB (float32)")
        .def_readonly("frame_snr", &py_frames::frame_snr, "frame SNR, dB (float32)")
        .def_readonly("frame_lsd_bin", &py_frames::frame_lsd_bin, "bin log-spectral distance, dB (float32)")
        .def_readonly("frame_lsd_band", &py_frames::frame_lsd_band, "band log-spectral distance, dB (float32)")
        .def("__len__", [](const py_frames& f) { return f.frame.size(); })
        .def("to_dict",
             [](const py_frames& f) {
                 // A dict keeps insertion order, so the order of these assignments is the order of
                 // the columns a caller iterates over. The keys repeat the attribute names bound
                 // above; a new column has to be added in both places.
                 py::dict d;
                 d["frame"] = f.frame;
                 d["start_s"] = f.start_s;
                 d["evaluated_start_s"] = f.evaluated_start_s;
                 d["vad_flag"] = f.vad_flag;
                 d["mask_flag"] = f.mask_flag;
                 d["measured"] = f.measured;
                 d["frame_level"] = f.frame_level;
                 d["frame_snr"] = f.frame_snr;
                 d["frame_lsd_bin"] = f.frame_lsd_bin;
                 d["frame_lsd_band"] = f.frame_lsd_band;
                 return d;
             },
             "to_dict(self)\n--\n\nto_dict() -> dict\n\nThe arrays under the frames CSV's column names.")
        .def("__eq__", [](py_frames& a, py_frames& b) { return same_frames(a, b); }, py::is_operator())
        .def(py::pickle([](py_frames& f) { return frames_state(f); },
                        [](const py::tuple& t) { return frames_from_state(t); }));

    // The getters are lambdas because the values sit inside nested members: measured values in
    // result, requested ones in result.settings and those in use after set-up in result.setup.
    // Widening a float to double is exact, so a stored single 0.1 shows as 0.10000000149011612.
    // The bands getter returns by value, so each access builds a new list, and appending to or
    // removing from that list leaves the Result as it was. Code that reads bands in a loop should
    // fetch the list once.
    py::class_<py_result>(m, "Result",
                          "The values of one measured pair: both report layouts, every band, the\n"
                          "counts and the analysis as used. Single-precision values are Python\n"
                          "floats holding the single value exactly.")
        .def_property_readonly("weighted_snr", [](const py_result& r) { return double(r.result.weighted_snr); },
                               "energy-weighted segmental SNR, dB (compact layout)")
        .def_property_readonly("lsd_bin_mean", [](const py_result& r) { return double(r.result.lsd_bin_mean); },
                               "bin-averaged log-spectral distance, dB")
        .def_property_readonly("lsd_band_mean", [](const py_result& r) { return double(r.result.lsd_band_mean); },
                               "band-averaged log-spectral distance, dB")
        .def_property_readonly("frames_read", [](const py_result& r) { return r.result.frames_read; },
                               "frames that both signals delivered")
        .def_property_readonly("frames_measured", [](const py_result& r) { return r.result.frames_measured; },
                               "frames the mask selected")
        .def_property_readonly("vad_active_frames", [](const py_result& r) { return r.result.vad_active_frames; },
                               "measured frames whose band energies were taken (VAD active)")
        .def_property_readonly("fs", [](const py_result& r) { return double(r.result.settings.Fs); },
                               "sampling frequency, Hz")
        .def_property_readonly("l_frame", [](const py_result& r) { return r.result.setup.l_frame; },
                               "frame length in use, samples")
        .def_property_readonly("l_fft", [](const py_result& r) { return r.result.setup.l_fft; },
                               "analysis window length in use, samples")
        .def_property_readonly("l_fft_raised", [](const py_result& r) { return r.result.setup.l_fft_raised; },
                               "the window was lengthened for the lowest band (the command line warns)")
        .def_property_readonly("n_fft", [](const py_result& r) { return r.result.setup.n_fft; },
                               "transform size")
        .def_property_readonly("bin_hz", [](const py_result& r) { return double(r.result.setup.bin_hz); },
                               "bin spacing, Hz")
        .def_property_readonly("band_set", [](const py_result& r) { return r.result.settings.band_set; },
                               "band edge set")
        .def_property_readonly("start_band", [](const py_result& r) { return r.result.settings.start_band; },
                               "first band")
        .def_property_readonly("stop_band", [](const py_result& r) { return r.result.settings.stop_band; },
                               "last band of the log-spectral distance")
        .def_property_readonly("bands", [](const py_result& r) { return r.result.bands; },
                               "the per-band report's lines, a list of Band")
        .def_readonly("frames", &py_result::frames, "per-frame values (Frames) when frames=True, else None")
        .def_property_readonly("delay_samples", [](const py_result& r) { return r.result.settings.delay; },
                               "samples the processed signal was taken to lag the reference (given or estimated)")
        .def_property_readonly("delay_peak",
                               [](const py_result& r) {
                                   // The flag decides, not the number, so an estimated peak of 0.0
                                   // is still returned as 0.0 and not as None. Both branches are
                                   // wrapped in py::object because the conditional operator needs
                                   // one common type.
                                   return r.delay_estimated ? py::object(py::float_(r.delay_peak))
                                                            : py::object(py::none());
                               },
                               "the estimate's normalised cross-correlation peak (align), else None")
        .def_property_readonly("warnings",
                               [](const py_result& r) {
                                   // Collected in a list because it can grow, then frozen into a
                                   // tuple so that callers cannot alter it. Both are built anew on
                                   // each access, and a Result without warnings gives an empty
                                   // tuple.
                                   py::list kept;
                                   // Each entry becomes a two-element tuple, so Python code can
                                   // unpack it as "for kind, text in result.warnings".
                                   for (const auto& [kind, text] : r.warnings) kept.append(py::make_tuple(kind, text));
                                   return py::tuple(kept);
                               },
                               "what the measurement noticed, in the order found: a tuple of (kind, text),\n"
                               "kind one of \"length_mismatch\", \"no_frame_measured\", \"l_fft_raised\",\n"
                               "\"float_below_step\", \"float_not_finite\", \"mp3_delay_unknown\" (the corpus\n"
                               "table's tokens); each was also issued as a bandlvl.MeasurementWarning")
        .def("to_dict", &result_dict,
             "to_dict(self)\n--\n\nto_dict() -> dict\n\n"
             "The values under the JSON line's field names: version, reference, evaluated,\n"
             "vad, mask (paths from measure_files, else None), Fs, l_frame, l_fft, n_fft,\n"
             "band_set, start_band, stop_band, frames_read, frames_measured,\n"
             "vad_active_frames, weighted_snr, lsd_bin_mean, lsd_band_mean and bands (a\n"
             "list of Band.to_dict()), with delay_samples, delay_estimated and delay_peak\n"
             "after stop_band when a delay was given (not 0) or estimated, as the command\n"
             "line's --delay and --align add them, and last warnings, a list of {\"kind\": ...,\n"
             "\"text\": ...} (Result.warnings). The command line's results and compact_output fields\n"
             "describe its results file and are not here. A value that is not finite stays\n"
             "a float here, where the JSON line writes null.")
        .def("__eq__", [](const py_result& a, const py_result& b) { return same_result(a, b); }, py::is_operator())
        .def(py::pickle([](const py_result& r) { return result_state(r); },
                        [](const py::tuple& t) { return result_from_state(t); }))
        .def("__repr__", [](const py_result& r) {
            // Nine significant digits are enough to read a single-precision value back exactly,
            // where the doubles in Band need seventeen; a stored single 0.1 prints as 0.100000001.
            std::string text;
            // The format letters and the arguments have to agree in number, order and type: %lld
            // needs the cast to long long whatever integer type frames_read has, and %zu matches
            // the size of bands.
            append_format(text,
                          "Result(weighted_snr=%.9g, lsd_bin_mean=%.9g, lsd_band_mean=%.9g, frames_read=%lld, "
                          "bands=%zu)",
                          double(r.result.weighted_snr), double(r.result.lsd_bin_mean),
                          double(r.result.lsd_band_mean), static_cast<long long>(r.result.frames_read),
                          r.result.bands.size());
            return text;
        });

    // Unlike the three classes above, this one binds neither __eq__ nor pickling, so two estimates
    // with the same values compare unequal unless they are the same object, and pickling one
    // fails. Every property reads the wrapped estimate, including lag and peak when the estimate
    // is not trusted, so callers have to look at trusted or status before relying on the delay.
    py::class_<py_delay>(m, "DelayEstimate", delay_estimate_doc)
        .def_property_readonly("delay_samples", [](const py_delay& d) { return d.estimate.lag; },
                               "samples the processed signal lags the reference (negative: leads)")
        .def_property_readonly("peak", [](const py_delay& d) { return d.estimate.peak; },
                               "normalised cross-correlation at delay_samples")
        .def_property_readonly("trusted", [](const py_delay& d) { return d.estimate.ok(); },
                               "the estimate passes every rule that --align holds it to")
        .def_property_readonly("status", [](const py_delay& d) { return delay_status_name(d.estimate.status); },
                               "\"ok\", or the first rule failed: \"silent_reference\", \"silent_processed\",\n"
                               "\"weak_peak\", \"peak_at_edge\" or \"ambiguous_peak\"")
        .def_property_readonly("reason",
                               [](const py_delay& d) {
                                   // Tests the same ok() as the trusted property, so reason is
                                   // None exactly when trusted is True.
                                   return d.estimate.ok() ? py::object(py::none()) : py::object(py::str(d.estimate.message));
                               },
                               "why the estimate is not trusted (one line), None when it is")
        .def_property_readonly("second_delay_samples", [](const py_delay& d) { return d.estimate.second_lag; },
                               "lag of the second peak, outside the main lobe (0 when none)")
        .def_property_readonly("second_peak", [](const py_delay& d) { return d.estimate.second_peak; },
                               "the second peak's value (0 when none)")
        .def_property_readonly("max_lag", [](const py_delay& d) { return d.estimate.max_lag; },
                               "the lags searched: -max_lag .. +max_lag samples")
        .def("__repr__", [](const py_delay& d) {
            std::string text;
            // The flag is spelled True or False by hand, as Python prints it, because printf-style
            // formats have no letter for a bool. The lag is cast to match %lld and keeps its sign,
            // so a processed signal that leads by 5 samples shows delay_samples=-5.
            append_format(text, "DelayEstimate(delay_samples=%lld, peak=%.17g, trusted=%s, status='%s')",
                          static_cast<long long>(d.estimate.lag), d.estimate.peak, d.estimate.ok() ? "True" : "False",
                          delay_status_name(d.estimate.status));
            return text;
        });

    // pybind11 pairs these names with the C++ parameters by position, so reordering the parameters
    // of measure requires the same change here. Everything after kw_only must be passed by
    // keyword, which lets later options be added or moved without breaking callers. Defaults
    // become Python objects once, at import, and not at each call.
    m.def("measure", &measure, measure_doc, py::arg("reference"), py::arg("processed"), py::arg("fs"),
          py::kw_only(), py::arg("frame_length") = py::none(), py::arg("fft_length") = py::none(),
          py::arg("band_set") = 1, py::arg("start_band") = 0, py::arg("stop_band") = 24,
          py::arg("vad") = py::none(), py::arg("mask") = py::none(), py::arg("frames") = false,
          py::arg("delay") = 0, py::arg("threads") = 1, py::arg("align") = py::none(),
          py::arg("extended_rates") = false);
    // Here fs may be omitted and then arrives as None, whereas measure requires it; it can still
    // be given as the third positional argument. The remaining options and defaults repeat those
    // of measure and need to be kept in step by hand. The full qualification matters because both
    // namespaces are opened above: a function of the same name in the outer one would make the
    // short form ambiguous.
    m.def("measure_files", &bandlvl::python::measure_files, measure_files_doc, py::arg("reference_path"),
          py::arg("processed_path"), py::arg("fs") = py::none(), py::kw_only(), py::arg("frame_length") = py::none(),
          py::arg("fft_length") = py::none(), py::arg("band_set") = 1, py::arg("start_band") = 0,
          py::arg("stop_band") = 24, py::arg("vad") = py::none(), py::arg("mask") = py::none(),
          py::arg("frames") = false, py::arg("delay") = 0, py::arg("threads") = 1, py::arg("align") = py::none(),
          py::arg("extended_rates") = false);
    // With no kw_only here, max_ms can also be given as the fourth positional argument. Its
    // default is taken from the shared constant, so changing that constant changes the Python
    // default too.
    m.def("estimate_delay", &bandlvl::python::estimate_delay, estimate_delay_doc, py::arg("reference"), py::arg("processed"),
          py::arg("fs"), py::arg("max_ms") = delay_default_max_ms);

    // The twelve types in init must follow the constructor's parameters, and the twelve names must
    // follow the same order. Neighbouring parameters of one type, such as the three bools for vad,
    // mask and frames, could be swapped here without a compile error. Integer settings come as
    // py::object, which leaves the type check and the range handling to the C++ side. Here vad and
    // mask are switches, with the data arriving later through feed_vad and feed_mask, while
    // measure takes them with None as the default. There is no align option, so a delay has to be
    // known when the object is made.
    py::class_<py_analyzer>(m, "Analyzer", analyzer_doc)
        .def(py::init<double, py::object, py::object, py::object, py::object, py::object, bool, bool, bool,
                      py::object, py::object, bool>(),
             analyzer_init_doc, py::arg("fs"), py::kw_only(), py::arg("frame_length") = py::none(),
             py::arg("fft_length") = py::none(), py::arg("band_set") = 1, py::arg("start_band") = 0,
             py::arg("stop_band") = 24, py::arg("vad") = false, py::arg("mask") = false,
             py::arg("frames") = false, py::arg("delay") = 0, py::arg("threads") = 1,
             py::arg("extended_rates") = false)
        .def_property_readonly("l_frame", [](const py_analyzer& a) { return a.setup().l_frame; },
                               "frame length in use, samples")
        .def_property_readonly("l_fft", [](const py_analyzer& a) { return a.setup().l_fft; },
                               "analysis window length in use, samples")
        .def_property_readonly("l_fft_raised", [](const py_analyzer& a) { return a.setup().l_fft_raised; },
                               "the window was lengthened for the lowest band")
        .def_property_readonly("n_fft", [](const py_analyzer& a) { return a.setup().n_fft; }, "transform size")
        .def("feed", &py_analyzer::feed,
             "feed(self, reference, processed)\n--\n\nfeed(reference, processed) -> None\n\n"
             "Adds samples of both signals (1-D int16 arrays, any lengths, converted as\n"
             "measure() converts them); frames are measured as soon as they are whole.",
             py::arg("reference"), py::arg("processed"))
        .def("feed_vad", &py_analyzer::feed_vad,
             "feed_vad(self, flags)\n--\n\nfeed_vad(flags) -> None\n\nAdds VAD flags, one per frame (vad=True only).", py::arg("flags"))
        .def("feed_mask", &py_analyzer::feed_mask,
             "feed_mask(self, values)\n--\n\nfeed_mask(values) -> None\n\nAdds mask values, frame_length per frame (mask=True only).",
             py::arg("values"))
        .def("finish", &py_analyzer::finish,
             "finish(self)\n--\n\nfinish() -> Result\n\n"
             "Ends the pair and returns its Result. Raises ValueError, with the command\n"
             "line's message, when data is missing. The Analyzer takes nothing after it.");

    // Runs while the options object is still alive, so bindings added to the module by this call
    // also get no generated signatures and need docstrings that carry their own.
    bind_corpus(m);
}
