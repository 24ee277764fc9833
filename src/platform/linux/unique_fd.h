// The owner of one file descriptor.
#pragma once

#include <unistd.h>

#include "core/unique_resource.h"

namespace mivra::platform::linux_backend {

struct CloseFd {
    void operator()(int fd) const { close(fd); }
};
using UniqueFd = UniqueResource<int, CloseFd, -1>;

}  // namespace mivra::platform::linux_backend
