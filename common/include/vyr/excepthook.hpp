// Errors that escape a Qt slot or a callable run from the event loop go to
// sys.excepthook, as the runtime reports an uncaught error; the program goes
// on. Nothing is lost when the hook cannot take them: when it fails, the
// runtime's display writes the hook's error and then the error being
// reported to standard error; when it is missing or None, that error alone.
#pragma once

#include <Python.h>

#include <exception>

namespace vyr::py {

// Hands the exception raised now (the error indicator) to sys.excepthook with
// its type and traceback; the indicator is left clear. Nothing is done when no
// exception is raised. The GIL must be held.
void report_raised_to_excepthook() noexcept;

// The same for `error`, a C++ exception as py::Error carries it (any other
// becomes the runtime's exception as raise_current_exception() makes it);
// takes the GIL. `error` must not be null.
void report_to_excepthook(std::exception_ptr error) noexcept;

}  // namespace vyr::py
