/*
 * Turns guest errors left on the board into test failures, and the RunEnded exception that ends a
 * firmware run into a return value.
 */
#include "sim/testing/board_fixture.h"

namespace sim::testing {

void ModelTest::TearDown()
{
    for (const std::string& e : board.errors.all())
        ADD_FAILURE() << "guest error: " << e;
}

RunEnd run_to_end(const std::function<void()>& code)
{
    try {
        code();
    } catch (const RunEnded& ended) {
        return ended.end;
    }
    ADD_FAILURE() << "the code returned instead of ending the run";
    return {};
}

}  // namespace sim::testing
