// The one failure of the release checks: a statement, key, signature or installed serial that is
// refused. The message says for a person what is wrong.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace lumen {

class EReleaseRefused : public Exception {
 public:
  explicit EReleaseRefused(std::string message) : Exception(std::move(message)) {}
};

}  // namespace lumen
