#include <gtest/gtest.h>

#include "util/json.hpp"

TEST(JsonSmoke, ParsesObject) { EXPECT_TRUE(util::json::parse("{\"a\":1}").ok()); }
