// Owning pointers for objects of C libraries that are released by one function, so that each
// library's handle types are declared in a line instead of a deleter type of their own.
#pragma once

#include <memory>

namespace lumen {

template <auto Free>
struct TFreeWith {
  template <typename T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

// std::unique_ptr<T> that calls Free(pointer) when it lets go of a non-null pointer.
template <typename T, auto Free>
using TOwnedPtr = std::unique_ptr<T, TFreeWith<Free>>;

}  // namespace lumen
