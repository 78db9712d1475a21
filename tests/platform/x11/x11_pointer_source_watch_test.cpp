// The pointer-source watch on a private X server: a click posted through the core pointer's XTEST device counts as
// injected, one from a second master pointer's XTEST device (a person's hand, as far as the host can tell) does not,
// also when the second master appears after the watch has judged the core pointer's devices.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11_pointer_source_watch.h"
#include "tests/support/x11_local_pointer.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {
namespace {

using namespace std::chrono_literals;

// What the watch reported, in order.
class Reports {
public:
    void Add(bool injected) {
        std::lock_guard lock(mutex_);
        seen_.push_back(injected);
        changed_.notify_all();
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // The reports after the first `from`, once at least one came and none followed for a moment.
    std::vector<bool> After(std::size_t from) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return seen_.size() > from; });
        for (std::size_t last = 0; last != seen_.size();) {
            last = seen_.size();
            changed_.wait_for(lock, 200ms);
        }
        return {seen_.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen_.size())), seen_.end()};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> seen_;
};

class PointerSourceWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 850, why);
        if (!screen_) GTEST_SKIP() << why;
        watch_ = X11PointerSourceWatch::Start(screen_->name(), [this](bool injected) { reports_.Add(injected); });
        ASSERT_TRUE(watch_) << "no watch on " << screen_->name();
    }

    std::unique_ptr<test::X11TestScreen> screen_;
    Reports reports_;
    std::unique_ptr<X11PointerSourceWatch> watch_;
};

TEST_F(PointerSourceWatchTest, TellsInjectedClicksFromThoseOfASecondMasterPointer) {
    struct Case {
        const char* name;
        bool local;
        int x;
        int y;
        bool injected;
    };
    // The second master comes after the watch has already judged the core XTEST device.
    const Case cases[] = {
        {"core XTEST", false, 40, 50, true},
        {"second master", true, 60, 70, false},
        {"core XTEST again", false, 100, 30, true},
        {"second master again", true, 20, 200, false},
    };
    std::unique_ptr<test::X11LocalPointer> local;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.local && !local) {
            std::string why;
            local = test::X11LocalPointer::Create(screen_->name(), why);
            ASSERT_TRUE(local) << why;
        }
        const std::size_t before = reports_.Count();
        if (c.local) {
            local->Click(c.x, c.y);
        } else {
            test::InjectedClick(screen_->connection(), c.x, c.y);
        }
        const std::vector<bool> seen = reports_.After(before);
        ASSERT_FALSE(seen.empty()) << "the watch saw no pointer event";
        for (const bool injected : seen) EXPECT_EQ(injected, c.injected);
    }
}

}  // namespace
}  // namespace vorlyn::platform
