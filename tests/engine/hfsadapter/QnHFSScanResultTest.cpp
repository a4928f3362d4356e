#include <gtest/gtest.h>

#include "engine/hfsadapter/QnHFSScanResult.h"

TEST(HFSScanAdapter, Builds) { SUCCEED(); }
