// The module's exceptions, with the library's one-line messages.
#include "errors.h"

#include <string_view>
#include <utility>

#include "base/text_format.h"

namespace bandlvl::python {

namespace {

// The command line's words for an option, and the argument that Python takes
// for it.
constexpr std::pair<std::string_view, std::string_view> argument_words[] = {
    {"Error in --delay: ", "Error in delay: "},
    {"Error in --align: ", "Error in align: "},
    {"give the delay with --delay N", "give the delay with delay=N"},
    {"give the rate with -r", "give the rate with fs"},
    {"--extended-rates", "extended_rates"},
    {"compare with --align", "compare with align="},
};

// Holds one strong reference for the life of the process, so every later call hands out the same
// class and an except clause on it keeps matching.
PyObject* measurement_warning = nullptr;

// Data missing from arrays, which the command line's texts call files: what
// is missing, and where.
const char* missing_from_arrays(analysis_status status)
{
    // A null result is no failure: raise_analysis_error then takes the library's own message
    // instead.
    switch (status) {
    case analysis_status::missing_reference:
        return "missing data in the reference signal: it ends within the look-ahead of the first frame";
    case analysis_status::missing_evaluated:
        return "missing data in the processed signal: it ends within the look-ahead of the first frame";
    case analysis_status::missing_vad:
        return "missing data in the VAD flags: a frame that both signals hold has no flag";
    case analysis_status::missing_mask:
        return "missing data in the mask: a frame that both signals hold lacks some of its frame_length mask "
               "values (the mask must be as long as the processed signal)";
    default:
        return nullptr;
    }
}

// The file a failure of measure_files is about; empty for the others.
const std::string& file_of(failure kind, const file_pair& pair)
{
    // Static because the function returns a reference, which must outlive the call. The other
    // cases return members of pair, so the result is valid only while the caller's pair lives.
    static const std::string none;
    switch (kind) {
    case failure::open_reference:
    case failure::read_reference:
    case failure::sound_reference:
        return pair.reference;
    case failure::open_evaluated:
    case failure::read_evaluated:
    case failure::sound_evaluated:
        return pair.processed;
    case failure::open_vad:
    case failure::read_vad:
        return pair.vad;
    case failure::open_mask:
    case failure::read_mask:
        return pair.mask;
    default:
        return none;
    }
}

}  // namespace

std::string python_text(std::string text)
{
    // The search does not stop at the first hit, so one text can have several phrases replaced,
    // but each phrase only at its first occurrence. A text holding none of them passes through
    // unchanged.
    for (const auto& [option, argument] : argument_words)
        if (const std::size_t at = text.find(option); at != std::string::npos)
            text.replace(at, option.size(), argument);
    // Cut only at the very end of the text, and once: "bad rate !!" becomes "bad rate", while
    // marks in the middle stay.
    constexpr std::string_view exclaimed = " !!";
    if (text.ends_with(exclaimed)) text.resize(text.size() - exclaimed.size());
    return text;
}

void raise_analysis_error(const analysis_error& error, const python_settings& given)
{
    // The texts about arrays win over the library's message, which would speak of files.
    const char* missing = missing_from_arrays(error.status);
    std::string text = missing ? missing : python_text(one_line(error_message(error)));
    if (error.status == analysis_status::bad_setting) {
        // The message shows the field's saturated value; the caller gave another.
        for (const auto& [setting, value] : given.too_wide) {
            if (setting != error.setting) continue;
            // Replaces what stands between " is " and the next comma. In "N is 32767, too large"
            // the first is found at 1 and the comma at 10, so the 5 characters from 5 on give way
            // to the caller's value. A message without either mark is left as it is; a failed
            // first search makes the second fail too.
            const std::size_t at = text.find(" is ");
            const std::size_t end = text.find(',', at);
            if (at != std::string::npos && end != std::string::npos)
                text.replace(at + 4, end - at - 4, value);
        }
    }
    throw py::value_error(text);
}

void raise_files_error(const files_error& error, const file_pair& pair)
{
    std::string text = python_text(error.message);
    // Failures that are not about reading a file leave here, so the file lookup below serves
    // OSError alone.
    if (!error.unreadable) throw py::value_error(text);
    const std::string& file = file_of(error.kind, pair);
    const py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object exception;
    if (error.error_number != 0) {
        // As Python's own: "[Errno 2] Error opening reference input file: 'name'".
        const std::string named = ": " + file;
        // OSError's str() appends the filename itself, so a name left in the text would show
        // twice. For the file "ref.wav" the 9 characters of ": ref.wav" are dropped.
        if (!file.empty() && text.ends_with(named)) text.resize(text.size() - named.size());
        // Calling OSError with an errno makes Python choose the subclass, such as
        // FileNotFoundError for ENOENT. None as the filename leaves it out of str().
        exception = os_error(error.error_number, text, file.empty() ? py::object(py::none()) : py::str(file));
    } else {
        // A file the decoder refused: no errno, and the name is in the text
        // (a filename would make str() "[Errno None] None: 'name'").
        exception = os_error(text);
    }
    // The type is read from the finished object, since it may be a subclass of OSError.
    // error_already_set then picks up the error set here, so this must come before the throw.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

py::object make_measurement_warning()
{
    if (!measurement_warning) {
        // Returns a new reference, which the static pointer keeps. On failure the pointer stays
        // null and the next call tries again.
        measurement_warning = PyErr_NewExceptionWithDoc(
            "bandlvl.MeasurementWarning",
            "What a measurement noticed that did not stop it (Result.warnings): lengths that\n"
            "differ by more than a frame, no frame measured, a lengthened window, float samples\n"
            "that are not finite or below one 16-bit step, an MP3 file without its encoder delay.\n"
            "warnings.simplefilter(\"error\", bandlvl.MeasurementWarning) makes them exceptions.",
            PyExc_UserWarning, nullptr);
        if (!measurement_warning) throw py::error_already_set();
    }
    // Borrowing adds a reference for the caller, so dropping the returned object cannot free the
    // class.
    return py::reinterpret_borrow<py::object>(measurement_warning);
}

std::vector<std::pair<std::string, std::string>> python_warnings(const std::vector<file_warning>& warnings)
{
    // The command line's lines less their prefixes, on one line.
    constexpr std::string_view prefixes[] = {"bandlvl: warning: ", "Warning!!: "};
    std::vector<std::pair<std::string, std::string>> kept;
    for (const file_warning& w : warnings) {
        std::string text = python_text(one_line(w.message));
        // The prefixes are tried in the order of the table, each once, and only at the start of
        // what is then left of the text.
        for (const std::string_view prefix : prefixes)
            if (text.starts_with(prefix)) text.erase(0, prefix.size());
        kept.emplace_back(warning_token(w.kind), std::move(text));
    }
    return kept;
}

void issue_warnings(const std::vector<std::pair<std::string, std::string>>& warnings)
{
    // Stack level 1 attributes the warning to the Python line that called the module. A nonzero
    // return means a filter made it an exception, which is already set; the warnings after it are
    // not issued.
    for (const auto& [kind, text] : warnings)
        if (PyErr_WarnEx(make_measurement_warning().ptr(), text.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace bandlvl::python
