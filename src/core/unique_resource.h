// The owner of one handle of the operating system (a descriptor, a handle, a
// GDI object, an X resource): it gives the handle back through its deleter
// on every way out, and moves but never copies, as std::unique_ptr does for
// memory. `Invalid` is the value that owns nothing (null, or -1 for a file
// descriptor); the deleter is never called with it. A deleter may carry state
// that releasing needs (the connection an X resource belongs to).
#pragma once

#include <utility>

namespace mivra {

template <class T, class Deleter, T Invalid = T{}>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(T handle, Deleter deleter = Deleter{}) noexcept
        : handle_(handle), deleter_(std::move(deleter)) {}
    ~UniqueResource() { reset(); }

    UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()), deleter_(std::move(other.deleter_)) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
            deleter_ = std::move(other.deleter_);
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    T get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Invalid; }
    const Deleter& deleter() const noexcept { return deleter_; }

    // Gives the handle back and takes `handle` instead.
    void reset(T handle = Invalid) noexcept {
        T old = std::exchange(handle_, handle);
        if (old != Invalid) deleter_(old);
    }
    void reset(T handle, Deleter deleter) noexcept {
        reset(handle);
        deleter_ = std::move(deleter);
    }

    // Stops owning the handle (it was handed to someone who frees it) and
    // returns it.
    [[nodiscard]] T release() noexcept { return std::exchange(handle_, Invalid); }

private:
    T handle_ = Invalid;
    [[no_unique_address]] Deleter deleter_{};
};

}  // namespace mivra
