// A replacement of operator new for the allocation-failure tests: once armed, the k-th
// allocation (or the k-th and every later one) throws std::bad_alloc. The Python tests preload
// it into a child interpreter, where only C++ code allocates through it, so the interpreter's
// own allocations are never refused; the C++ test program links it in.
//
//   g++ -shared -fPIC -O1 -o libfailing_operator_new.so failing_operator_new.cpp
//   LD_PRELOAD=./libfailing_operator_new.so python3 ...
//
// The Python tests reach kestrin_test_fail_allocations through ctypes.
#include <climits>
#include <cstdlib>
#include <new>

namespace {
bool armed = false;
long counted = 0;
long first_failing = 0;
long failing = 0;
long failed = 0;

}  // namespace

// Counts one allocation while armed and tells whether it fails: the decision of the
// replacements below, for other allocation functions too.
extern "C" bool kestrin_test_allocation_fails() noexcept {
    if (!armed) return false;
    ++counted;
    if (counted < first_failing || counted - first_failing >= failing) return false;
    ++failed;
    return true;
}

// Arms the hook: allocations first .. first + count - 1 from now on fail (count < 0: every one
// from `first` on); first 0 disarms it. Returns the failures made since the last call.
extern "C" long kestrin_test_fail_allocations(long first, long count) {
    const long made = failed;
    armed = first > 0;
    counted = 0;
    failed = 0;
    first_failing = first;
    failing = count < 0 ? LONG_MAX : count;
    return made;
}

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
