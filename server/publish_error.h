// Why a release folder cannot be published, naming the file at fault.
#pragma once

#include "platform/errors.h"

namespace qv::server {

class PublishError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace qv::server
