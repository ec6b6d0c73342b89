#include <gtest/gtest.h>
#include "audio.h"
TEST(X, Y) { EXPECT_FALSE(audio::has_system_filter()); }
