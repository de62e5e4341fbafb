/*
 * Tests the owning handle wrappers and the lock-guarded value: a handle closes what it holds
 * exactly once, on reassignment, reset or destruction, and never after release. The pointer,
 * library and descriptor variants follow the same scheme. Guarded reaches its value through lock()
 * or a callback passed to with().
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/guarded.h"
#include "Quendrix/core/handle.h"

using namespace Quendrix;

namespace {

// A resource that records what was closed.
std::vector<int> closed;
// Traits for UniqueHandle: 0 marks an empty handle, and close records the value in `closed`, so a
// test sees which values were closed and in what order.
struct CountedTraits {
    using type = int;
    static constexpr int invalid() noexcept { return 0; }
    static void close(int v) noexcept { closed.push_back(v); }
};
using Counted = UniqueHandle<CountedTraits>;

std::vector<int*> freed;
void release(int* p) { freed.push_back(p); }

// A descriptor counts as closed only when fcntl fails with EBADF; any other result is taken as
// open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

TEST(UniqueHandle, ClosesExactlyOnce) {
    closed.clear();
    {
        Counted a(1);
        EXPECT_TRUE(a);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 1);
        Counted c(2);
        c = std::move(b);  // closes 2, takes 1
        EXPECT_EQ(closed, std::vector<int>{2});
        c.reset(3);  // closes 1
        EXPECT_EQ(closed, (std::vector<int>{2, 1}));
        // After release the handle holds nothing, so leaving the scope closes nothing, as the
        // check below shows.
        EXPECT_EQ(c.release(), 3);  // given up: never closed
        Counted none;
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(closed, (std::vector<int>{2, 1}));
}

TEST(UniqueHandle, PointerAndLibraryHandles) {
    int value = 0;
    {
        UniquePtrHandle<int, release> p(&value);
        EXPECT_EQ(p.get(), &value);
    }
    EXPECT_EQ(freed, std::vector<int*>{&value});

    UniqueLibrary libm(::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(libm) << ::dlerror();
    EXPECT_NE(::dlsym(libm.get(), "cos"), nullptr);
}

TEST(UniqueFd, ClosesTheDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd reader(fds[0]);
        UniqueFd writer(fds[1]);
        EXPECT_TRUE(writer.closeNow());
        EXPECT_FALSE(writer);
        EXPECT_FALSE(isOpen(fds[1]));
        EXPECT_TRUE(writer.closeNow()) << "nothing held: nothing to fail";
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0]));
}

TEST(Guarded, ReachesTheValueOnlyUnderItsLock) {
    Guarded<std::vector<int>> numbers(std::in_place, 3, 7);
    EXPECT_EQ(numbers.with([](const std::vector<int>& v) { return v.size(); }), 3u);
    {
        auto locked = numbers.lock();
        locked->push_back(8);
        EXPECT_EQ((*locked)[3], 8);
    }
    const auto& view = numbers;
    EXPECT_EQ(view.lock()->size(), 4u);

    Guarded<long> counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Eight threads each add 10,000 through with(); a total of 80,000 holds only if every
            // increment ran under the lock.
            for (int i = 0; i < 10'000; ++i) counter.with([](long& c) { ++c; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.with([](long c) { return c; }), 80'000);
}
