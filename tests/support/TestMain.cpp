// The suite's main: GoogleTest reports an exception that escapes a test by
// its what(), which for NcException is only the generic type name. The
// listener runs while GoogleTest is still inside its catch block, so the
// exception in flight can be taken up again and its Report() printed.
#include <Morvane/NcException.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

namespace {

class NcExceptionPrinter : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        const std::exception_ptr escaped = std::current_exception();
        if (!escaped) return;
        try {
            std::rethrow_exception(escaped);
        } catch (const Morvane::NcException& e) {
            std::printf("NcException escaped the test:\n%s\n", e.Report().c_str());
            std::fflush(stdout);
        } catch (...) {
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new NcExceptionPrinter);
    return RUN_ALL_TESTS();
}
