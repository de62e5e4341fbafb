// One owner for each C resource: file descriptors, PCRE2 code and match data, database
// handles, loaded libraries. A handle closes its resource exactly once, when it is reset,
// released into another handle or destroyed.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <utility>

namespace Quendrix {

// Traits describe a resource: `type`, the value meaning "nothing held" (`invalid()`), and
// `close(type)`, which must not throw.
template <class Traits>
class UniqueHandle {
public:
    using type = typename Traits::type;

    UniqueHandle() noexcept : value_(Traits::invalid()) {}
    explicit UniqueHandle(type value) noexcept : value_(value) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    type get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

    // Gives up ownership without closing.
    [[nodiscard]] type release() noexcept { return std::exchange(value_, Traits::invalid()); }

    // Closes what is held (if anything) and holds `value` instead.
    void reset(type value = Traits::invalid()) noexcept {
        type old = std::exchange(value_, value);
        if (old != Traits::invalid()) Traits::close(old);
    }

private:
    type value_;
};

// Traits for a resource released by a plain C function taking its pointer.
template <class T, auto CloseFn>
struct PointerTraits {
    using type = T*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { CloseFn(p); }
};

template <class T, auto CloseFn>
using UniquePtrHandle = UniqueHandle<PointerTraits<T, CloseFn>>;

// A shared object loaded with dlopen(), unloaded with dlclose().
using UniqueLibrary = UniquePtrHandle<void, dlclose>;

struct FdTraits {
    using type = int;
    static constexpr int invalid() noexcept { return -1; }
    static void close(int fd) noexcept { ::close(fd); }
};

// An owned POSIX file descriptor. Use closeNow() where the result of close() matters
// (a write is only complete once close has succeeded).
class UniqueFd : public UniqueHandle<FdTraits> {
public:
    using UniqueHandle::UniqueHandle;
    // Closes now and says whether that worked; errno tells why when it did not.
    bool closeNow() noexcept {
        int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }
};

}  // namespace Quendrix
