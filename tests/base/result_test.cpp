#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plumora {
namespace {

Result<int> failed() { return Failure{"The disk is full."}; }

TEST(Result, CarriesTheValueOrTheMessage) {
    Result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 7);
    Result<int> bad = failed();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "The disk is full.");
    EXPECT_EQ(Status::failure("No.").error(), "No.");
}

// Reading what is not there ends the program with a word, in every build,
// instead of reading an empty optional.
TEST(ResultDeathTest, ReadingWhatIsNotThereEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)failed().value(), "Result::value\\(\\) of a failure");
    EXPECT_DEATH((void)*failed(), "Result::value\\(\\) of a failure");
    EXPECT_DEATH(
        {
            const Result<std::string> text = Failure{"gone"};
            (void)text->size();
        },
        "Result::value\\(\\) of a failure");
    EXPECT_DEATH((void)Result<int>(1).error(), "Result::error\\(\\) of a success");
    EXPECT_DEATH((void)Status().error(), "Status::error\\(\\) of a success");
}

}  // namespace
}  // namespace plumora
