// A replacement of operator new for the allocation-failure tests: once armed, the k-th
// allocation (or the k-th and every later one) throws std::bad_alloc. The Python tests preload
// it into a child interpreter, where only C++ code allocates through it, so the interpreter's
// own allocations are never refused; the C++ test program links it in.
//
// Built with KESTRIN_TEST_MALLOC_ONLY, it replaces malloc instead, and every allocation of the
// process can fail, the interpreter's and the C library's included: the Python tests use it for
// the allocations that no operator new makes, such as the C++ runtime's per-thread state. That
// build needs no C++ runtime, so preloading it does not load one at start-up (the runtime's
// thread-local storage would then be allocated with the main thread, and never fail).
//
//   g++ -shared -fPIC -O1 -o libfailing_operator_new.so failing_operator_new.cpp
//   g++ -shared -fPIC -O1 -DKESTRIN_TEST_MALLOC_ONLY -Wl,--as-needed -o libfailing_malloc.so failing_operator_new.cpp
//   LD_PRELOAD=./libfailing_operator_new.so python3 ...
//
// The Python tests reach kestrin_test_fail_allocations (kestrin_test_fail_mallocs) through
// ctypes.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#ifndef KESTRIN_TEST_MALLOC_ONLY
#include <new>
#endif

namespace {

// Which allocations of one kind fail: from the first_failing-th one counted since arming,
// `failing` of them.
struct failure_plan {
    bool armed = false;
    long counted = 0;
    long first_failing = 0;
    long failing = 0;
    long failed = 0;  // failures made since arming

    bool fails() noexcept {
        if (!armed) return false;
        ++counted;
        if (counted < first_failing || counted - first_failing >= failing) return false;
        ++failed;
        return true;
    }

    long arm(long first, long count) noexcept {
        const long made = failed;
        armed = first > 0;
        counted = 0;
        failed = 0;
        first_failing = first;
        failing = count < 0 ? LONG_MAX : count;
        return made;
    }
};

}  // namespace

#ifndef KESTRIN_TEST_MALLOC_ONLY

namespace {
failure_plan operator_new_plan;
}  // namespace

// Counts one allocation while armed and tells whether it fails: the decision of the
// replacements below, for other allocation functions too.
extern "C" bool kestrin_test_allocation_fails() noexcept { return operator_new_plan.fails(); }

// Arms the hook: allocations first .. first + count - 1 from now on fail (count < 0: every one
// from `first` on); first 0 disarms it. Returns the failures made since the last call.
extern "C" long kestrin_test_fail_allocations(long first, long count) { return operator_new_plan.arm(first, count); }

// The replacements free with free() what they took with malloc().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (kestrin_test_allocation_fails()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (kestrin_test_allocation_fails()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#else

namespace {
failure_plan malloc_plan;
}  // namespace

// The C library's own malloc, under the name that it exports for replacements like this one;
// free, calloc and realloc stay the C library's, which take what it gives.
extern "C" void* __libc_malloc(std::size_t size) noexcept;

// As kestrin_test_fail_allocations, for the calls of malloc.
extern "C" long kestrin_test_fail_mallocs(long first, long count) { return malloc_plan.arm(first, count); }

extern "C" void* malloc(std::size_t size) noexcept {
    if (malloc_plan.fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

#endif
