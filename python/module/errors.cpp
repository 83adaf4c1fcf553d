// The module's exceptions, with the library's one-line messages.
#include "errors.h"

#include "base/text_format.h"

namespace bandlvl::python {

void raise_analysis_error(const analysis_error& error, const python_settings& given)
{
    std::string text = one_line(error_message(error));
    if (error.status == analysis_status::bad_setting) {
        // The message shows the field's saturated value; the caller gave another.
        for (const auto& [setting, value] : given.too_wide) {
            if (setting != error.setting) continue;
            const std::size_t at = text.find(" is ");
            const std::size_t end = text.find(',', at);
            if (at != std::string::npos && end != std::string::npos)
                text.replace(at + 4, end - at - 4, value);
        }
    }
    throw py::value_error(text);
}

void raise_files_error(const files_error& error)
{
    if (!error.unreadable) throw py::value_error(error.message);
    const py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    const py::object exception =
        error.error_number != 0 ? os_error(error.error_number, error.message) : os_error(error.message);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

}  // namespace bandlvl::python
