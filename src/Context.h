// The call that an operation serves, kept while it runs and put into words
// only when it raises: NcException's Context and Sizes. Entering an
// operation costs a few stores (its arguments stay where they are); nothing
// is formatted, looked up or allocated unless the library raises. Nothing
// here raises.
#pragma once

#include <Morvane/NcConverter.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Morvane::context {

// Arguments shown with more than their value.
struct VarId {  // varid 3 "temperature"; varid -1 (global)
    int ncid;
    std::int32_t id;
};
struct DimId {  // dimid 2 "y"
    int ncid;
    std::int32_t id;
};
struct AttId {  // attid 0 "units"
    int ncid;
    std::int32_t varid;
    std::int32_t id;
};
struct Start {  // start {0, 0}
    ArrayView<std::int32_t> set;
};
struct Count {  // count {5, -3}
    ArrayView<std::int32_t> set;
};
struct Values {  // 12 values
    std::size_t n;
};
struct Buffer {  // buffer of 12
    std::size_t n;
};
struct Bytes {  // 12 bytes
    std::size_t n;
};

/// Writes an argument list, each argument as the caller gave it: numbers in
/// decimal, texts quoted (long ones cut), short arrays in braces, ids with
/// the names netCDF has for them.
class CallText {
public:
    explicit CallText(std::string& out) : out_(out) {}
    template <class... A>
    void Args(const A&... args) {
        (Arg(args), ...);
    }
    void Arg(std::int32_t v);
    void Arg(bool v);
    void Arg(const std::string& v);
    void Arg(std::string_view v);
    void Arg(NcConverter::NcType v);
    void Arg(NcFormat v);
    void Arg(const VarId& v);
    void Arg(const DimId& v);
    void Arg(const AttId& v);
    void Arg(const Start& v);
    void Arg(const Count& v);
    void Arg(const Values& v);
    void Arg(const Buffer& v);
    void Arg(const Bytes& v);
    void Arg(ArrayView<std::string> v);
    template <class T>
    void Arg(ArrayView<T> v) {
        Next();
        Numbers(v.data(), v.size());
    }
    template <class T>
    void Arg(std::span<T> v) {
        Arg(Buffer{v.size()});
    }

private:
    void Next();
    template <class T>
    void Numbers(const T* values, std::size_t n);
    std::string& out_;
    bool first_ = true;
};

/// A section operation's sets, for the sizes of a failed size check.
struct Section {
    int ncid;
    const std::int32_t* varid;  // set once known (a write finds it by name)
    ArrayView<std::int32_t> start;
    ArrayView<std::int32_t> count;
    std::int32_t elementSize;
    const std::size_t* held;  // the caller's buffer or values; null for a returned array
    bool write;               // an unlimited dimension grows
};

/// The sizes of `s` against its variable's dimensions: the first dimension
/// that the sets miss or pass, else what the section holds; empty when
/// netCDF cannot say.
std::string SizesText(const Section& s);

/// One running operation (or helper): its qualified name, its arguments and
/// the frame of the operation that called it, on the calling thread.
class Frame {
public:
    // The thread's chain points at the frame only while it lives: the
    // destructor unlinks it, also when the operation raises.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    template <class Describe>
    Frame(const char* func, const Describe& describe, const Section* section = nullptr) noexcept
        : func_(func),
          describe_([](const void* d, CallText& t) { (*static_cast<const Describe*>(d))(t); }),
          closure_(&describe),
          section_(section),
          outer_(current_) {
        current_ = this;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~Frame() { current_ = outer_; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    /// Fills the context of `e`, raised at `func`: the caller's call (the
    /// outermost frame's function, in the words of its innermost frame, which
    /// knows most), after the helper's own call when a helper raised (from
    /// its frame, else its name with `siteArgs` when given); and with `sizes`
    /// the sizes of the section being served. Nothing when no operation
    /// runs; what cannot be made stays empty.
    static void Describe(NcException& e, const char* func, const char* siteArgs,
                         bool sizes) noexcept;

private:
    std::string Text() const;
    const char* func_;
    void (*describe_)(const void*, CallText&);
    const void* closure_;
    const Section* section_;
    const Frame* outer_;
    // Constant-initialised and seen whole here, so that entering a frame is
    // a plain thread-local access with no initialisation wrapper; in the
    // static TLS block (initial-exec), which a library loaded by dlopen gets
    // from the room glibc keeps for such variables, so that it is one load
    // relative to the thread pointer rather than a call.
    [[gnu::tls_model("initial-exec")]] static inline thread_local const Frame* current_ = nullptr;
};

}  // namespace Morvane::context
