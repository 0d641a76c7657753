#pragma once
// The live views of a solution: PyResultView and PySampleView, and the iterators
// PyResultIterator, PySamplesIterator and PySampleIterator. Each holds the solution record and
// an index or position and reads the solution as it stands at every access.
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "api/pins.h"
#include "frame/class.h"
#include "frame/ref.h"
#include "solution/column.h"

namespace vk::py {

extern TypeCell result_view_type;
extern TypeCell sample_view_type;
extern TypeCell result_iterator_type;
extern TypeCell samples_iterator_type;
extern TypeCell sample_iterator_type;

/// A solution record and one sample index: the payload of both views.
struct SampleRef {
  std::shared_ptr<Solution> solution;
  std::uint64_t index = 0;
};

/// A new PySampleView of sample `index` (not checked here: every read checks). Throws
/// PythonError.
Ref new_sample_view(std::shared_ptr<Solution> solution, std::uint64_t index);

/// A new PyResultView of sample `index` (not checked here). Throws PythonError.
Ref new_result_view(std::shared_ptr<Solution> solution, std::uint64_t index);

/// A list of new PyResultViews, one per index in order. Throws PythonError.
Ref result_views_list(const std::shared_ptr<Solution>& solution,
                      std::span<const std::uint64_t> indices);

/// A new PyResultIterator at the first sample (what iterating a PySolution gives).
Ref new_result_iterator(std::shared_ptr<Solution> solution);

/// A new PySamplesIterator at the first sample (the `samples` of a PySolution).
Ref new_samples_iterator(std::shared_ptr<Solution> solution);

/// A view's solution, pinned for reading as long as this lives (Held), and its sample index.
struct HeldSample {
  Held<Solution> solution;
  std::uint64_t index;
};

/// True for a PySampleView.
bool is_sample_view(PyObject* object) noexcept;

/// The pinned solution and the index of a PySampleView (check is_sample_view first). Throws
/// PythonError ("Already mutably borrowed") only.
HeldSample sample_of_view(PyObject* object);

/// A sample value as Python: Binary, Spin and Integer as int, Real as float.
Ref col_value_to_py(const ColValue& value);

}  // namespace vk::py
