#pragma once
// A GoogleTest fixture that is itself the test's loop: `start`, `idle`, `advance`, `run`, `clock`
// and `context` of TestLoop, directly in the test body.

#include <gtest/gtest.h>

#include "support/TestLoop.hpp"

namespace twn::test {

class LoopTest : public ::testing::Test, public TestLoop {};

}  // namespace twn::test
