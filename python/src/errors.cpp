/*
 * Turns C++ exceptions into the Python exception classes of kelp._errors. Inside the bindings,
 * rethrow_with converts a caught std::exception into a RaisedError whose kind kind_of picks by
 * exception type, adding the place the binding knows. register_errors installs a pybind11
 * translator that turns RaisedError, BatchError and CsvBuildError into kelp._errors instances,
 * sets their place attributes, and raises them. Python's own exceptions, pybind11's built-in ones
 * and std::bad_alloc are rethrown for pybind11's default handling.
 */
#include "errors.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "kelp/batch.hpp"
#include "kelp/csv_image.hpp"
#include "kelp/errors.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

const char* csv_kind(CsvBuildError::Kind kind) {
  switch (kind) {
    case CsvBuildError::Kind::csv:
      return "CsvError";
    case CsvBuildError::Kind::input:
      return "InputError";
    case CsvBuildError::Kind::insufficient_size:
      return "InsufficientSizeError";
    case CsvBuildError::Kind::conversion:
      return "ConversionError";
    case CsvBuildError::Kind::range:
      return "RangeError";
    case CsvBuildError::Kind::value_file:
      return "FileError";
  }
  // This is reached only for a value outside the listed kinds.
  return "Error";
}

template <typename T>
py::object optional_object(const std::optional<T>& value) {
  // An absent place field becomes None on the Python exception.
  return value ? py::cast(*value) : py::none();
}

void raise(const RaisedError& error) {
  // The module is imported when the error is raised, inside the translator, which pybind11 runs
  // with the GIL held.
  const py::module_ errors = py::module_::import("kelp._errors");
  const py::object instance = errors.attr(error.kind.c_str())(error.message);
  const Place& place = error.place;
  instance.attr("file") = optional_object(place.file);
  instance.attr("line") = optional_object(place.line);
  instance.attr("column") = optional_object(place.column);
  if (place.key) {
    // Keys are bytes in an image; those that are not UTF-8 keep them escaped.
    instance.attr("key") = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        place.key->data(), static_cast<Py_ssize_t>(place.key->size()), "surrogateescape"));
  }
  instance.attr("page") = optional_object(place.page);
  instance.attr("entry") = optional_object(place.entry);
  instance.attr("row") = optional_object(place.row);
  // Setting the instance as the current error is how a translator raises it.
  PyErr_SetObject(instance.get_type().ptr(), instance.ptr());
}

void raise_batch_error(const BatchError& error) {
  const py::module_ errors = py::module_::import("kelp._errors");
  py::list problems;
  for (const BatchProblem& problem : error.problems()) {
    problems.append(
        errors.attr("BatchProblem")(problem.file, problem.line, problem.column, problem.message));
  }
  const py::object instance = errors.attr("BatchError")(error.what(), problems);
  PyErr_SetObject(instance.get_type().ptr(), instance.ptr());
}

}  // namespace

std::string kind_of(const std::exception& error, InvalidArgument invalid) {
  // Library types come before the standard ones. std::out_of_range and std::invalid_argument are
  // tested before std::logic_error, from which both derive, and std::system_error is tested before
  // the runtime_error fallback.
  if (const auto* csv = dynamic_cast<const CsvBuildError*>(&error)) return csv_kind(csv->kind());
  if (dynamic_cast<const InsufficientSizeError*>(&error) != nullptr) return "InsufficientSizeError";
  if (dynamic_cast<const InputError*>(&error) != nullptr) return "InputError";
  if (dynamic_cast<const BatchStopped*>(&error) != nullptr) return "BatchStopped";
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // A file that already exists is the refused keys-file replacement; any other system error
    // reads as FileError.
    return system->code() == std::errc::file_exists ? "KeysFileExistsError" : "FileError";
  }
  if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) return "RangeError";
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
    return invalid == InvalidArgument::conversion ? "ConversionError" : "OptionError";
  }
  if (dynamic_cast<const std::logic_error*>(&error) != nullptr) return "StateError";
  // What is left is the library's std::runtime_error: files that cannot be
  // read or written.
  return "FileError";
}

void rethrow_with(const Place& place, InvalidArgument invalid) {
  try {
    // This must run inside a catch handler, since `throw;` with no exception being handled calls
    // std::terminate.
    throw;
  } catch (const RaisedError&) {
    // Exceptions that are already in their final form pass through unchanged. A nested
    // rethrow_with therefore never wraps one twice.
    throw;
  } catch (const BatchError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::exception& error) {
    // An exception not derived from std::exception matches no handler and propagates as it is.
    throw RaisedError{kind_of(error, invalid), error_message(error), place};
  }
}

void register_errors(py::module_& module) {
  (void)module;
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the translator type takes it by value
  py::register_exception_translator([](std::exception_ptr pointer) {
    // A null pointer means there is nothing to translate.
    if (!pointer) return;
    try {
      std::rethrow_exception(pointer);
    } catch (const RaisedError& error) {
      raise(error);
    } catch (const BatchError& error) {
      raise_batch_error(error);
    } catch (const CsvBuildError& error) {
      const ErrorPlace& at = error.place();
      raise({csv_kind(error.kind()),
             error.message(),
             {.file = at.file, .line = at.line, .column = at.column, .key = at.key}});
    } catch (const py::error_already_set&) {
      // Rethrowing from a translator hands the exception on to pybind11's default translators.
      throw;
    } catch (const py::builtin_exception&) {
      throw;  // TypeError and the like, raised as they are
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      // Exceptions that reach this point without rethrow_with have no place, and
      // std::invalid_argument reads as OptionError.
      raise({kind_of(error, InvalidArgument::option), error_message(error), {}});
    }
  });
}

}  // namespace kelp::python
