#include <string>
#include <vector>

#include "StreamFeed.hpp"
#include "core/async/EachNew.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

class EachNewTest : public test::LoopTest {};

TEST_F(EachNewTest, ActsOnEachElementThatJoinsTheList) {
    using List = std::vector<std::string>;
    test::StreamFeed<List> lists;
    std::vector<std::string> acted;
    auto act = [&acted](const std::string& element) { acted.push_back(element); };
    for (const List& list : {List{"a", "b"}, List{"b", "c"}, List{"c"}, List{}, List{"a", "c"}, List{"c", "a", "d"}}) {
        lists.push(list);
    }
    lists.end();
    run(eachNew(lists.stream(), act));
    // "b" stayed from one list to the next: once; "a" and "c" left and came back: new again.
    EXPECT_EQ(acted, (std::vector<std::string>{"a", "b", "c", "a", "c", "d"}));
}

}  // namespace
}  // namespace twn::core::async::testing
