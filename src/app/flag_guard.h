// Sets a command's re-entry flag for as long as the command runs.
#pragma once

namespace mivra {

// Sets the flag now and clears it on every way out of the scope.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace mivra
