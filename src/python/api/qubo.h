#pragma once
// PyQuboTranslator and PyQubo: models from square matrices, and the QUBO form of a model.

namespace vk::py {

class TypeCell;

extern TypeCell qubo_translator_type;
extern TypeCell qubo_type;

}  // namespace vk::py
