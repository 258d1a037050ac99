/*
 * Checks that a library opened by soname gives callable functions, both its own and those of a
 * library it depends on. It also checks that a library that cannot be loaded, or a function it
 * lacks, throws LibraryUnavailable with a message naming what is missing.
 */
#include "shared/system/LoadedLibrary.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace twn::shared::system {
namespace {

TEST(LoadedLibraryTest, FunctionOfTheLibraryOrOneItDependsOnIsCallable) {
    const LoadedLibrary library("libm.so.6");
    // cos is libm's own; strlen comes from libc, which libm depends on.
    EXPECT_DOUBLE_EQ(library.function<double (*)(double)>("cos")(0.0), 1.0);
    EXPECT_EQ(library.function<std::size_t (*)(const char*)>("strlen")("four"), 4U);
}

TEST(LoadedLibraryTest, WhatIsMissingIsNamedInTheFailure) {
    struct Case {
        const char* soname;
        const char* function;
        std::string named;
    };
    // The first case fails in the constructor, so function is never reached with its null name.
    const Case cases[] = {
        {"libtwn-not-installed.so.9", nullptr, "libtwn-not-installed.so.9 cannot be loaded"},
        {"libm.so.6", "twn_no_such_function", "libm.so.6 lacks twn_no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        try {
            const LoadedLibrary library(c.soname);
            (void)library.function<void (*)()>(c.function);
            FAIL() << "no failure";
        } catch (const LibraryUnavailable& e) {
            // Only containment is checked, so the message may carry more detail around the named
            // part.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace twn::shared::system
