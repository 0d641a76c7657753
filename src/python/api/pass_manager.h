#pragma once
// PyPassManager: passes in order, run over copies of models.

namespace vk::py {

class TypeCell;

extern TypeCell pass_manager_type;

}  // namespace vk::py
