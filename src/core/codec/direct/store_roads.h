#pragma once

// The direct writers over a core model's term stores, compiled once for each target: in
// store_message.cpp (the encoding) and store_image.cpp (the hash image). The encode and hash
// roads and their tests call these instantiations instead of making their own.

#include "codec/direct/halves.h"
#include "codec/direct/model.h"
#include "codec/direct/out.h"
#include "codec/direct/store.h"

// The instantiations of the road in turn and of the road in halves, for one target.
#define VK_DIRECT_STORE_ROADS(prefix, target)                                           \
  prefix template ModelPlan plan_model<target, StoreModel, ModelVtypes>(                \
      const StoreModel&, const ModelVtypes&, Marks&, bool);                             \
  prefix template void write_model<target, char*, StoreModel, ModelVtypes>(             \
      char*&, const StoreModel&, const ModelVtypes&, const ModelPlan&, Marks&);         \
  prefix template void write_model<target, HashOut, StoreModel, ModelVtypes>(           \
      HashOut&, const StoreModel&, const ModelVtypes&, const ModelPlan&, Marks&);       \
  prefix template HalvesPlan plan_model_in_halves<target, StoreModel, ModelVtypes>(     \
      const StoreModel&, const ModelVtypes&, Marks&, bool, bool);                       \
  prefix template void write_model_in_halves<target, char*, StoreModel, ModelVtypes>(   \
      char*&, const StoreModel&, const ModelVtypes&, const HalvesPlan&, Marks&);        \
  prefix template void write_model_in_halves<target, HashOut, StoreModel, ModelVtypes>( \
      HashOut&, const StoreModel&, const ModelVtypes&, const HalvesPlan&, Marks&);

namespace vk::codec::direct {

VK_DIRECT_STORE_ROADS(extern, Target::Message)
VK_DIRECT_STORE_ROADS(extern, Target::Image)

}  // namespace vk::codec::direct
