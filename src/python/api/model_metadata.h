#pragma once
// PyModelMetadata: the table of Python objects by string key that a model carries beside its
// record. The core never sees it and the encoding does not carry it.
#include <Python.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/class.h"
#include "frame/ref.h"
#include "util/ordered_map.h"

namespace vk::py {

/// String keys to Python objects, in insertion order (a replaced value keeps its key's place).
class ModelMetadata {
 public:
  ModelMetadata() = default;
  ModelMetadata(const ModelMetadata&) = delete;
  ModelMetadata& operator=(const ModelMetadata&) = delete;
  /// Releases every object, queued when the thread does not hold the interpreter lock.
  ~ModelMetadata();

  /// The stored object (a new reference), or None for a missing key.
  Ref get(const std::string& key) const;
  /// Stores a further reference to `value`; returns the replaced object (null when none), for
  /// the caller to release once the table is consistent again.
  Ref insert(std::string key, PyObject* value);
  /// Takes the key out; returns its object (null when absent), to be released by the caller.
  Ref remove(const std::string& key);
  /// Whether the key is present.
  bool contains(const std::string& key) const { return entries_.contains(key); }
  /// The number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  /// A copy of the entries with further references to their objects, in order.
  std::vector<std::pair<std::string, Ref>> snapshot() const;

 private:
  util::OrderedMap<Ref> entries_;
};

/// The payload of a PyModelMetadata object.
struct PyMetadataData {
  std::shared_ptr<ModelMetadata> table;
};

extern TypeCell model_metadata_type;

/// A new, empty table.
std::shared_ptr<ModelMetadata> new_metadata_table();

/// A new PyModelMetadata on the table (shared, not copied).
Ref new_metadata_view(std::shared_ptr<ModelMetadata> table);

/// The table of a PyModelMetadata argument; the cast error naming `param` otherwise.
std::shared_ptr<ModelMetadata> metadata_of(PyObject* object, const char* param);

}  // namespace vk::py
