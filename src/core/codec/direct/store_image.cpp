/*
 * Instantiates the hash-image plans and writers over the core's stores.
 */
#include "codec/direct/store_roads.h"

namespace vk::codec::direct {

// The empty prefix defines here what the header declares extern.
VK_DIRECT_STORE_ROADS(, Target::Image)

}  // namespace vk::codec::direct
