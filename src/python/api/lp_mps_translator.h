#pragma once
// PyLpTranslator and PyMpsTranslator: LP and MPS text to models and back.

namespace vk::py {

class TypeCell;

extern TypeCell lp_translator_type;
extern TypeCell mps_translator_type;

}  // namespace vk::py
