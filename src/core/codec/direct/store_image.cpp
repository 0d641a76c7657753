#include "codec/direct/store_roads.h"

namespace vk::codec::direct {

VK_DIRECT_STORE_ROADS(, Form::Image)

}  // namespace vk::codec::direct
