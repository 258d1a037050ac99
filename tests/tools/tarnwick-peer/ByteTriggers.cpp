#include "ByteTriggers.hpp"

namespace twn::test::peer {

std::vector<ByteTriggers::Action> ByteTriggers::reached(std::int64_t bytes) {
    std::vector<Action> due;
    if (!held_ && triggers_.holdAt && bytes >= *triggers_.holdAt) {
        held_ = true;
        due.push_back(Action::Hold);
    }
    if (!cancelled_ && triggers_.cancelAt && bytes >= *triggers_.cancelAt) {
        cancelled_ = true;
        due.push_back(Action::Cancel);
    }
    return due;
}

bool ProgressGate::pass(std::int64_t bytes) {
    if (last_ >= 0 && bytes >= last_ && bytes / STEP == last_ / STEP) return false;
    last_ = bytes;
    return true;
}

}  // namespace twn::test::peer
