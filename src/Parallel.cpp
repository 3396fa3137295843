/*
 * Carries one process's exception to the others over MPI, so that a step that fails on some ranks
 * raises on all of them. Agree runs the step, finds the lowest failing rank by a reduction and has
 * that rank broadcast its failure. Pack flattens the exception through a Writer into a kind number
 * and its fields, and Unpack reads them back through a Reader. The record names no fields, so both
 * must keep the same order.
 */
#include "Parallel.h"

#include <Morvane/NcException.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Morvane::parallel {
namespace {

// Builds a record without tags or padding: an integer is eight bytes in the host's byte order, a
// string its length and then its bytes, so "ab" takes 10 bytes.
class Writer {
public:
    void Int(std::int64_t v) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        out_.append(b, sizeof v);
    }
    void Str(const std::string& s) {
        Int(static_cast<std::int64_t>(s.size()));
        out_ += s;
    }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads back in the order of writing. It keeps a reference, so the string must outlive it, and
// pos_ never passes the end, which keeps the subtractions in the checks from wrapping.
class Reader {
public:
    explicit Reader(const std::string& in) : in_(in) {}
    std::int64_t Int() {
        std::int64_t v = 0;
        if (in_.size() - pos_ < sizeof v)
            throw std::runtime_error("parallel: short failure record");
        std::memcpy(&v, in_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    std::string Str() {
        const auto n = static_cast<std::size_t>(Int());
        if (in_.size() - pos_ < n) throw std::runtime_error("parallel: short failure record");
        std::string s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }

private:
    const std::string& in_;
    std::size_t pos_ = 0;
};

enum Kind : std::int64_t { kNc, kFilesystem, kSystem, kInvalid, kRange, kBadAlloc, kOther };

// 0 for the generic category, 1 for the system one (the only two that
// travel; any other arrives as a system error code).
std::int64_t CategoryOf(const std::error_code& ec) {
    return &ec.category() == &std::generic_category() ? 0 : 1;
}
const std::error_category& Category(std::int64_t c) {
    return c == 0 ? std::generic_category() : std::system_category();
}

// The argument a standard exception was made with, from its what():
// `prefix` + argument + `suffix`, or the whole text where it has another form.
std::string Argument(const std::string& what, const std::string& prefix,
                     const std::string& suffix) {
    // With an empty prefix and the suffix ": No such file or directory", the text "open: No such
    // file or directory" gives "open". The exception's constructor appends the message again, so
    // the whole text would show it twice.
    if (what.size() >= prefix.size() + suffix.size() && what.starts_with(prefix) &&
        what.ends_with(suffix)) {
        return what.substr(prefix.size(), what.size() - prefix.size() - suffix.size());
    }
    return what;
}

}  // namespace

// `failure` must not be null; Agree packs only on a rank whose step threw.
std::string Pack(const std::exception_ptr& failure) {
    Writer w;
    // The order of the handlers matters: a filesystem_error is also a system_error, and caught as
    // one it would lose its paths.
    try {
        std::rethrow_exception(failure);
    } catch (const NcException& e) {
        w.Int(kNc);
        // INT64_MIN marks a result that is not set; Unpack then leaves the property alone.
        w.Int(e.Result() ? static_cast<std::int64_t>(*e.Result()) : INT64_MIN);
        w.Int(e.NcStatus());
        w.Str(e.NcMessage());
        w.Str(e.File());
        w.Str(e.Func());
        w.Int(e.Line());
    } catch (const std::filesystem::filesystem_error& e) {
        w.Int(kFilesystem);
        w.Int(e.code().value());
        w.Int(CategoryOf(e.code()));
        w.Str(e.path1().native());
        w.Str(e.path2().native());
        w.Str(e.what());
    } catch (const std::system_error& e) {
        w.Int(kSystem);
        w.Int(e.code().value());
        w.Int(CategoryOf(e.code()));
        w.Str(e.what());
    } catch (const std::invalid_argument& e) {
        w.Int(kInvalid);
        w.Str(e.what());
    } catch (const std::out_of_range& e) {
        w.Int(kRange);
        w.Str(e.what());
    } catch (const std::bad_alloc&) {
        w.Int(kBadAlloc);
    } catch (const std::exception& e) {
        w.Int(kOther);
        w.Str(e.what());
    } catch (...) {
        w.Int(kOther);
        w.Str("unknown exception");
    }
    return w.Take();
}

// Never returns null: a record that ends early makes the Reader throw, and that runtime_error is
// what comes back.
std::exception_ptr Unpack(const std::string& bytes) {
    Reader r(bytes);
    try {
        switch (r.Int()) {
            case kNc: {
                NcException e;
                const std::int64_t result = r.Int();
                if (result != INT64_MIN) e.Result(static_cast<NcException::NcCode>(result));
                e.NcStatus(static_cast<std::int32_t>(r.Int()));
                e.NcMessage(r.Str());
                e.File(r.Str());
                e.Func(r.Str());
                e.Line(static_cast<std::int32_t>(r.Int()));
                return std::make_exception_ptr(e);
            }
            case kFilesystem: {
                // Each read has its own statement because the evaluation order of function
                // arguments is unspecified, and two reads in one call could swap fields.
                const auto value = static_cast<int>(r.Int());
                const std::error_code ec(value, Category(r.Int()));
                const std::filesystem::path p1 = r.Str();
                const std::filesystem::path p2 = r.Str();
                // libstdc++: "filesystem error: " arg ": " message " [p1]" " [p2]".
                std::string suffix = ": " + ec.message();
                if (!p1.empty()) suffix += " [" + p1.native() + "]";
                if (!p2.empty()) suffix += " [" + p2.native() + "]";
                const std::string arg = Argument(r.Str(), "filesystem error: ", suffix);
                if (!p2.empty())
                    return std::make_exception_ptr(
                        std::filesystem::filesystem_error(arg, p1, p2, ec));
                if (!p1.empty())
                    return std::make_exception_ptr(std::filesystem::filesystem_error(arg, p1, ec));
                return std::make_exception_ptr(std::filesystem::filesystem_error(arg, ec));
            }
            case kSystem: {
                const auto value = static_cast<int>(r.Int());
                const std::error_code ec(value, Category(r.Int()));
                const std::string arg = Argument(r.Str(), "", ": " + ec.message());
                return std::make_exception_ptr(std::system_error(ec, arg));
            }
            case kInvalid:
                return std::make_exception_ptr(std::invalid_argument(r.Str()));
            case kRange:
                return std::make_exception_ptr(std::out_of_range(r.Str()));
            case kBadAlloc:
                return std::make_exception_ptr(std::bad_alloc());
            default:
                return std::make_exception_ptr(std::runtime_error(r.Str()));
        }
    } catch (...) {
        return std::current_exception();
    }
}

void Agree(MPI_Comm comm, const std::function<void()>& step) {
    std::exception_ptr failure;
    // The exception is held back here: a process that left now would miss the collective calls
    // below, and the others would wait for it.
    try {
        step();
    } catch (...) {
        failure = std::current_exception();
    }
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // A rank that succeeded offers size, which is above every rank, so the minimum is the lowest
    // failing rank, or size when none failed. With 4 processes of which 1 and 3 fail, the values
    // 4, 1, 4, 3 give 1.
    const int mine = failure ? rank : size;
    int first = size;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
    if (first == size) return;
    std::string bytes;
    if (rank == first) bytes = Pack(failure);
    auto length = static_cast<std::int64_t>(bytes.size());
    MPI_Bcast(&length, 1, MPI_INT64_T, first, comm);
    bytes.resize(static_cast<std::size_t>(length));
    MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, first, comm);
    // The failing rank raises its original exception, which keeps its type even where the record
    // reduces it to a runtime_error.
    if (rank == first) std::rethrow_exception(failure);
    std::rethrow_exception(Unpack(bytes));
}

}  // namespace Morvane::parallel
