// A program whose first use of the recognisers is one unit's initialisation
// still gets the registry in its one order. Its own main, so that nothing has
// initialised the registry before the test runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../RecognizerFixtures.h"
#include "engine/recognizers/OleDoc.h"
#include "engine/recognizers/QnRawRecovery.h"

namespace {

TEST(RecognizerRegistry, OrderDoesNotDependOnTheUnitTouchedFirst) {
    InitializeOleDoc();
    const std::vector<std::string>& order = rectest::RegistryOrder;
    const TRawFilesCheckersArray& checkers = RawFileCheckers();
    ASSERT_EQ(checkers.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(checkers[i]->Description(), order[i]) << i;
}

}  // namespace
