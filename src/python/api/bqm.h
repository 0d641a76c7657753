#pragma once
// PyBqmTranslator: models from binary-quadratic-model arrays and back.

namespace vk::py {

class TypeCell;

extern TypeCell bqm_translator_type;

}  // namespace vk::py
