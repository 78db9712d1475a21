#include "net/connect/dial_intent.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn {
namespace {

TEST(DialIntentTest, PendingTargetWidensEachByteUnsigned) {
    SetPendingConnectTarget("123 456\xC3\xA9");
    EXPECT_EQ(PendingConnectTargetW(), std::wstring(L"123 456") + wchar_t{0xC3} + wchar_t{0xA9});
    SetPendingConnectTarget("");
    EXPECT_EQ(PendingConnectTargetW(), L"");
}

}  // namespace
}  // namespace vorlyn
