// Shared by the loaders that open a library on its first use (*_on_demand.cpp).
#pragma once

#include <dlfcn.h>

namespace quorvel::on_demand {

// `slot` set to the library's function `name`; false when the library has none.
template <typename F>
bool bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace quorvel::on_demand
